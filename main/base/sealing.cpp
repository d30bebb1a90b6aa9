// Sealing of texts with AES-256-GCM under a given key, and the Base64 form of the result.
#include "main/base/sealing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "main/base/storage.h"

namespace Pylonar::Base {

namespace {

// Turns a text into one printable string and back. Sealing fills a single buffer with nonce,
// ciphertext and tag, then Base64-encodes it; opening decodes, splits the bytes by the same fixed
// sizes, decrypts, and hands the text on only after the tag matched. The empty text skips the
// cipher in both directions. Each call gets its own context from NewCtx, whose owner frees it on
// the throwing paths too, so calls share no state here.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

CipherCtx NewCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::runtime_error("cannot create a cipher context");
  return ctx;
}

}  // namespace

namespace Sealing {

static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts keep a byte above 0x7F from sign-extending over its neighbours. "Man" is
    // 0x4D616E, split into 19, 22, 5, 46, hence "TWFu".
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += Alphabet[(v >> 6) & 63];
    out += Alphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One byte left over fills the first digit and two bits of the second: "M" gives 19 and 16,
  // hence "TQ==".
  if (rest == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += Alphabet[(v >> 18) & 63];
    out += Alphabet[(v >> 12) & 63];
    out += Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Whole groups only, which also keeps text[i + 3] below in range.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // Fill counts only at the end of the last group. A '=' anywhere else reaches value(), gets
      // -1 and fails the decoding.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    int v[4];
    for (int k = 0; k < 4; ++k) {
      if (k >= 4 - pad) {
        v[k] = 0;
        continue;
      }
      v[k] = value(text[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out += char((n >> 16) & 0xFF);
    // Fill digits stand as zero bits and their bytes are dropped: "TQ==" gives n = 0x4D0000, of
    // which only 0x4D is kept.
    if (pad < 2) out += char((n >> 8) & 0xFF);
    if (pad < 1) out += char(n & 0xFF);
  }
  return out;
}

std::string RepairUtf8(std::string_view bytes) {
  if (Storage::IsValidUtf8(bytes)) return std::string(bytes);
  static constexpr char Replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    // Length of the longest valid sequence starting here (0 when none).
    size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // Counts the bytes that fit so far, lead byte included; input that ends early leaves it below
    // len.
    size_t good = 0;
    if (len > 0) {
      good = 1;
      for (size_t k = 1; k < len && i + k < bytes.size(); ++k) {
        unsigned char d = static_cast<unsigned char>(bytes[i + k]);
        unsigned lo = 0x80, hi = 0xBF;
        // Only the second byte has narrower bounds: after E0 and F0 they exclude overlong forms,
        // after ED surrogates, after F4 anything beyond U+10FFFF.
        if (k == 1) {
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        }
        if (d < lo || d > hi) break;
        ++good;
      }
    }
    if (len > 0 && good == len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // A maximal invalid prefix becomes one replacement character.
      out += Replacement;
      // Advances at least one byte, so the loop ends. E4 B8 41 gives one replacement and then 'A';
      // ED A0 80 gives three, as A0 may not follow ED.
      i += good > 0 ? good : 1;
    }
  }
  return out;
}

std::array<uint8_t, KeySize> NewKey() {
  std::array<uint8_t, KeySize> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes for a new key");
  return key;
}

std::string SealWithKey(const std::array<uint8_t, KeySize>& key, std::string_view text) {
  if (text.empty()) return {};
  // Sized once, because the pointers below point into it. A 5-byte text takes 12 + 5 + 16 = 33
  // bytes, or 44 characters.
  std::string payload(NonceSize + text.size() + TagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(payload.data());
  // GCM must not see a nonce twice under one key, so each call draws a new one.
  if (RAND_bytes(nonce, static_cast<int>(NonceSize)) != 1) throw std::runtime_error("no random bytes for a nonce");
  CipherCtx ctx = NewCtx();
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce read.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
    throw std::runtime_error("cannot start sealing");
  auto* cipher = nonce + NonceSize;
  if (EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 1)
    throw std::runtime_error("cannot seal");
  int tail = 0;
  // GCM adds no output bytes here, but this step completes the tag, so it must precede reading it.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1) throw std::runtime_error("cannot finish sealing");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), cipher + text.size()) != 1)
    throw std::runtime_error("cannot read the tag");
  return Base64Encode(payload);
}

std::string OpenWithKey(const std::array<uint8_t, KeySize>& key, std::string_view sealed) {
  if (sealed.empty()) return {};
  std::optional<std::string> payload = Base64Decode(sealed);
  if (!payload) throw VaultOpenError("the sealed text is not valid Base64");
  // Keeps the subtraction below from wrapping; exactly 28 bytes pass, with n = 0.
  if (payload->size() < NonceSize + TagSize) throw VaultOpenError("the sealed text is too short");
  const auto* bytes = reinterpret_cast<const unsigned char*>(payload->data());
  size_t n = payload->size() - NonceSize - TagSize;
  std::string plain(n, '\0');
  CipherCtx ctx = NewCtx();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes) != 1)
    throw std::runtime_error("cannot start opening");
  // An empty ciphertext still needs the tag check below.
  unsigned char scratch[1];
  unsigned char* out = n > 0 ? reinterpret_cast<unsigned char*>(plain.data()) : scratch;
  // The output is unverified until the final step succeeds.
  if (EVP_DecryptUpdate(ctx.get(), out, &len, bytes + NonceSize, static_cast<int>(n)) != 1)
    throw VaultOpenError("the sealed text cannot be opened");
  std::array<unsigned char, TagSize> tag{};
  std::copy_n(bytes + NonceSize + n, TagSize, tag.begin());
  // The expected tag must be set before the final step, which compares it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize), tag.data()) != 1)
    throw std::runtime_error("cannot set the tag");
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) != 1)
    throw VaultOpenError("the sealed text does not match the vault key (damaged, or sealed with another key)");
  // Repair comes after the tag check, so it never affects the match; a text sealed with invalid
  // UTF-8 comes back with replacement characters.
  return RepairUtf8(plain);
}

}  // namespace Sealing

}  // namespace Pylonar::Base
