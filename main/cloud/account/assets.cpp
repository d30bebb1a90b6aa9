#include "main/cloud/account/assets.h"

#include <sstream>

#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Cloud {

const Assets::Resource* Assets::Find(const std::vector<Resource>& table, std::string_view name) {
  if (name.empty()) return nullptr;
  for (const auto& r : table) {
    if (Sys::AsciiIEquals(r.name, name)) return &r;
    if (r.name.size() > name.size() && r.name[r.name.size() - name.size() - 1] == '.' &&
        Sys::AsciiIEquals(r.name.substr(r.name.size() - name.size()), name)) {
      return &r;
    }
  }
  return nullptr;
}

std::unique_ptr<std::istream> Assets::Open(std::string_view name) {
  const Resource* r = Find(Table(), name);
  if (!r) return nullptr;
  return std::make_unique<std::istringstream>(std::string(r->bytes));
}

std::string Assets::Decode(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Sys::CleanUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Sys::Utf16BytesToUtf8(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Sys::Utf16BytesToUtf8(bytes.substr(2), true);
  return Sys::CleanUtf8(bytes);
}

std::optional<std::string> Assets::Text(std::string_view name) {
  auto in = Open(name);
  if (!in) return std::nullopt;
  std::string bytes;
  char step[1024];
  while (in->read(step, sizeof step) || in->gcount() > 0) bytes.append(step, static_cast<size_t>(in->gcount()));
  return Decode(bytes);
}

}  // namespace Pylonar::Cloud
