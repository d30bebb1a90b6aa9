#include "main/instance/desktop_entry.h"

#include <cstdlib>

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
  t += "TryExec=" + Value(target) + "\n";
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

std::optional<std::filesystem::path> DesktopEntry::SystemEntry(const std::string& fileName) {
  const char* set = std::getenv("XDG_DATA_DIRS");
  const std::string dirs = set && *set ? set : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    const std::filesystem::path entry = std::filesystem::path(dir) / "applications" / fileName;
    std::error_code ec;
    if (std::filesystem::is_regular_file(entry, ec)) return entry;
  }
  return std::nullopt;
}

std::string DesktopEntry::HidingText(const std::string& name) {
  return "[Desktop Entry]\nType=Application\nName=" + Value(name) + "\nExec=true\nTryExec=true\nHidden=true\n";
}

namespace {
// The hiding entry as earlier releases wrote it, with no TryExec: still ours to replace or
// remove.
std::string EarlierHidingText(const std::string& name) {
  return "[Desktop Entry]\nType=Application\nName=" + Value(name) + "\nExec=true\nHidden=true\n";
}
}  // namespace

void DesktopEntry::Keep(const DesktopEntry& link, bool on, const std::filesystem::path& path,
                        const std::string& systemName) {
  namespace fs = std::filesystem;
  const fs::path hiding = path.parent_path() / systemName;
  const std::string hidingText = HidingText(link.description);
  auto remove = [](const fs::path& p) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec) throw Error("the desktop entry " + p.string() + " could not be removed: " + ec.message());
  };
  // Only the hiding entry this program wrote (now or in an earlier release) goes; one the person
  // wrote under that name stays.
  auto ours = [&] {
    std::error_code ec;
    if (!fs::is_regular_file(hiding, ec)) return false;
    const std::string text = Sys::ReadWholeFile(hiding).value_or("");
    return text == hidingText || text == EarlierHidingText(link.description);
  };
  auto removeHiding = [&] {
    if (ours()) remove(hiding);
  };
  if (SystemEntry(systemName)) {
    remove(path);
    if (on) {
      removeHiding();
      return;
    }
    std::error_code ec;
    if (fs::exists(hiding, ec) && (!ours() || Sys::ReadWholeFile(hiding).value_or("") == hidingText)) return;
    try {
      if (hiding.has_parent_path()) Sys::CreatePrivateDirs(hiding.parent_path());
      Base::Storage::WriteFileAtomic(hiding, hidingText);
    } catch (const std::exception& e) {
      throw Error(std::string("the desktop entry could not be written: ") + e.what());
    }
    return;
  }
  removeHiding();
  if (on) Save(link, path);
  else remove(path);
}

}  // namespace Pylonar
