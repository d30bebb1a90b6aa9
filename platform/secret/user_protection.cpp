// Per-user protection of small secrets: a protection key in the Secret Service or in a
// private key file, and AES-256-GCM under a key derived from it and the caller's entropy.
//
// Blob: "PYUP" | version 1 | method ('S' keyring, 'F' key file) | nonce (12) | ciphertext | tag
// (16). The six header bytes are authenticated with the ciphertext.
#include "platform/secret/user_protection.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace Pylonar::Sys {
namespace fs = std::filesystem;

namespace {

constexpr char Magic[] = "PYUP";
// Four bytes of Magic, one for the version and one for the method.
constexpr size_t Header = 6;
constexpr size_t Nonce = 12;
constexpr size_t Tag = 16;
// Length of the stored key in both places; a key of another length is treated as not found.
constexpr size_t KeyBytes = 32;
// The method letter is stored in each blob and decides where UnprotectForUser looks for the key,
// so changing a letter makes existing blobs unreadable.
constexpr char MethodKeyring = 'S';
constexpr char MethodFile = 'F';
constexpr const char* PurposeValue = "user-protection-key";

// Held by ProtectForUser and UnprotectForUser for their whole run. Looking for a key and creating
// a missing one is thus one step, and two threads cannot each create their own.
std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

// Storing and searching share this schema, since a search finds the item only by the same schema
// name and attribute. The null entry ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.pylonar.UserProtection",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return &schema;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  // Throwing matters here: the buffer starts as zeros and must not go on as a key or nonce when
  // the generator fails.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

std::string ToHex(std::string_view bytes) { return Sys::Hex(bytes); }

// Reverses ToHex for lower-case digits, so "4f" gives 4 * 16 + 15 = 79. Odd lengths and other
// characters give none; empty text gives an empty string, which the caller's length check turns
// down.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = val(text[i]), lo = val(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  return out;
}

// ---- Keyring ----

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

enum class KeyringState { Ready, Unavailable };

// Ready says that the keyring answered, not that a key was found. A missing key and a locked one
// both leave key empty, and foundLocked tells them apart.
struct KeyringKey {
  KeyringState state = KeyringState::Unavailable;
  std::optional<std::string> key;  // the protection key when found (and unlocked)
  bool foundLocked = false;
  std::string detail;
};

// Looks up the protection key without unlocking anything. Unavailable when the service does
// not answer. `wantCollection` also demands an unlocked default collection to store into.
KeyringKey FindKeyringKey(bool wantCollection, SecretCollection** collectionOut) {
  KeyringKey result;
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(
      static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS), nullptr, &raw);
  // The owner takes the error over at once so that each return frees it. GLib wants the error
  // pointer to be null before a call, which is why raw is cleared again before it is reused.
  std::unique_ptr<GError, GErrorFree> err(raw);
  if (!service) {
    result.detail = err ? err->message : "no Secret Service";
    // Forget the cached service so that a retry reaches a keyring that has come up since.
    secret_service_disconnect();
    return result;
  }
  std::unique_ptr<SecretService, decltype(&g_object_unref)> serviceRef(service, g_object_unref);

  GHashTable* attrs = secret_attributes_build(Schema(), "purpose", PurposeValue, nullptr);
  raw = nullptr;
  GList* items = secret_service_search_sync(
      service, Schema(), attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw);
  g_hash_table_unref(attrs);
  err.reset(raw);
  if (err) {
    result.detail = err->message;
    g_list_free_full(items, g_object_unref);
    // Our own reference goes first, then the disconnect drops the one libsecret caches, so the
    // next attempt makes a new connection.
    serviceRef.reset();
    secret_service_disconnect();
    return result;
  }
  // Several items can match. Locked, empty or malformed ones are passed over and the first with a
  // key of the right length wins, so foundLocked can be true even when a key was found.
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    if (secret_item_get_locked(item)) {
      result.foundLocked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) continue;
    const gchar* text = secret_value_get_text(value);
    std::optional<std::string> key = text ? FromHex(text) : std::nullopt;
    secret_value_unref(value);
    if (key && key->size() == KeyBytes) {
      result.key = key;
      break;
    }
  }
  g_list_free_full(items, g_object_unref);

  // The early returns in this block leave the state Unavailable even if a key was found above, and
  // KeyringKeyForProtect then does not use that key.
  if (wantCollection) {
    raw = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    err.reset(raw);
    if (!collection) {
      result.detail = err ? err->message : "the keyring has no default collection";
      return result;
    }
    if (secret_collection_get_locked(collection)) {
      g_object_unref(collection);
      result.detail = "the keyring is locked";
      return result;
    }
    *collectionOut = collection;
  }
  result.state = KeyringState::Ready;
  return result;
}

// The keyring's protection key, created there when missing; none when the keyring cannot
// be used (not running, locked, no default collection).
std::optional<std::string> KeyringKeyForProtect(std::string& detail) {
  SecretCollection* collection = nullptr;
  KeyringKey found = FindKeyringKey(true, &collection);
  if (found.state != KeyringState::Ready) {
    detail = found.detail;
    return std::nullopt;
  }
  // A Ready result comes with a collection reference that the caller owns; holding it here
  // releases it on each path below.
  std::unique_ptr<SecretCollection, decltype(&g_object_unref)> collectionRef(collection, g_object_unref);
  if (found.key) return found.key;
  if (found.foundLocked) {
    // Our key is there but locked away; a second key would leave two behind.
    detail = "the keyring item is locked";
    return std::nullopt;
  }
  std::string key = RandomBytes(KeyBytes);
  // The secret is stored as text, so the 32 raw bytes become 64 hex digits. They hold no zero
  // byte, which lets the -1 below measure the length by the terminator.
  std::string hex = ToHex(key);
  GHashTable* attrs = secret_attributes_build(Schema(), "purpose", PurposeValue, nullptr);
  SecretValue* value = secret_value_new(hex.c_str(), -1, "text/plain");
  GError* raw = nullptr;
  SecretItem* item = secret_item_create_sync(collection, Schema(), attrs, "Pylonar protection key", value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> err(raw);
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  if (!item) {
    detail = err ? err->message : "cannot store the key in the keyring";
    return std::nullopt;
  }
  g_object_unref(item);
  return key;
}

// ---- Key file ----

std::optional<std::string> ReadFileKey() {
  fs::path path = UserKeyFilePath();
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the regular-file test. The file must
  // also belong to the effective user and, below, hold exactly KeyBytes raw bytes.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes || bytes->size() != KeyBytes) return std::nullopt;
  return bytes;
}

// Returns the existing key or writes a new one. A file that ReadFileKey turns down counts as
// missing, and the rename puts the new key in its place.
std::string FileKeyForProtect() {
  if (std::optional<std::string> key = ReadFileKey()) return *key;
  fs::path path = UserKeyFilePath();
  CreatePrivateDirs(path.parent_path());
  std::string key = RandomBytes(KeyBytes);
  // The temporary file sits in the same folder, so the rename stays on one file system and readers
  // see either no new key or a whole one.
  fs::path temp = path;
  temp += ".tmp";
  WriteWholeFileSynced(temp, key);
  fs::rename(temp, path);
  // The contents are synced before the rename and the folder after it, so the key is on disk
  // before any blob that depends on it is returned.
  FsyncDir(path.parent_path());
  return key;
}

// ---- Cipher ----

std::string DeriveKey(std::string_view userKey, std::string_view entropy) {
  std::string input = "pylonar user protection";
  // The zero byte marks where the fixed label ends and the caller's entropy begins. Other entropy
  // gives another key, so a blob opens only with the entropy it was made with.
  input += '\0';
  input.append(entropy);
  unsigned char out[32];
  unsigned int len = 0;
  // HMAC-SHA256 gives 32 bytes, just the key length that AES-256 takes.
  if (!HMAC(EVP_sha256(), userKey.data(), static_cast<int>(userKey.size()),
            reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &len) ||
      len != sizeof(out))
    throw std::runtime_error("cannot derive the protection key");
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Builds the whole blob: 5 bytes of data give 6 + 12 + 5 + 16 = 39. The key must be 32 bytes, as
// DeriveKey returns it.
std::string Encrypt(std::string_view key, char method, std::string_view data) {
  std::string blob(Magic, 4);
  blob += char(1);
  blob += method;
  // GCM breaks down when a nonce repeats under one key, and the same user key and entropy give the
  // same key each time, so each call draws a new nonce.
  std::string nonce = RandomBytes(Nonce);
  blob += nonce;
  std::string cipher(data.size() + Tag, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  auto* c = reinterpret_cast<unsigned char*>(cipher.data());
  // The order is fixed: cipher, nonce length, then key and nonce, then the header through a null
  // output, which marks it as authenticated only, then the data. The tag exists only after the
  // final call. GCM adds no padding, so it goes right behind data.size() bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Nonce, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(blob.data()), Header) != 1 ||
      EVP_EncryptUpdate(ctx.get(), c, &len, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), c + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, Tag, c + data.size()) != 1)
    throw std::runtime_error("cannot protect the data");
  return blob + cipher;
}

std::optional<std::string> Decrypt(std::string_view key, std::string_view blob) {
  // Needs a blob that passed IsOurBlob; a shorter one would make this unsigned subtraction wrap. A
  // blob of 39 bytes gives 39 - 34 = 5.
  size_t n = blob.size() - Header - Nonce - Tag;
  // The extra byte keeps the buffer from being empty when n is 0; the resize below removes it.
  std::string plain(n + 1, '\0');
  std::string tag(blob.substr(blob.size() - Tag));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  // The plain text counts for nothing until the final call has checked the tag. A wrong key, other
  // entropy or a changed byte in header, nonce or data fails there, and no partial text is
  // returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Nonce, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), b + Header) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, b, Header) != 1 ||
      EVP_DecryptUpdate(ctx.get(), p, &len, b + Header + Nonce, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, Tag, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), p + len, &tail) != 1)
    return std::nullopt;
  plain.resize(n);
  return plain;
}

bool IsOurBlob(std::string_view blob) {
  // The length test comes first and makes the indexing below valid. The shortest blob has 34 bytes
  // and carries empty data.
  return blob.size() >= Header + Nonce + Tag && blob.substr(0, 4) == std::string_view(Magic, 4) && blob[4] == 1 &&
         (blob[5] == MethodKeyring || blob[5] == MethodFile);
}

}  // namespace

fs::path UserKeyFilePath() { return ConfigHome() / "pylonar-protection" / "user.key"; }

ProtectionMethod MethodOf(std::string_view blob) {
  // Anything that is not one of our blobs also reports KeyFile, so the answer does not show that a
  // blob is valid.
  return IsOurBlob(blob) && blob[5] == MethodKeyring ? ProtectionMethod::SecretService : ProtectionMethod::KeyFile;
}

std::string ProtectForUser(std::string_view data, std::string_view entropy) {
  std::lock_guard lock(Lock());
  std::string detail;
  // Any reason the keyring cannot be used leads to the key file, and detail is dropped. The letter
  // passed to Encrypt must match the source of the key, because opening relies on it.
  if (std::optional<std::string> key = KeyringKeyForProtect(detail))
    return Encrypt(DeriveKey(*key, entropy), MethodKeyring, data);
  return Encrypt(DeriveKey(FileKeyForProtect(), entropy), MethodFile, data);
}

UnprotectResult UnprotectForUser(std::string_view blob, std::string_view entropy) {
  std::lock_guard lock(Lock());
  UnprotectResult result;
  if (!IsOurBlob(blob)) {
    result.detail = "not a protected blob";
    return result;
  }
  std::optional<std::string> key;
  // The blob's method alone picks the key source; there is no second try with the other one, whose
  // key is a different one.
  if (blob[5] == MethodKeyring) {
    // Opening needs no collection to store into, so a null collectionOut is allowed: it is written
    // only when wantCollection is true.
    KeyringKey found = FindKeyringKey(false, nullptr);
    if (found.state != KeyringState::Ready) {
      result.status = UnprotectStatus::Unavailable;
      result.detail = "the keyring does not answer: " + found.detail;
      return result;
    }
    // Reported as Unavailable, unlike a missing key, because the same blob can open once the
    // keyring is unlocked.
    if (!found.key && found.foundLocked) {
      result.status = UnprotectStatus::Unavailable;
      result.detail = "the keyring is locked";
      return result;
    }
    if (!found.key) {
      result.detail = "the keyring holds no protection key for this user";
      return result;
    }
    key = found.key;
  } else {
    key = ReadFileKey();
    if (!key) {
      result.detail = "the protection key file is missing or damaged";
      return result;
    }
  }
  std::optional<std::string> plain = Decrypt(DeriveKey(*key, entropy), blob);
  if (!plain) {
    result.detail = "the protected data does not open with this user's key";
    return result;
  }
  result.status = UnprotectStatus::Ok;
  result.data = std::move(*plain);
  return result;
}

}  // namespace Pylonar::Sys
