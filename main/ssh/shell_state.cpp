/*
 * Joins terminal output to a kept tail, filters it, and reads a folder and user from what is left.
 * Feed drives this: MayHoldPrompt decides whether matching is worthwhile, CleanText strips the
 * window, and Parse, which keeps no state, answers from both forms. The tracker stores the answer
 * and has no lock, so calls on one object must not overlap. ShellMarks works apart from it:
 * Process collects marks and holds back output between BeginHide and the end marker or TakeHidden,
 * all under one mutex.
 */
#include "main/ssh/shell_state.h"

#include <algorithm>

#include "main/ssh/text_pattern.h"
#include "main/ssh/text_util.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Ssh {

namespace {

// The ten expressions of the prompt reader.
struct Patterns {
  // 1: folder report (OSC 7): ESC ] 7 ; file://host/path BEL or ST.
  TextPattern Osc7{R"(\x1b\]7;file://[^/\x07\x1b]*(/[^\x07\x1b]*)?(?:\x07|\x1b\\))"};
  // 2: window title (OSC 0 or 2), optionally "user@host: " before the folder.
  TextPattern Title{R"(\x1b\][02];(?:[^\x07\x1b:]*:\s*)?([^\x07\x1b]*)(?:\x07|\x1b\\))"};
  // 3: "user@host:/abs/folder$ "
  TextPattern AbsPrompt{R"([\w.-]+@[\w.-]+:(/[^\n$#]*?)[$#] ?$)", true};
  // 4: "user@host:~/folder$ "
  TextPattern HomePrompt{R"([\w.-]+@[\w.-]+:(~[^\n$#]*?)[$#] ?$)", true};
  // 5: "[user@host folder]$ "
  TextPattern BracketPrompt{R"(\[[\w.-]+@[\w.-]+ ([^\]\n]+)\][$#] ?$)", true};
  // 6: user and prompt sign.
  TextPattern UserSign{R"(([\w.-]*)@[\w.-]+[: ][^\n]*?([$#]) ?$)", true};
  // 7: a bare administrator sign.
  TextPattern RootOnly{R"(^#$)"};
  // 8: terminal control sequences: CSI, OSC, charset choices, two-byte escapes, C0 controls.
  TextPattern Control{
      R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[()*+][0-9A-Za-z]|\x1b[ -/]*[0-~]|[\x00-\x07\x0b\x0c\x0e-\x1a\x1c-\x1f\x7f])"};
  // 9: a line ending in a shell prompt sign.
  TextPattern PromptLine{R"([\w~/\])][$#%] ?$)"};
  // 10: a line ending in another prompt mark ("PS C:\> ", "❯ ", "» ").
  TextPattern OtherPromptLine{R"((?:>|\xe2\x9d\xaf|\xc2\xbb) ?$)"};
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

using Text::Trim;

// The last `n` code points of UTF-8 text.
std::string_view LastChars(std::string_view text, size_t n) {
  size_t count = 0;
  size_t i = text.size();
  // Only bytes that start a character are counted, so the cut never falls inside one: with n = 1,
  // "a한" steps over two continuation bytes and returns the three bytes of "한".
  while (i > 0 && count < n) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
  }
  return text.substr(i);
}

size_t CharCount(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Backspaces are applied here because the Control pattern does not cover them. Newline and tab
// survive it too, so the result can still be split into lines.
std::string PromptInfo::CleanText(std::string_view text) {
  std::string s = Text::RemoveAll(text, RemovedText);
  if (s.find('\b') != std::string::npos) {
    std::string out;
    for (char c : s) {
      if (c == '\b') {
        if (!out.empty() && out.back() != '\n') {
          // Remove one whole character (a UTF-8 sequence).
          while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
          if (!out.empty()) out.pop_back();
        }
        continue;
      }
      out.push_back(c);
    }
    s = std::move(out);
  }
  return P().Control.Remove(s);
}

bool PromptInfo::EndsWithPrompt(std::string_view cleaned) {
  while (!cleaned.empty() && cleaned.back() == '\n') cleaned.remove_suffix(1);
  auto nl = cleaned.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? cleaned : cleaned.substr(nl + 1);
  if (last.empty()) return false;
  if (P().PromptLine.Search(last)) return true;
  if (P().OtherPromptLine.Search(last)) {
    // A lone mark is refused, because "> " is also a shell's continuation prompt; "PS C:\> " trims
    // to seven characters and passes.
    return CharCount(Sys::TrimAsciiEnd(last)) > 1;
  }
  return false;
}

std::string PromptInfo::HomeFor(const std::optional<std::string>& user) {
  if (user && *user == RootName) return RootHome;
  return std::string(HomePrefix) + (user && !user->empty() ? *user : DefaultUser);
}

// Accepts "~", "~/..." and absolute paths. Other forms, such as "etc" or "~kim/src", give nullopt,
// since nothing here tells where they start.
std::optional<std::string> PromptInfo::ExpandHome(std::string_view folder, std::string_view home) {
  if (folder == HomeSign) return std::string(home);
  if (folder.size() >= 2 && folder.substr(0, 2) == "~/") {
    std::string h(home);
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + std::string(folder.substr(1));
  }
  if (!folder.empty() && folder[0] == '/') return std::string(folder);
  return std::nullopt;
}

std::optional<std::string> PromptInfo::PercentDecode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // Both digits must exist: in "/x%2" the sign is at index 2, and 2 + 2 reaches the size 4, so
    // the whole text is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]);
    int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  if (!Sys::IsValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

// The report and the title need the raw text, since CleanText strips them; prompts need the
// cleaned text, where colour codes no longer split them. Sources are tried in turn while Cwd is
// empty. The user is read separately, so either may be found without the other.
PromptInfo::Result PromptInfo::Parse(std::string_view raw, std::string_view cleaned,
                                     const std::optional<std::string>& loginUser,
                                     const std::optional<std::string>& home) {
  const Patterns& p = P();
  std::string h = home ? *home : HomeFor(loginUser);
  Result r;
  if (auto m = p.Osc7.Last(raw); m && !m->Group(1).empty()) {
    auto decoded = PercentDecode(m->Group(1));
    // A report that fails to decode or is not absolute leaves Cwd empty, which gives the title its
    // turn.
    if (decoded && !decoded->empty() && (*decoded)[0] == '/') {
      r.Cwd = *decoded;
      r.Source = From::Osc7;
    }
  }
  if (!r.Cwd) {
    if (auto m = p.Title.Last(raw)) {
      if (auto f = ExpandHome(Trim(m->Group(1)), h)) {
        r.Cwd = *f;
        r.Source = From::Title;
      }
    }
  }
  if (!r.Cwd) {
    if (auto m = p.AbsPrompt.Last(cleaned)) {
      r.Cwd = Trim(m->Group(1));
      r.Source = From::Prompt;
    }
  }
  if (!r.Cwd) {
    for (const TextPattern* e : {&p.HomePrompt, &p.BracketPrompt}) {
      if (auto m = e->Last(cleaned)) {
        if (auto f = ExpandHome(Trim(m->Group(1)), h)) {
          r.Cwd = *f;
          r.Source = From::Prompt;
          break;
        }
      }
    }
  }
  // Titles and prompts carry no escaping, so these characters leave the folder's bounds unclear:
  // "/tmp/a b" is dropped, while a report's "/srv/my files" stays. Source is reset along with Cwd,
  // so None means no folder.
  if (r.Cwd && r.Source != From::Osc7 && r.Cwd->find_first_of("[]@ ") != std::string::npos) {
    r.Cwd.reset();
    r.Source = From::None;
  }
  if (auto m = p.UserSign.Last(cleaned)) {
    std::string user = Trim(m->Group(1));
    // The sign outweighs the name: "kim@box:/tmp# " gives root. An empty name before "@" with a
    // "$" leaves User unset.
    if (user == RootName || m->Group(2) == RootSign) r.User = RootName;
    else if (!user.empty()) r.User = user;
  } else if (cleaned.find(RootPromptSign) != std::string_view::npos || p.RootOnly.Search(Trim(cleaned))) {
    r.User = RootName;
  }
  return r;
}

const std::vector<std::string>& ShellCwdTracker::NotPromptTexts() {
  static const std::vector<std::string> texts{"assword", "passphrase", "[sudo]"};
  return texts;
}

// LoginUser and Home stay, so "~" still expands the same way after a reset.
void ShellCwdTracker::Reset() {
  Tail.clear();
  Cwd.reset();
  PromptUser.reset();
  Source = PromptInfo::From::None;
  PromptSeen = false;
}

std::string ShellCwdTracker::LastLine(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

bool ShellCwdTracker::MayHoldPrompt(std::string_view text, size_t fresh) {
  // A folder report or a window title may come anywhere: one that starts in the new bytes
  // (its ESC may be the last old byte), or one that earlier output began and they end.
  fresh = std::min(fresh, text.size());
  const size_t from = fresh > 0 ? fresh - 1 : 0;
  if (text.find("\x1b]", from) != std::string_view::npos) return true;
  if (size_t open = text.rfind("\x1b]", from); open != std::string_view::npos) {
    const size_t end = text.find_first_of("\x07\x1b", open + 2);
    // The + 1 covers an ST cut in two: with its ESC at 14 and fresh at 15, only the backslash is
    // new, and 14 + 1 >= 15 lets it through.
    if (end == std::string_view::npos || end + 1 >= fresh) return true;
  }
  // Otherwise only the end of the text may be a prompt: its last few hundred bytes, cleaned of
  // control sequences, end in a prompt mark.
  const std::string cleaned = PromptInfo::CleanText(text.substr(text.size() - std::min(text.size(), PromptEndBytes)));
  const std::string_view end = Sys::TrimAsciiEnd(cleaned);
  if (end.empty()) return false;
  if (std::string_view("$#%>").find(end.back()) != std::string_view::npos) return true;
  return end.ends_with("\xe2\x9d\xaf") || end.ends_with("\xc2\xbb");
}

bool ShellCwdTracker::Feed(std::string_view chunk) {
  if (chunk.empty()) return false;
  if (CharCount(chunk) > ChunkMax) chunk = LastChars(chunk, ChunkMax);
  // Index in w of the first new byte; it must be read before Tail is replaced.
  const size_t fresh = Tail.size();
  std::string w = Tail + std::string(chunk);
  // Saved raw and ahead of the early returns below, so a sequence cut between chunks can be
  // completed later.
  Tail = std::string(CharCount(w) > TailMax ? LastChars(w, TailMax) : std::string_view(w));
  // Output that cannot end in a prompt changes nothing; the tail keeps it for the next chunk.
  if (!MayHoldPrompt(w, fresh)) return false;
  std::string c = PromptInfo::CleanText(w);
  PromptInfo::Result r = PromptInfo::Parse(w, c, LoginUser, Home);
  if (r.User) PromptUser = r.User;
  if (!r.Cwd) {
    bool secret = std::any_of(NotPromptTexts().begin(), NotPromptTexts().end(),
                              [&](const std::string& t) { return w.find(t) != std::string::npos; });
    if (PromptInfo::EndsWithPrompt(c) && !secret) PromptSeen = true;
    return false;
  }
  // The folder may come from an older line of the window, so the last line is parsed alone, with
  // no raw text. If it is a prompt without a folder, as in "kim@box:~/a$ \nbash-5.2$ ", the older
  // match is not taken.
  if (r.Source == PromptInfo::From::Prompt && PromptInfo::EndsWithPrompt(c)) {
    PromptInfo::Result again = PromptInfo::Parse("", LastLine(c), LoginUser, Home);
    if (!again.Cwd) {
      PromptSeen = true;
      return false;
    }
  }
  bool changed = r.Cwd != Cwd;
  Cwd = r.Cwd;
  Source = r.Source;
  PromptSeen = false;
  return changed;
}

// Scans for marks first and decides what to show afterwards, so marks are collected even while
// output is hidden. They are not cut out of the returned bytes.
std::string ShellMarks::Process(const char* bytes, size_t count, std::vector<Mark>& marks) {
  std::lock_guard<std::mutex> lock(mu_);
  // An earlier call already returned or held the carried bytes, so they join the scan but not the
  // output below.
  std::string data = carry_ + std::string(bytes, count);
  carry_.clear();
  size_t i = 0;
  while (i < data.size()) {
    size_t esc = data.find('\x1b', i);
    if (esc == std::string::npos) break;
    if (esc + 1 == data.size()) {
      carry_ = data.substr(esc);
      break;
    }
    if (data[esc + 1] != ']') {
      i = esc + 1;
      continue;
    }
    size_t body = esc + 2;
    size_t end = std::string::npos;
    size_t termLen = 0;
    bool unfinished = false;
    for (size_t j = body; j < data.size(); ++j) {
      if (data[j] == '\x07') {
        end = j;
        termLen = 1;
        break;
      }
      if (data[j] == '\x1b') {
        // This ESC may be the first half of ST, so the sequence waits for the next chunk.
        if (j + 1 == data.size()) {
          unfinished = true;
          break;
        }
        end = j;
        termLen = data[j + 1] == '\\' ? 2 : 0;
        break;
      }
    }
    if (end == std::string::npos || unfinished) {
      // Bounds memory when no terminator comes: past CarryMax the start is dropped, and later
      // bytes of that sequence are scanned as plain output.
      if (data.size() - esc <= CarryMax) carry_ = data.substr(esc);
      break;
    }
    std::string text = data.substr(body, end - body);
    if (Sys::IsValidUtf8(text) && text.compare(0, std::char_traits<char>::length(MarkPrefix), MarkPrefix) == 0) {
      std::string rest = text.substr(std::char_traits<char>::length(MarkPrefix));
      auto eq = rest.find('=');
      if (eq == std::string::npos) marks.push_back({rest, ""});
      else marks.push_back({rest.substr(0, eq), rest.substr(eq + 1)});
    }
    i = end + termLen;
    if (termLen == 0) i = end;  // the ESC that ended it starts the next sequence
  }
  if (!hiding_) return std::string(bytes, count);
  held_.append(bytes, count);
  auto at = held_.find(EndMarker);
  if (at == std::string::npos) return {};
  hiding_ = false;
  std::string after = held_.substr(at + std::char_traits<char>::length(EndMarker));
  held_.clear();
  // Goes back to the first column and erases the line, so what followed the marker does not land
  // behind text already shown there.
  return std::string("\r\x1b[2K") + after;
}

// Drops text held by an earlier hide. carry_ is left alone, so a mark cut at this point can still
// complete.
void ShellMarks::BeginHide() {
  std::lock_guard<std::mutex> lock(mu_);
  hiding_ = true;
  held_.clear();
}

// Ends hiding even if EndMarker never came, and hands back the held text so it is not lost. The
// result is empty when hiding is off.
std::string ShellMarks::TakeHidden() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  if (hiding_) out.swap(held_);
  hiding_ = false;
  return out;
}

bool ShellMarks::Supported(bool switchedOn, bool blocked, bool otherKind, std::string_view loginShell) {
  if (!switchedOn || blocked || otherKind) return false;
  std::string path = Trim(loginShell);
  if (path.empty()) return false;
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Login shells are often named with a leading dash, as in "-zsh". A name of dashes alone becomes
  // empty and matches neither shell.
  name.erase(0, name.find_first_not_of('-'));
  return name == ShellNames[0] || name == ShellNames[1];
}

}  // namespace Pylonar::Ssh
