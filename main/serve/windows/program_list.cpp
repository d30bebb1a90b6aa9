#include "main/serve/windows/program_list.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "main/base/sealing.h"
#include "main/serve/media/pictures.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/windows/stream_window.h"
#include "main/serve/windows/x_windows.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

extern char** environ;

namespace Pylonar::Companion {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> DataDirs() {
  std::string dirs = Env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::stringstream in(dirs);
  for (std::string d; std::getline(in, d, ':');)
    if (!d.empty()) out.push_back(d);
  return out;
}

std::string ReadFile(const fs::path& p, size_t limit = 4 << 20) {
  std::ifstream f(p, std::ios::binary);
  std::string s;
  if (!f) return s;
  s.resize(limit);
  f.read(s.data(), static_cast<std::streamsize>(limit));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}

// The keys of the [Desktop Entry] group (without translations).
std::map<std::string, std::string> DesktopEntry(const fs::path& file) {
  std::map<std::string, std::string> keys;
  std::istringstream in(ReadFile(file, 1 << 20));
  bool group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      group = line == "[Desktop Entry]";
      continue;
    }
    if (!group) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key(Sys::TrimAscii(line.substr(0, eq)));
    if (key.find('[') != std::string::npos) continue;
    keys.emplace(key, std::string(Sys::TrimAscii(line.substr(eq + 1))));
  }
  return keys;
}

// "Name contains" texts that leave an entry out: one ignoring case, one exact.
constexpr const char* SkipNameAnyCase = "uninstall";
constexpr const char* SkipNameExact = "README";

bool Png48(const std::string& bytes, int size) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  auto be = [&](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) | static_cast<uint8_t>(bytes[at + 3]);
  };
  return be(16) == static_cast<uint32_t>(size) && be(20) == static_cast<uint32_t>(size);
}

// The file of a theme icon, the requested size first, then the larger sizes, then smaller
// ones, then the pixmaps folder; PNG only.
std::optional<fs::path> FindIcon(const std::string& key, int size) {
  if (key.empty()) return std::nullopt;
  if (key[0] == '/') {
    std::error_code ec;
    if (fs::is_regular_file(key, ec)) return fs::path(key);
    return std::nullopt;
  }
  if (key.find('/') != std::string::npos) return std::nullopt;
  std::vector<std::string> bases = {(Sys::DataHome() / "icons").string(), Sys::HomeDir().string() + "/.icons"};
  for (const auto& d : DataDirs()) bases.push_back(d + "/icons");
  std::vector<int> sizes = {size};
  for (int s : {48, 64, 96, 128, 256, 512, 32, 24, 22, 16})
    if (s != size) sizes.push_back(s);
  std::error_code ec;
  for (const int s : sizes) {
    const std::string dir = std::to_string(s) + "x" + std::to_string(s);
    for (const auto& b : bases)
      for (const char* theme : {"hicolor"}) {
        const fs::path p = fs::path(b) / theme / dir / "apps" / (key + ".png");
        if (fs::is_regular_file(p, ec)) return p;
      }
  }
  for (const auto& d : DataDirs()) {
    const fs::path p = fs::path(d) / "pixmaps" / (key + ".png");
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

// PNG bytes of the icon at size x size: the file itself when it has that size, else scaled
// (bicubic) from the file.
std::optional<std::vector<uint8_t>> IconPng(const std::string& key, int size) {
  const auto file = FindIcon(key, size);
  if (!file) return std::nullopt;
  const std::string bytes = ReadFile(*file);
  if (Png48(bytes, size)) return std::vector<uint8_t>(bytes.begin(), bytes.end());
  const auto rgb = Media::Pictures::Decode(bytes);
  const auto scaled = Media::Pictures::Scale(rgb, {0, 0, rgb.width, rgb.height}, size, size);
  std::vector<uint8_t> bgra(static_cast<size_t>(size) * size * 4);
  for (size_t i = 0; i < static_cast<size_t>(size) * size; ++i) {
    bgra[i * 4] = scaled.pixels[i * 3 + 2];
    bgra[i * 4 + 1] = scaled.pixels[i * 3 + 1];
    bgra[i * 4 + 2] = scaled.pixels[i * 3];
    bgra[i * 4 + 3] = 255;
  }
  return LinkStream::ToPng(bgra, size, size);
}

// Starts a program without a shell and reaps it in the background; false when it cannot
// be started.
bool Start(const std::vector<std::string>& words) {
  if (words.empty() || words[0].empty()) return false;
  const auto program = Sys::FindProgram(words[0]);
  if (!program) return false;
  std::error_code ec;
  if (fs::is_directory(*program, ec) || access(program->c_str(), X_OK) != 0) return false;
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  Sys::SpawnSetup setup;
  setup.newProcessGroup = true;
  if (Sys::SpawnProgram(pid, *program, argv.data(), environ, setup) != 0) return false;
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace

std::vector<std::string> ProgramList::Folders() {
  std::vector<std::string> out = {(Sys::DataHome() / "applications").string()};
  for (const auto& d : DataDirs()) out.push_back(d + "/applications");
  return out;
}

std::vector<std::string> ProgramList::Words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool in = false;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < text.size()) {
        cur += text[++i];
      } else {
        cur += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      in = true;
    } else if (c == '\\' && i + 1 < text.size()) {
      cur += text[++i];
      in = true;
    } else if (c == ' ' || c == '\t') {
      if (in) out.push_back(cur);
      cur.clear();
      in = false;
    } else {
      cur += c;
      in = true;
    }
  }
  if (in) out.push_back(cur);
  return out;
}

std::string ProgramList::ExpandVariables(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    size_t start = i + 1, end;
    const bool braced = text[start] == '{';
    if (braced) {
      end = text.find('}', start);
      if (end == std::string::npos) {
        out += text.substr(i);
        break;
      }
      out += Env(text.substr(start + 1, end - start - 1).c_str());
      i = end;
      continue;
    }
    end = start;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    if (end == start) {
      out += '$';
      continue;
    }
    out += Env(text.substr(start, end - start).c_str());
    i = end - 1;
  }
  return out;
}

std::pair<std::string, std::string> ProgramList::ShortcutTarget(const std::string& exec) {
  std::vector<std::string> words;
  for (auto& w : Words(exec)) {
    // Field codes (%f, %U ...) are filled in by the launcher; %% is a percent sign.
    if (w.size() == 2 && w[0] == '%' && w[1] != '%') continue;
    std::string plain;
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] == '%' && i + 1 < w.size()) {
        if (w[i + 1] == '%') plain += '%';
        ++i;
        continue;
      }
      plain += w[i];
    }
    words.push_back(plain);
  }
  if (words.empty()) return {};
  std::string target = words[0];
  std::string args;
  for (size_t i = 1; i < words.size(); ++i) args += (args.empty() ? "" : " ") + words[i];
  if (const auto found = Sys::FindProgram(target)) target = *found;
  std::error_code ec;
  // Addresses, pages and folders are no programs.
  const std::string lower = Sys::AsciiLower(target);
  if (target.find("://") != std::string::npos || (lower.size() >= 5 && lower.compare(lower.size() - 5, 5, ".html") == 0) ||
      fs::is_directory(target, ec))
    return {};
  return {target, args};
}

bool ProgramList::SkipTarget(const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string file = Sys::AsciiLower(slash == std::string::npos ? target : target.substr(slash + 1));
  return file.rfind("unins", 0) == 0 || file == "xdg-open";
}

std::string ProgramList::ShortcutIcon(const std::string& iconKey) {
  try {
    const auto png = IconPng(iconKey, IconSize);
    if (!png) return {};
    return Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<ProgramList::Program> ProgramList::Programs(bool withIcons) {
  std::vector<Program> list;
  std::set<std::string> taken;
  for (const auto& folder : Folders()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      std::error_code fe;
      if (file.extension() != ".desktop" || !fs::is_regular_file(file, fe)) continue;
      const auto keys = DesktopEntry(file);
      auto key = [&](const char* k) {
        const auto f = keys.find(k);
        return f == keys.end() ? std::string() : f->second;
      };
      // Entries the menu does not show.
      if (key("Type") != "Application" || key("NoDisplay") == "true" || key("Hidden") == "true") continue;
      std::string name = key("Name");
      if (name.empty()) name = file.stem().string();
      if (Sys::AsciiLower(name).find(SkipNameAnyCase) != std::string::npos ||
          name.find(SkipNameExact) != std::string::npos)
        continue;
      if (!taken.insert(Sys::AsciiLower(name)).second) continue;
      auto [target, arguments] = ShortcutTarget(key("Exec"));
      if (target.empty() || SkipTarget(target)) continue;
      list.push_back({name, file.string(), target, arguments, withIcons ? ShortcutIcon(key("Icon")) : std::string()});
      if (list.size() > MaxPrograms - 1) break;
    }
  }
  std::sort(list.begin(), list.end(), [](const Program& a, const Program& b) {
    const std::string la = Sys::AsciiLower(a.name), lb = Sys::AsciiLower(b.name);
    return la != lb ? la < lb : a.name < b.name;
  });
  return list;
}

std::optional<std::vector<uint8_t>> ProgramList::FileIcon(const std::string& path, int size) {
  const fs::path p(path);
  std::string key;
  if (p.extension() == ".desktop") {
    const auto keys = DesktopEntry(p);
    if (const auto f = keys.find("Icon"); f != keys.end()) key = f->second;
  } else {
    key = p.filename().string();
  }
  return IconPng(key, size);
}

void ProgramList::Launch(const std::string& command) {
  const std::string text(Sys::TrimAscii(command));
  if (text.empty()) return;
  // An application entry starts the program its Exec line names, as its menu would.
  if (const fs::path entry(text); entry.extension() == ".desktop") {
    std::error_code ec;
    if (fs::is_regular_file(entry, ec)) {
      const auto keys = DesktopEntry(entry);
      const auto exec = keys.find("Exec");
      const auto [target, arguments] = ShortcutTarget(exec == keys.end() ? std::string() : exec->second);
      std::vector<std::string> words = {target};
      for (auto& w : Words(arguments)) words.push_back(w);
      if (target.empty() || !Start(words)) throw std::runtime_error("cannot start " + text);
      return;
    }
  }
  if (Start({ExpandVariables(text)})) return;
  if (text.find(' ') == std::string::npos) return;
  const size_t space = text.find(' ');
  std::vector<std::string> words = {text.substr(0, space)};
  for (auto& w : Words(text.substr(space + 1))) words.push_back(w);
  if (!Start(words)) throw std::runtime_error("cannot start " + words[0]);
}

std::string ProgramList::ForegroundProcess() {
  const uint32_t pid = XWindows::Pid(XWindows::Active());
  if (pid == 0) return {};
  const std::string p = StreamWindow::ImagePath(pid);
  if (p.empty()) return {};
  return Sys::AsciiLower(p.substr(p.rfind('/') + 1));
}

std::string ProgramList::ForegroundProgram() {
  static std::mutex lock;
  static uint32_t cachedPid = 0;
  static std::string cachedName;
  const XWindows::Handle w = XWindows::Active();
  if (w == 0) return {};
  const uint32_t pid = XWindows::Pid(w);
  if (pid == 0 || pid == static_cast<uint32_t>(getpid())) return {};
  {
    std::lock_guard<std::mutex> hold(lock);
    if (pid == cachedPid) return cachedName;
  }
  const std::string p = StreamWindow::ImagePath(pid);
  if (p.empty()) return {};
  // The file-name form of a program here is the executable's own name.
  const std::string name = p.substr(p.rfind('/') + 1);
  std::lock_guard<std::mutex> hold(lock);
  cachedPid = pid;
  cachedName = name;
  return name;
}

}  // namespace Pylonar::Companion
