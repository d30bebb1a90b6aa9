#include "cloud_service/password_hash.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "cloud_service/identity.h"

namespace Pylonar::CloudService {
namespace {

// The hash's length in what the service writes, as libsodium wrote it.
constexpr size_t HashBytes = 32;

std::atomic<int64_t> keptBytes{0}, maps{0};

// The memory of this thread's checks: one private anonymous map, kept across checks, grown
// when a check asks more. Argon2 wipes what it used before it hands it back.
struct KeptMemory {
  void* base = nullptr;
  size_t size = 0;

  uint8_t* Take(size_t bytes) {
    if (bytes > size) {
      Release();
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) return nullptr;
      // What a check leaves is derived from a password: not for a core dump.
      madvise(p, bytes, MADV_DONTDUMP);
      base = p;
      size = bytes;
      keptBytes += static_cast<int64_t>(bytes);
      ++maps;
    }
    return static_cast<uint8_t*>(base);
  }
  void Release() {
    if (!base) return;
    munmap(base, size);
    keptBytes -= static_cast<int64_t>(size);
    base = nullptr;
    size = 0;
  }
  ~KeptMemory() { Release(); }
};

thread_local KeptMemory kept;

int TakeKept(uint8_t** memory, size_t bytes) {
  *memory = kept.Take(bytes);
  return *memory ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void KeepKept(uint8_t*, size_t) {}

// Runs Argon2 over `password` with the fields' salt and sizes into `out` (its size is the
// hash's); false when the fields are out of Argon2's bounds or the memory cannot be had.
bool Derive(const PasswordHashFields& fields, const std::string& password, std::string& out) {
  if (password.size() > UINT32_MAX) return false;
  argon2_context c{};
  c.out = reinterpret_cast<uint8_t*>(out.data());
  c.outlen = static_cast<uint32_t>(out.size());
  // Argon2 wipes the password it is given unless told not to; it only reads it here.
  c.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  c.pwdlen = static_cast<uint32_t>(password.size());
  c.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(fields.salt.data()));
  c.saltlen = static_cast<uint32_t>(fields.salt.size());
  c.t_cost = fields.passes;
  c.m_cost = fields.memoryKib;
  c.lanes = fields.lanes;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = TakeKept;
  c.free_cbk = KeepKept;
  c.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&c, fields.argon2id ? Argon2_id : Argon2_i) == ARGON2_OK;
}

// `<name>=<decimal>` at the front of `text`, consumed; the decimal is within 32 bits.
std::optional<uint32_t> Field(std::string_view& text, std::string_view name) {
  if (text.substr(0, name.size()) != name || text.size() == name.size() || text[name.size()] != '=')
    return std::nullopt;
  text.remove_prefix(name.size() + 1);
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// The next `$`-ended segment of `text` (or its rest), consumed with its `$`.
std::string_view Segment(std::string_view& text) {
  const size_t end = text.find('$');
  const std::string_view segment = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return segment;
}

}  // namespace

std::optional<PasswordHashFields> ReadPasswordHash(const std::string& encoded) {
  // libsodium's own bound on an encoded hash.
  if (encoded.size() >= crypto_pwhash_STRBYTES || encoded.empty() || encoded[0] != '$') return std::nullopt;
  std::string_view rest(encoded);
  rest.remove_prefix(1);
  PasswordHashFields fields;
  const std::string_view kind = Segment(rest);
  if (kind == "argon2i")
    fields.argon2id = false;
  else if (kind != "argon2id")
    return std::nullopt;
  std::string_view version = Segment(rest);
  const auto v = Field(version, "v");
  if (!v || *v != ARGON2_VERSION_13 || !version.empty()) return std::nullopt;
  std::string_view sizes = Segment(rest);
  const auto m = Field(sizes, "m");
  if (!m || sizes.substr(0, 1) != ",") return std::nullopt;
  sizes.remove_prefix(1);
  const auto t = Field(sizes, "t");
  if (!t || sizes.substr(0, 1) != ",") return std::nullopt;
  sizes.remove_prefix(1);
  const auto p = Field(sizes, "p");
  if (!p || !sizes.empty()) return std::nullopt;
  const std::string_view salt = Segment(rest);
  if (salt.empty() || rest.empty() || rest.find('$') != std::string_view::npos) return std::nullopt;
  auto saltBytes = FromBase64(std::string(salt));
  auto hashBytes = FromBase64(std::string(rest));
  if (!saltBytes || !hashBytes) return std::nullopt;
  fields.memoryKib = *m;
  fields.passes = *t;
  fields.lanes = *p;
  fields.salt = std::move(*saltBytes);
  fields.hash = std::move(*hashBytes);
  return fields;
}

PasswordCost PasswordCostOf(const std::string& cost) {
  if (cost == "min") return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
  if (cost == "interactive") return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
  if (cost == "sensitive") return {crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};
  return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

std::string HashPassword(const std::string& password, const std::string& cost) {
  const PasswordCost figures = PasswordCostOf(cost);
  PasswordHashFields fields;
  fields.memoryKib = static_cast<uint32_t>(figures.memoryBytes / 1024);
  fields.passes = figures.passes;
  fields.lanes = 1;
  fields.salt = RandomBytes(crypto_pwhash_SALTBYTES);
  std::string hash(HashBytes, '\0');
  if (!Derive(fields, password, hash)) throw std::runtime_error("password hashing ran out of memory");
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(fields.memoryKib) +
         ",t=" + std::to_string(fields.passes) + ",p=1$" + Base64(fields.salt) + "$" + Base64(hash);
}

bool CheckPassword(const std::string& hash, const std::string& password) {
  const auto fields = ReadPasswordHash(hash);
  if (!fields) return false;
  std::string derived(fields->hash.size(), '\0');
  if (!Derive(*fields, password, derived)) return false;
  const bool right = SameText(derived, fields->hash);
  sodium_memzero(derived.data(), derived.size());
  return right;
}

void ReleasePasswordMemory() { kept.Release(); }

int64_t KeptPasswordMemory() { return keptBytes.load(); }

int64_t PasswordMemoryMaps() { return maps.load(); }

}  // namespace Pylonar::CloudService
