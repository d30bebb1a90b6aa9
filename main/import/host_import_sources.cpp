// Importers of the terminal client's saved sessions and of the Remote Desktop client's
// history.
//
// On Windows both tools keep these lists in the current user's registry. The terminal client
// keeps its sessions on Linux in a folder, one file per session named by the percent-encoded
// session name, with one "Name=value" line per setting; that folder is read by default. A
// registry export (".reg", as the registry editor writes it) that the person picks is read
// for either tool: it holds the same keys and values.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "main/import/host_import.h"
#include "main/text/import_text.h"
#include "main/text/host_text.h"
#include "main/base/lang.h"
#include "main/import/rdp_file.h"
#include "platform/paths.h"

namespace Pylonar::Import {
namespace {

using Text::ImportText::AsciiIEquals;
using Text::ImportText::AsciiIStartsWith;
using Text::ImportText::AsciiLower;

// Turns saved terminal sessions and the Remote Desktop history into lists of hosts with notes for
// the person. Registry exports pass through ReadRegExport, which yields keys with values in file
// order, and SubKeys, which picks the direct children of one key. The sessions folder is brought
// into the same form of name and values, so ReadSessions applies one set of rules to both sources.
// The history is collected from the export first and then merged with the default connection file,
// and that order decides which entry for a server survives. A list that is absent gives no hosts
// and a note, while a file that is no export raises an error.
constexpr const char* TerminalTool = "PuTTY";
constexpr const char* SessionsKey = "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions";
// Compared with the name after percent-decoding, so a session file called "Default%20Settings"
// matches as well.
constexpr const char* DefaultSession = "Default Settings";
constexpr const char* HostValue = "HostName";
constexpr const char* ProtocolValue = "Protocol";
constexpr const char* SshValue = "ssh";
constexpr const char* UserValue = "UserName";
constexpr const char* PortValue = "PortNumber";

constexpr const char* ServersKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Terminal Server Client\\Servers";
constexpr const char* ClientDefaultKey = "HKEY_CURRENT_USER\\Software\\Microsoft\\Terminal Server Client\\Default";
constexpr const char* UserHintValue = "UsernameHint";
// Matched as a prefix without regard to ASCII case, so "MRU0" and "mru1" both count.
constexpr const char* RecentPrefix = "MRU";
constexpr const char* DefaultFileName = "Default.rdp";

// ---- Registry exports ----

struct RegValue {
  // Stays empty for the default value of a key, which an export writes as "@".
  std::string Name;
  // Both flags stay false for data that is neither quoted text nor a dword. Such a value is
  // stored, but has nothing to read.
  bool IsText = false;
  std::string Text;
  bool IsNumber = false;
  uint32_t Number = 0;
};

// One bracketed section of an export. Sections are stored as they come, so two elements can have
// the same path.
struct RegKey {
  std::string Path;  // as written, without the brackets
  std::vector<RegValue> Values;
};

// The key paths of an export use the hive's long name; the short form is accepted too.
std::string NormalisePath(std::string path) {
  // Cutting four characters leaves the back-slash in place: "HKCU\Software" becomes
  // "HKEY_CURRENT_USER\Software".
  if (AsciiIStartsWith(path, "HKCU\\")) path = "HKEY_CURRENT_USER" + path.substr(4);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  // With no back-slash at the end, the path can be compared whole with the key constants.
  return path;
}

// A quoted text of an export line starting at `i` (on the opening quote); moves `i` past the
// closing quote. Back-slash escapes the next character.
std::optional<std::string> QuotedText(std::string_view line, size_t& i) {
  // `i` is left untouched when there is no opening quote.
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      // The escaped character is taken as it is: two back-slashes give one, and an escaped quote
      // does not end the text.
      out += line[++i];
    } else if (c == '"') {
      ++i;
      return out;
    } else {
      out += c;
    }
  }
  // The closing quote never came. The callers then drop the whole line.
  return std::nullopt;
}

// Decodes the file, joins continued lines, checks the header and only then reads sections and
// values. Problems with the file as a whole throw, whereas a value line that cannot be read is
// skipped and the rest still counts.
std::vector<RegKey> ReadRegExport(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  // Checked before the content is loaded into memory. A file of exactly the maximum size is still
  // accepted.
  if (!ec && size > Importers::MaxFileBytes) throw Importers::Unreadable(Base::Lang::Tr("파일이 너무 커서 가져올 수 없습니다."));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The registry editor writes UTF-16 for the newer header, so the bytes must become UTF-8 before
  // lines are searched.
  std::string text = RdpFile::DecodeText(bytes);

  std::vector<std::string> lines;
  size_t pos = 0;
  // With `<=` a text ending in a newline gives one more, empty line: "a\n" yields "a" and "".
  // Setting `pos` to `end + 1` then ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Text::HostText::Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    // A value written over several lines ends each but its last line with a back-slash.
    if (!lines.empty() && !lines.back().empty() && lines.back().back() == '\\' && lines.back()[0] != '[') {
      lines.back().pop_back();
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
  }
  // Blank lines before the header are tolerated. The header itself must match exactly, including
  // its case.
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first >= lines.size() ||
      !(lines[first] == "Windows Registry Editor Version 5.00" || lines[first] == "REGEDIT4"))
    throw Importers::Unreadable(Base::Lang::Tr("레지스트리 내보내기 파일이 아닙니다."));

  std::vector<RegKey> keys;
  bool skipKey = true;
  for (size_t n = first + 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The last bracket is taken because a key name may contain one itself. For "[AB]" it is at
      // index 3, and two characters from index 1 give "AB".
      size_t close = line.rfind(']');
      std::string keyPath = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
      // The flag stays set until the next section, so value lines below a removal are ignored too.
      skipKey = !keyPath.empty() && keyPath[0] == '-';  // a removal, not a key
      if (!skipKey) keys.push_back(RegKey{NormalisePath(keyPath), {}});
      continue;
    }
    if (skipKey || keys.empty()) continue;
    RegValue value;
    size_t i = 0;
    if (line[0] == '@') {
      i = 1;
    } else {
      std::optional<std::string> name = QuotedText(line, i);
      if (!name) continue;
      value.Name = *name;
    }
    // `i` is now just past the name, and the equals sign must follow directly.
    if (i >= line.size() || line[i] != '=') continue;
    std::string_view data = std::string_view(line).substr(i + 1);
    if (!data.empty() && data[0] == '"') {
      size_t k = 0;
      std::optional<std::string> t = QuotedText(data, k);
      if (!t) continue;
      value.IsText = true;
      value.Text = *t;
    } else if (AsciiIStartsWith(data, "dword:")) {
      std::string_view hex = data.substr(6);
      // Eight hexadecimal digits fill 32 bits exactly, so the sum below cannot overflow.
      if (hex.empty() || hex.size() > 8) continue;
      uint32_t number = 0;
      bool ok = true;
      for (char c : hex) {
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        // A bad digit counts as zero only to keep the arithmetic defined; the flag discards the
        // whole value afterwards. A good one such as "00000932" gives 9*256 + 3*16 + 2 = 2354.
        if (d < 0) ok = false;
        number = number * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
      }
      if (!ok) continue;
      value.IsNumber = true;
      value.Number = number;
    }
    // Data of other kinds, such as hex lists, also gets here, with neither flag set. It can hide
    // an earlier value of the same name, because FindValue returns the last match.
    keys.back().Values.push_back(std::move(value));
  }
  return keys;
}

// The subkey names directly under `parent`, in file order, each once, with their values
// (a key written twice in one export gathers its values).
std::vector<std::pair<std::string, std::vector<RegValue>>> SubKeys(const std::vector<RegKey>& keys,
                                                                  std::string_view parent) {
  std::vector<std::pair<std::string, std::vector<RegValue>>> out;
  // The closing back-slash keeps a sibling such as "SessionsOld" from passing as a child of
  // "Sessions".
  std::string prefix = std::string(parent) + "\\";
  for (const RegKey& key : keys) {
    if (!AsciiIStartsWith(key.Path, prefix)) continue;
    std::string name = key.Path.substr(prefix.size());
    // Paths more than one level down are ignored, so they do not create an entry for the key
    // between.
    if (name.empty() || name.find('\\') != std::string::npos) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    // New values go behind the ones already gathered, which lets FindValue prefer the later
    // section.
    if (it == out.end()) out.emplace_back(name, key.Values);
    else it->second.insert(it->second.end(), key.Values.begin(), key.Values.end());
  }
  return out;
}

// The result points into `values`, so it holds only while that vector lives unchanged. It is null
// when no name matches.
const RegValue* FindValue(const std::vector<RegValue>& values, std::string_view name) {
  const RegValue* found = nullptr;
  for (const RegValue& v : values)
    if (AsciiIEquals(v.Name, name)) found = &v;  // a later line replaces an earlier one
  return found;
}

// A number under this name gives none as well, so the caller's default applies to a missing value
// and to one of the wrong type alike.
std::optional<std::string> TextValue(const std::vector<RegValue>& values, std::string_view name) {
  const RegValue* v = FindValue(values, name);
  if (!v || !v->IsText) return std::nullopt;
  return v->Text;
}

// A path below the key is proof enough, since an export may list subkeys without a section for
// their parent.
bool KeyExists(const std::vector<RegKey>& keys, std::string_view path) {
  for (const RegKey& key : keys)
    if (AsciiIEquals(key.Path, path) || AsciiIStartsWith(key.Path, std::string(path) + "\\")) return true;
  return false;
}

// ---- Terminal sessions ----

struct Session {
  // Still percent-encoded, whether it came from a file name or a registry key. ReadSessions
  // decodes it.
  std::string EncodedName;
  std::vector<RegValue> Values;
};

// Keeps the given order. Default settings and sessions without an address are dropped silently,
// while those with another protocol are counted for a note.
Importers::Result ReadSessions(const std::vector<Session>& sessions) {
  Importers::Result result;
  result.Source = TerminalTool;
  int skipped = 0;
  for (const Session& s : sessions) {
    std::string name = Importers::PercentDecode(s.EncodedName);
    if (name == DefaultSession) continue;
    std::string hostName = Text::HostText::Trim(TextValue(s.Values, HostValue).value_or(""));
    if (hostName.empty()) continue;
    // A session that names no protocol is taken as SSH.
    std::string protocol = AsciiLower(TextValue(s.Values, ProtocolValue).value_or(SshValue));
    if (protocol != SshValue) {
      ++skipped;
      continue;
    }
    Importers::Endpoint ep = Importers::SplitEndpoint(hostName);
    if (ep.Host.empty()) continue;  // "user@" alone: nothing to connect to
    std::string user = TextValue(s.Values, UserValue).value_or("");
    // The session's own user setting wins; the part before "@" only fills the gap when it is
    // empty.
    if (user.empty()) user = ep.User;
    int64_t port = 22;
    // A port written in the host name beats the port setting: "nas.test:2022" with PortNumber 22
    // gives 2022.
    if (ep.HasPort) {
      port = ep.Port;
    } else if (const RegValue* v = FindValue(s.Values, PortValue)) {
      std::optional<int64_t> number;
      // Exports hold the port as a number, session files as text. A value outside the range, such
      // as 99999, leaves 22 in place.
      if (v->IsNumber) number = v->Number;
      else if (v->IsText) number = Text::ImportText::ParseDecimal(Text::HostText::Trim(v->Text));
      if (number && *number >= 1 && *number <= 65535) port = *number;
    }
    result.Hosts.push_back(Importers::MakeHost(name, Hosts::Protocol::SSH, ep.Host, port, user, "", ""));
  }
  // This note goes first, ahead of the fixed one about passwords and keys.
  if (skipped > 0) result.Notes.push_back(Base::Lang::TrFormat("지원하지 않는 세션 {0}개는 건너뛰었습니다.", skipped));
  if (!result.Hosts.empty()) result.Notes.push_back(Base::Lang::Tr("세션의 비밀번호와 개인 키는 가져오지 않았습니다."));
  return result;
}

std::string NothingFoundNote() { return Base::Lang::Tr("저장된 터미널 세션을 찾지 못했습니다."); }

// The Documents folder of the XDG user folders, else ~/Documents.
std::filesystem::path DocumentsFolder() { return Sys::UserFolder("DOCUMENTS", "Documents"); }

}  // namespace

// The client keeps its settings in ~/.putty, or in the XDG configuration folder when that
// older folder does not exist.
std::filesystem::path Importers::TerminalSessionsFolder() {
  std::error_code ec;
  std::filesystem::path old = Sys::HomeDir() / ".putty";
  // The older folder decides by its mere existence: if it has no "sessions" inside, the XDG folder
  // is still not consulted.
  if (std::filesystem::is_directory(old, ec)) return old / "sessions";
  return Sys::ConfigHome() / "putty" / "sessions";
}

std::filesystem::path Importers::DefaultConnectionFile() { return DocumentsFolder() / DefaultFileName; }

Importers::Result Importers::FromTerminalSessionsFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    Result result;
    result.Source = TerminalTool;
    result.Notes.push_back(NothingFoundNote());
    return result;
  }
  std::vector<Session> sessions;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // Directory iteration has no defined order, so sorting makes the result repeatable. The encoded
  // names are what is sorted, not the decoded ones.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    Session s;
    s.EncodedName = file.filename().string();
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only the first equals sign separates, so later ones belong to the value.
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      RegValue v;
      v.Name = line.substr(0, eq);
      // A session file has no types, so even the port is text here. ReadSessions parses it.
      v.IsText = true;
      v.Text = Text::ImportText::CleanUtf8(line.substr(eq + 1));
      s.Values.push_back(std::move(v));
    }
    sessions.push_back(std::move(s));
  }
  return ReadSessions(sessions);
}

Importers::Result Importers::FromTerminalSessions(const std::optional<std::filesystem::path>& exported) {
  if (!exported) return FromTerminalSessionsFolder(TerminalSessionsFolder());
  std::vector<RegKey> keys = ReadRegExport(*exported);
  // Separates an export without the sessions key from one whose sessions were all left out; only
  // the first gets the nothing-found note.
  if (!KeyExists(keys, SessionsKey)) {
    Result result;
    result.Source = TerminalTool;
    result.Notes.push_back(NothingFoundNote());
    return result;
  }
  std::vector<Session> sessions;
  for (auto& [name, values] : SubKeys(keys, SessionsKey)) sessions.push_back(Session{name, values});
  return ReadSessions(sessions);
}

Importers::Result Importers::FromRdpHistory(const std::optional<std::filesystem::path>& exported) {
  return FromRdpHistory(exported, DefaultConnectionFile());
}

Importers::Result Importers::FromRdpHistory(const std::optional<std::filesystem::path>& exported,
                                            const std::filesystem::path& defaultFile) {
  Result result;
  result.Source = Base::Lang::Tr("원격 데스크톱 연결");
  std::set<std::string> seen;
  // Folding the case makes "DESK.example.test" and "Desk.Example.Test" on port 3389 one server,
  // while another port makes a separate entry.
  auto endpointKey = [](const std::string& address, int32_t port) {
    return Text::HostText::FoldCase(address) + "|" + std::to_string(port);
  };
  auto addEntry = [&](const std::string& entry, const std::string& userHint) {
    Endpoint ep = SplitEndpoint(entry);
    if (ep.Host.empty()) return;
    int64_t port = ep.HasPort ? ep.Port : 3389;
    // Built only to learn the address and port as MakeHost stores them, so that the key matches
    // the one computed later from the finished hosts.
    Hosts::Host host = MakeHost(ep.Host, Hosts::Protocol::RDP, ep.Host, port, "", "", "");
    // The first entry for a server wins and later ones are dropped.
    if (!seen.insert(endpointKey(host.Address, host.Port)).second) return;
    // "CORP\alice" gives domain "CORP" and user "alice"; without a back-slash the whole hint is
    // the user.
    size_t slash = userHint.find('\\');
    std::string user = userHint, domain;
    if (slash != std::string::npos) {
      domain = userHint.substr(0, slash);
      user = userHint.substr(slash + 1);
    }
    result.Hosts.push_back(MakeHost(ep.Host, Hosts::Protocol::RDP, ep.Host, port, user, domain, ""));
  };

  if (exported) {
    std::vector<RegKey> keys = ReadRegExport(*exported);
    // Server keys go before the recent list because only they carry a user hint. In the other
    // order a recent entry would claim the server without a user.
    for (auto& [server, values] : SubKeys(keys, ServersKey)) addEntry(server, TextValue(values, UserHintValue).value_or(""));
    for (const RegKey& key : keys) {
      if (!AsciiIEquals(key.Path, ClientDefaultKey)) continue;
      for (const RegValue& v : key.Values) {
        if (!AsciiIStartsWith(v.Name, RecentPrefix) || !v.IsText || Text::HostText::IsBlank(v.Text)) continue;
        addEntry(v.Text, "");
      }
    }
  }

  std::error_code ec;
  // Read with or without an export.
  if (std::filesystem::is_regular_file(defaultFile, ec)) {
    std::ifstream in(defaultFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<Hosts::Host> parsed = RdpFile::Parse(RdpFile::DecodeText(bytes), "");
    if (parsed && !parsed->Address.empty()) {
      parsed->Name = parsed->Address;
      std::string key = endpointKey(parsed->Address, parsed->Port);
      auto same = std::find_if(result.Hosts.begin(), result.Hosts.end(),
                               [&](const Hosts::Host& h) { return endpointKey(h.Address, h.Port) == key; });
      // A listed server keeps its entry if that has a user. Otherwise the file's host replaces it
      // at the same position, with all its settings.
      if (same == result.Hosts.end()) result.Hosts.push_back(*parsed);
      else if (same->User.empty()) *same = *parsed;
    }
  }

  result.Notes.push_back(result.Hosts.empty() ? Base::Lang::Tr("원격 데스크톱 연결 기록을 찾지 못했습니다.")
                                              : Base::Lang::Tr("원격 데스크톱 연결 기록에서 호스트를 가져왔습니다. 비밀번호는 가져오지 않았습니다."));
  return result;
}

}  // namespace Pylonar::Import
