#include "service/parameters.h"

#include "platform/keystore/key_store.h"
#include "service/service_paths.h"

namespace Pylonar::Service {

namespace {

Sys::KeyStore Store() { return Sys::KeyStore(ParamsFile(), Sys::KeyStoreOptions{0600, 0700}); }

// Length in UTF-16 code units of a UTF-8 text.
size_t Utf16Units(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

}  // namespace

ParamsDoc LoadParams() { return Store().Load(); }

bool UpdateParams(const std::function<void(ParamsDoc&)>& change) {
  try {
    return Store().Update(change);
  } catch (...) {
    return false;
  }
}

std::string ReadParam(const std::string& name) {
  ParamsDoc doc = LoadParams();
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return {};
  std::string value = it->get<std::string>();
  if (Utf16Units(value) > 518) return {};
  return value;
}

bool WriteParam(const std::string& name, const std::string& text) {
  return UpdateParams([&](ParamsDoc& doc) { doc[name] = text; });
}

std::optional<uint32_t> ReadParamDword(const std::string& name) {
  ParamsDoc doc = LoadParams();
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v < 0 || v > static_cast<int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(v);
}

bool WriteParamDword(const std::string& name, uint32_t value) {
  return UpdateParams([&](ParamsDoc& doc) { doc[name] = value; });
}

bool DeleteParam(const std::string& name) {
  return UpdateParams([&](ParamsDoc& doc) { doc.erase(name); });
}

bool RemoveParams() { return Store().Remove(); }

std::string TrustedAppPath() {
  ParamsDoc doc = LoadParams();
  auto app = doc.find("AppPath");
  auto uid = doc.find("AppUid");
  if (app == doc.end() || !app->is_string()) return {};
  uid_t owner = 0;
  if (uid != doc.end() && uid->is_number_unsigned()) owner = static_cast<uid_t>(uid->get<uint32_t>());
  std::string path = app->get<std::string>();
  return AppPathTrusted(path, owner) ? path : std::string();
}

}  // namespace Pylonar::Service
