#include "service/displaytopo/qvv.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/utf.h"
#include "service/displaytopo/display_topology.h"
#include "service/displaytopo/randr_backend.h"

using namespace Pylonar::DisplayTopo;

namespace {

std::string Text(const char16_t* s) {
  if (s == nullptr) return {};
  size_t n = 0;
  while (s[n] != 0) ++n;
  return Pylonar::Sys::Utf16ToUtf8(std::u16string_view(s, n));
}

// Runs `fn` on a fresh backend; `failed` when the display cannot be opened, as a failed query.
template <typename Fn>
int32_t WithBackend(int32_t failed, Fn fn) {
  try {
    auto b = RandrBackend::Open();
    if (!b) return failed;
    return fn(*b);
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

int32_t qvv_active_count(void) {
  return WithBackend(-1, [](DisplayBackend& b) { return ActiveCount(b); });
}

int32_t qvv_dump(const char16_t* key, char* out, int32_t length) {
  if (out == nullptr || length <= 0) return -2;
  out[0] = 0;
  std::string text;
  int32_t rc = -2;
  try {
    auto b = RandrBackend::Open();
    if (b) {
      rc = Dump(*b, Text(key), text);
    } else {
      text = "unreadable";
    }
  } catch (...) {
    text = "unreadable";
    rc = -2;
  }
  size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return rc;
}

int32_t qvv_hdr(const char16_t* name, int32_t on) {
  std::string n = Text(name);
  if (n.empty()) return -1;
  return WithBackend(-1, [&](DisplayBackend& b) { return Hdr(b, n, on != 0); });
}

int32_t qvv_hdr_state(const char16_t* name) {
  std::string n = Text(name);
  if (n.empty()) return -1;
  return WithBackend(-1, [&](DisplayBackend& b) { return HdrState(b, n); });
}

int32_t qvv_hide(const char16_t* key) {
  std::string k = Text(key);
  if (Normalise(k).empty()) return -2;
  return WithBackend(-2, [&](DisplayBackend& b) { return Hide(b, k); });
}

int32_t qvv_internal_only(void) {
  return WithBackend(-1, [](DisplayBackend& b) { return InternalOnly(b); });
}

int32_t qvv_restore(void) {
  return WithBackend(0, [](DisplayBackend& b) { return Restore(b); });
}

int32_t qvv_show(const char16_t* key, int32_t width, int32_t height, int32_t rate, char16_t* name, int32_t nameLength) {
  std::string k = Text(key);
  if (Normalise(k).empty()) return -2;
  return WithBackend(-2, [&](DisplayBackend& b) {
    std::string shown;
    int rc = Show(b, k, width, height, rate, &shown);
    if (rc == 1 && name != nullptr && nameLength > 0) {
      std::u16string units = Pylonar::Sys::Utf8ToUtf16(shown);
      size_t n = std::min(units.size(), static_cast<size_t>(nameLength - 1));
      std::memcpy(name, units.data(), n * sizeof(char16_t));
      name[n] = 0;
    }
    return rc;
  });
}

int32_t qvv_vdd_shown(const char16_t* key) {
  std::string k = Text(key);
  if (Normalise(k).empty()) return -2;
  return WithBackend(-2, [&](DisplayBackend& b) { return VddShown(b, k); });
}

}  // extern "C"
