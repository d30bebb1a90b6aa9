// The remote shell's state read from its output: the current folder and the prompt's user
// (PromptInfo, ShellCwdTracker), and the program's own mark sequences with the hiding of
// output the program typed itself (ShellMarks).
//
// Everything read here comes from the server's output and may be forged by any program that
// prints; it is advisory only, and whoever builds a command from it quotes it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Ssh {

class PromptInfo {
 public:
  enum class From { None = 0, Osc7 = 1, Title = 2, Prompt = 3 };
  struct Result {
    std::optional<std::string> Cwd;
    std::optional<std::string> User;
    From Source = From::None;
  };

  // Removed before lines are split (the same text ServerLocale and TmuxKeep remove).
  static constexpr const char* RemovedText = "\r";
  static constexpr const char* RootName = "root";
  static constexpr const char* RootHome = "/root";
  static constexpr const char* HomePrefix = "/home/";
  static constexpr const char* DefaultUser = "user";
  static constexpr const char* HomeSign = "~";
  // A prompt of the administrator: "[root@host ~]# " or a bare "#".
  static constexpr const char* RootPromptSign = "]# ";
  static constexpr const char* RootSign = "#";

  static Result Parse(std::string_view raw, std::string_view cleaned, const std::optional<std::string>& loginUser,
                      const std::optional<std::string>& home);
  static std::string CleanText(std::string_view text);
  static bool EndsWithPrompt(std::string_view cleaned);
  static std::string HomeFor(const std::optional<std::string>& user);
  static std::optional<std::string> ExpandHome(std::string_view folder, std::string_view home);
  static std::optional<std::string> PercentDecode(std::string_view text);
};

class ShellCwdTracker {
 public:
  static constexpr size_t TailMax = 512;
  static constexpr size_t ChunkMax = 4096;
  // Texts that mean the last line asks for a secret, not for a command.
  static const std::vector<std::string>& NotPromptTexts();

  std::string Tail;
  std::optional<std::string> LoginUser;
  std::optional<std::string> Home;
  std::optional<std::string> Cwd;
  std::optional<std::string> PromptUser;
  PromptInfo::From Source = PromptInfo::From::None;
  bool PromptSeen = false;

  // How far from the end of the output a prompt's own text may start.
  static constexpr size_t PromptEndBytes = 256;

  void Reset();
  // True when Cwd changed. The chunk is text (UTF-8); lengths count code points. The patterns
  // run only when the output holds a folder report or a title, or ends in a prompt mark.
  bool Feed(std::string_view chunk);
  // Whether `text` may hold a prompt or a folder report that its bytes from `fresh` on brought:
  // a report or title those bytes hold or finish, or an end in a prompt mark. A report that
  // earlier output held and finished was looked at when it came.
  static bool MayHoldPrompt(std::string_view text, size_t fresh = 0);
  static std::string LastLine(std::string_view text);
};

class ShellMarks {
 public:
  struct Mark {
    std::string Name;
    std::string Value;
  };
  // The OSC body of a mark: MarkPrefix, then "name" or "name=value".
  static constexpr const char* MarkPrefix = "pylonar;";
  static constexpr const char* EndMarker = "__PYLONAR_READY__";
  static constexpr size_t CarryMax = 4096;
  static constexpr const char* ShellNames[2] = {"bash", "zsh"};

  std::string Process(const char* bytes, size_t count, std::vector<Mark>& marks);
  void BeginHide();
  std::string TakeHidden();
  static bool Supported(bool switchedOn, bool blocked, bool otherKind, std::string_view loginShell);

 private:
  std::mutex mu_;
  std::string held_;
  std::string carry_;
  bool hiding_ = false;
};

}  // namespace Pylonar::Ssh
