#include "cloud_service/password_hash.h"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Pylonar::CloudService {
namespace {

void SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium did not start");
}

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

// Runs Argon2 over `password` with the parts' salt and sizes into `out` (its size is the
// hash's); false when the parts are out of Argon2's bounds or the memory cannot be had.
bool Derive(const PasswordHashParts& parts, const std::string& password, std::string& out) {
  if (password.size() > UINT32_MAX) return false;
  argon2_context c{};
  c.out = reinterpret_cast<uint8_t*>(out.data());
  c.outlen = static_cast<uint32_t>(out.size());
  // Argon2 wipes the password it is given unless told not to; it only reads it here.
  c.pwd = reinterpret_cast<uint8_t*>(const_cast<char*>(password.data()));
  c.pwdlen = static_cast<uint32_t>(password.size());
  c.salt = reinterpret_cast<uint8_t*>(const_cast<char*>(parts.salt.data()));
  c.saltlen = static_cast<uint32_t>(parts.salt.size());
  c.t_cost = parts.passes;
  c.m_cost = parts.memoryKib;
  c.lanes = parts.lanes;
  c.threads = 1;
  c.version = ARGON2_VERSION_13;
  c.allocate_cbk = TakeKept;
  c.free_cbk = KeepKept;
  c.flags = ARGON2_DEFAULT_FLAGS;
  return argon2_ctx(&c, parts.argon2id ? Argon2_id : Argon2_i) == ARGON2_OK;
}

std::string Base64(const std::string& bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::vector<char> text(sodium_base64_ENCODED_LEN(bytes.size(), variant));
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  return text.data();
}

std::optional<std::string> FromBase64(std::string_view text) {
  std::string out(text.size() * 3 / 4 + 1, '\0');
  size_t len = 0;
  if (text.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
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

// The next `$`-ended part of `text` (or its rest), consumed with its `$`.
std::string_view Part(std::string_view& text) {
  const size_t end = text.find('$');
  const std::string_view part = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return part;
}

}  // namespace

std::optional<PasswordHashParts> ReadPasswordHash(const std::string& encoded) {
  // libsodium's own bound on an encoded hash.
  if (encoded.size() >= crypto_pwhash_STRBYTES || encoded.empty() || encoded[0] != '$') return std::nullopt;
  std::string_view rest(encoded);
  rest.remove_prefix(1);
  PasswordHashParts parts;
  const std::string_view kind = Part(rest);
  if (kind == "argon2i")
    parts.argon2id = false;
  else if (kind != "argon2id")
    return std::nullopt;
  std::string_view version = Part(rest);
  const auto v = Field(version, "v");
  if (!v || *v != ARGON2_VERSION_13 || !version.empty()) return std::nullopt;
  std::string_view sizes = Part(rest);
  const auto m = Field(sizes, "m");
  if (!m || sizes.substr(0, 1) != ",") return std::nullopt;
  sizes.remove_prefix(1);
  const auto t = Field(sizes, "t");
  if (!t || sizes.substr(0, 1) != ",") return std::nullopt;
  sizes.remove_prefix(1);
  const auto p = Field(sizes, "p");
  if (!p || !sizes.empty()) return std::nullopt;
  const std::string_view salt = Part(rest);
  if (rest.find('$') != std::string_view::npos) return std::nullopt;
  auto saltBytes = FromBase64(salt);
  auto hashBytes = FromBase64(rest);
  if (!saltBytes || !hashBytes) return std::nullopt;
  parts.memoryKib = *m;
  parts.passes = *t;
  parts.lanes = *p;
  parts.salt = std::move(*saltBytes);
  parts.hash = std::move(*hashBytes);
  return parts;
}

std::string HashPassword(const std::string& password, const std::string& cost) {
  SodiumReady();
  unsigned long long ops = crypto_pwhash_OPSLIMIT_MODERATE;
  size_t mem = crypto_pwhash_MEMLIMIT_MODERATE;
  if (cost == "min") {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  } else if (cost == "interactive") {
    ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  } else if (cost == "sensitive") {
    ops = crypto_pwhash_OPSLIMIT_SENSITIVE;
    mem = crypto_pwhash_MEMLIMIT_SENSITIVE;
  }
  PasswordHashParts parts;
  parts.memoryKib = static_cast<uint32_t>(mem / 1024);
  parts.passes = static_cast<uint32_t>(ops);
  parts.lanes = 1;
  parts.salt.resize(crypto_pwhash_SALTBYTES);
  randombytes_buf(parts.salt.data(), parts.salt.size());
  std::string hash(HashBytes, '\0');
  if (!Derive(parts, password, hash)) throw std::runtime_error("password hashing ran out of memory");
  return "$argon2id$v=" + std::to_string(ARGON2_VERSION_13) + "$m=" + std::to_string(parts.memoryKib) +
         ",t=" + std::to_string(parts.passes) + ",p=1$" + Base64(parts.salt) + "$" + Base64(hash);
}

bool CheckPassword(const std::string& hash, const std::string& password) {
  SodiumReady();
  const auto parts = ReadPasswordHash(hash);
  if (!parts) return false;
  std::string derived(parts->hash.size(), '\0');
  if (!Derive(*parts, password, derived)) return false;
  const bool right = sodium_memcmp(derived.data(), parts->hash.data(), derived.size()) == 0;
  sodium_memzero(derived.data(), derived.size());
  return right;
}

void ReleasePasswordMemory() { kept.Release(); }

int64_t KeptPasswordMemory() { return keptBytes.load(); }

int64_t PasswordMemoryMaps() { return maps.load(); }

}  // namespace Pylonar::CloudService
