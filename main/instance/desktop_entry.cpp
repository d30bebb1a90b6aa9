#include "main/instance/desktop_entry.h"

#include "main/base/storage.h"
#include "platform/autostart.h"
#include "platform/files.h"

namespace Pylonar {

namespace {
// A key file string value: no line breaks, backslashes escaped.
std::string Value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}
}  // namespace

DesktopEntry DesktopEntry::Create(const std::string& target, const std::vector<std::string>& arguments,
                                  const std::string& description, const std::optional<std::string>& icon,
                                  int /*iconIndex*/, const std::optional<std::string>& workingFolder) {
  if (target.empty()) throw Error("a desktop entry needs a target program");
  DesktopEntry e;
  e.target = target;
  e.arguments = arguments;
  e.description = description;
  e.icon = icon && !icon->empty() ? *icon : target;
  if (workingFolder) e.workingFolder = *workingFolder;
  return e;
}

std::string DesktopEntry::Text() const {
  std::string exec = Sys::QuoteExecArg(target);
  for (const auto& a : arguments) exec += " " + Sys::QuoteExecArg(a);
  if (takesFiles) exec += " %F";
  std::string name = description.empty() ? std::filesystem::path(target).filename().string() : description;
  std::string t = "[Desktop Entry]\nType=Application\nVersion=1.4\n";
  t += "Name=" + Value(name) + "\n";
  if (!description.empty()) t += "Comment=" + Value(description) + "\n";
  t += "Exec=" + exec + "\n";
  if (!icon.empty()) t += "Icon=" + Value(icon) + "\n";
  if (!workingFolder.empty()) t += "Path=" + Value(workingFolder) + "\n";
  t += "Terminal=false\n";
  if (!mimeTypes.empty()) {
    t += "MimeType=";
    for (const auto& m : mimeTypes) t += Value(m) + ";";
    t += "\n";
  }
  if (hidden) t += "NoDisplay=true\n";
  return t;
}

void DesktopEntry::Save(const DesktopEntry& link, const std::filesystem::path& path) {
  if (link.target.empty()) throw Error("a desktop entry needs a target program");
  try {
    if (path.has_parent_path()) Sys::CreatePrivateDirs(path.parent_path());
    Base::Storage::WriteFileAtomic(path, link.Text());
  } catch (const std::exception& e) {
    throw Error(std::string("the desktop entry could not be written: ") + e.what());
  }
}

}  // namespace Pylonar
