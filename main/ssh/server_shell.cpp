#include "main/ssh/server_shell.h"

#include <iconv.h>
#include <libssh/libssh.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>
#include <sstream>

#include "main/base/app.h"
#include "main/text/shell_quote.h"
#include "main/ssh/text_util.h"
#include "platform/text.h"

namespace Pylonar::Ssh {

namespace {

using Text::EndsWith;
using Text::Lower;
using Text::RemoveAll;
using Text::StartsWith;
using Text::Trim;

// Output lines with the carriage returns removed, blank ones kept.
std::vector<std::string> Lines(std::string_view output) {
  std::string text = RemoveAll(output, "\r");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

template <class T>
T Number(const std::string& s) {
  T v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() ? v : T(0);
}

bool Wants(const TermModes& modes, uint8_t opcode) {
  return std::any_of(modes.begin(), modes.end(), [&](const auto& m) { return m.first == opcode && m.second != 0; });
}

std::mutex& ClaimLock() {
  static std::mutex mu;
  return mu;
}
std::set<std::string>& Claimed() {
  static std::set<std::string> names;
  return names;
}

}  // namespace

// ---- ServerShell ----

std::optional<std::string> ServerShell::StartCommand(const TermModes& modes, const Env& env,
                                                     const std::optional<std::string>& command) {
  std::string mode = Wants(modes, TermMode::Iutf8) ? Utf8ModeCommand : "";
  if (command) return mode + *command;
  for (const auto& [name, value] : env)
    if (name == ServerLocale::SecondaryVariable)
      return mode + std::string(ServerLocale::SecondaryVariable) + "=" + Pylonar::Text::TermQuote::Posix(value) + " " + ShellCommand;
  if (!mode.empty()) return mode + ShellCommand;
  return std::nullopt;
}

std::unique_ptr<ShellStream> ServerShell::Open(SshClient& client, const std::string& term, int cols, int rows,
                                               const TermModes& modes, size_t /*bufferSize*/, const Env& env,
                                               const std::optional<std::string>& command) {
  // libssh keeps its own channel window; the buffer size of the caller is its read size.
  std::optional<std::string> start = StartCommand(modes, env, command);
  try {
    ssh_channel ch = client.Post([&](ssh_session s) {
      ssh_channel c = ssh_channel_new(s);
      if (!c) throw SshError("no channel");
      auto fail = [&](const char* what) {
        std::string why = std::string(what) + ": " + ssh_get_error(s);
        ssh_channel_close(c);
        ssh_channel_free(c);
        throw SshError(why);
      };
      if (ssh_channel_open_session(c) != SSH_OK) fail("session channel refused");
      if (ssh_channel_request_pty_size(c, term.c_str(), cols, rows) != SSH_OK) fail("pseudo-terminal refused");
      for (const auto& [name, value] : env) ssh_channel_request_env(c, name.c_str(), value.c_str());
      if (start ? ssh_channel_request_exec(c, start->c_str()) != SSH_OK : ssh_channel_request_shell(c) != SSH_OK)
        fail("start refused");
      return c;
    });
    return std::make_unique<ShellStream>(client, ch);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(FallbackLogText) + e.what());
  }
  if (!client.IsConnected()) client.Connect();
  return client.OpenPlainShell(term, cols, rows);
}

// ---- ServerLocale ----

std::string ServerLocale::Normalize(std::string_view locale) { return RemoveAll(Lower(Trim(locale)), NormalizeRemoved); }

std::optional<std::string> ServerLocale::Query(SshClient& client) {
  if (Lower(client.ServerIdentification()).find(SkipIdentification) != std::string::npos) return std::nullopt;
  try {
    auto r = client.Run(QueryCommand, QueryTimeoutMs);
    if (r.TimedOut || r.ExitStatus != 0) return std::nullopt;
    return r.Output;
  } catch (const SshError&) {
    return std::nullopt;
  }
}

ServerShell::Env ServerLocale::Choose(bool korean, const std::string& charsetName, const std::optional<std::string>& output) {
  std::string preferred = std::string(korean ? KoreanPrefix : EnglishPrefix) + charsetName;
  if (!output) return {{PrimaryVariable, preferred}};
  auto lines = Lines(*output);
  std::string current = lines.empty() ? std::string() : Trim(lines[0]);
  std::vector<std::string> offered;
  std::set<std::string> offeredSet;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string t = Trim(lines[i]);
    if (t.empty()) continue;
    offered.push_back(t);
    offeredSet.insert(Normalize(t));
  }
  bool utf8 = Normalize(charsetName) == Utf8Normal;
  std::vector<std::string> candidates{preferred};
  if (utf8)
    for (const char* n : Utf8Names) candidates.emplace_back(n);
  std::optional<std::string> chosen;
  for (const auto& c : candidates)
    if (offeredSet.count(Normalize(c))) {
      chosen = c;
      break;
    }
  if (utf8 && !chosen)
    for (const auto& o : offered)
      if (EndsWith(Normalize(o), Utf8Suffix)) {
        chosen = o;
        break;
      }
  ServerShell::Env env{{PrimaryVariable, chosen.value_or(preferred)}};
  std::string target = utf8 ? std::string(Utf8Suffix) : std::string(Separator) + Normalize(charsetName);
  if (!current.empty() && chosen && !EndsWith(Normalize(current), target)) env.emplace_back(SecondaryVariable, *chosen);
  return env;
}

// ---- TermCharsets ----

const std::vector<TermCharsets::Charset>& TermCharsets::All() {
  static const std::vector<Charset> list{
      {"utf-8", "UTF-8", "UTF-8", "UTF-8"},
      // CP949 reads every EUC-KR text and the Hangul that EUC-KR lacks.
      {"euc-kr", "EUC-KR (CP949)", "CP949", "EUC-KR"},
      {"euc-jp", "EUC-JP", "EUC-JP", "eucJP"},
      {"shift_jis", "Shift_JIS", "SHIFT_JIS", "SJIS"},
      {"gb18030", "GB18030", "GB18030", "GB18030"},
      {"big5", "Big5", "BIG5", "BIG5"},
      {"iso-8859-1", "ISO-8859-1", "ISO-8859-1", "ISO-8859-1"},
  };
  return list;
}

const TermCharsets::Charset& TermCharsets::Find(std::string_view id) {
  for (const auto& c : All())
    if (Lower(c.Id) == Lower(id)) return c;
  return All().front();
}

std::string TermCharsets::EncodingOf(std::string_view id) {
  const Charset& c = Find(id);
  if (&c == &All().front()) return "UTF-8";
  iconv_t cd = iconv_open("UTF-8", c.EncodingName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return "UTF-8";
  iconv_close(cd);
  return c.EncodingName;
}

// ---- TmuxKeep ----

std::optional<TmuxKeep::Probed> TmuxKeep::Parse(std::string_view output) {
  std::vector<std::string> lines;
  for (auto& l : Lines(output)) {
    std::string t = Trim(l);
    if (!t.empty()) lines.push_back(t);
  }
  if (lines.empty() || lines[0] != Header) return std::nullopt;
  Probed p;
  if (lines.size() > 1) p.Now = Number<int64_t>(lines[1]);
  for (size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
      size_t sp = lines[i].find(' ', at);
      parts.push_back(lines[i].substr(at, sp == std::string::npos ? std::string::npos : sp - at));
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
    if (parts.size() < 3) continue;
    p.Sessions.push_back({parts[0], Number<int32_t>(parts[1]), Number<int64_t>(parts[2]), parts.size() > 3 ? parts[3] : ""});
  }
  return p;
}

TmuxKeep::Choice TmuxKeep::Choose(const Probed& probed, const std::optional<std::string>& wanted, const std::string& newName) {
  if (wanted) {
    bool exists = std::any_of(probed.Sessions.begin(), probed.Sessions.end(), [&](const Live& l) { return l.Name == *wanted; });
    return {*wanted, exists, false, exists && StartsWith(*wanted, FreePrefix) ? std::optional<std::string>(newName) : std::nullopt};
  }
  const Live* best = nullptr;
  for (const auto& l : probed.Sessions) {
    if (!StartsWith(l.Name, SessionPrefix) || l.Attached != 0) continue;
    bool free = StartsWith(l.Name, FreePrefix);
    if (!free && probed.Now - l.Activity < IdleSeconds) continue;
    if (!best) {
      best = &l;
      continue;
    }
    bool bestFree = StartsWith(best->Name, FreePrefix);
    if (free != bestFree ? free : l.Activity > best->Activity) best = &l;
  }
  if (best) return {best->Name, true, true, newName};
  return {newName, false, false, std::nullopt};
}

TmuxKeep::Choice TmuxKeep::Claim(const Probed& probed, const std::optional<std::string>& wanted, const std::string& newName) {
  std::lock_guard<std::mutex> lock(ClaimLock());
  Probed visible{{}, probed.Now};
  for (const auto& l : probed.Sessions)
    if (!Claimed().count(l.Name) || (wanted && l.Name == *wanted)) visible.Sessions.push_back(l);
  Choice c = Choose(visible, wanted, newName);
  Claimed().insert(c.Name);
  if (c.NewName) Claimed().insert(*c.NewName);
  return c;
}

void TmuxKeep::Release(const std::string& name) {
  std::lock_guard<std::mutex> lock(ClaimLock());
  Claimed().erase(name);
}

std::string TmuxKeep::NewSessionName() {
  unsigned char bytes[6];
  RAND_bytes(bytes, sizeof bytes);
  return SessionPrefix + Sys::Hex(bytes, sizeof bytes);
}

std::string TmuxKeep::Command(const std::string& session, const std::optional<ServerShell::Env>& env,
                              const std::optional<std::string>& newName) {
  using Pylonar::Text::TermQuote;
  std::string target = TermQuote::Posix("=" + session);
  std::string create = "exec tmux new-session -s " + TermQuote::Posix(session);
  if (env)
    for (const auto& [name, value] : *env) create += " -e " + TermQuote::Posix(name + "=" + value);
  std::string attach;
  if (newName)
    attach = "tmux rename-session -t " + target + " " + TermQuote::Posix(*newName) + " && exec tmux attach-session -t " +
             TermQuote::Posix("=" + *newName);
  else
    attach = "exec tmux attach-session -t " + target;
  return "if tmux has-session -t " + target + " 2>/dev/null; then " + attach + "; else " + create + "; fi";
}

std::string TmuxKeep::EndCommand(const std::string& session) {
  std::string rest = StartsWith(session, FreePrefix) ? session.substr(std::char_traits<char>::length(FreePrefix))
                     : StartsWith(session, SessionPrefix) ? session.substr(std::char_traits<char>::length(SessionPrefix))
                                                          : session;
  std::string free = std::string(FreePrefix) + rest;
  if (free == session) return "true";
  return "tmux rename-session -t " + Pylonar::Text::TermQuote::Posix("=" + session) + " " + Pylonar::Text::TermQuote::Posix(free) +
         " 2>/dev/null; true";
}

}  // namespace Pylonar::Ssh
