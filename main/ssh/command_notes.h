// The notes that explain a command's output: the recognised failures a shell prints, and the
// commands that print nothing when all is well.
#pragma once

#include <optional>
#include <string>

namespace Pylonar::Ssh {

struct CommandNote {
  enum class NoteKind { NotFound, Denied, NoCrontab, NoSuchFile, NoSystemd, NotGitRepo, NoEntries };
  NoteKind Kind = NoteKind::NoEntries;
  std::string Detail;  // for NotFound: the missing name
};

class CommandNotes {
 public:
  virtual ~CommandNotes() = default;
  // The recognised failure of a command's output, or nothing.
  virtual std::optional<CommandNote> Classify(const std::string& output) const = 0;
  // Whether the command is one that prints nothing when all is well (a search, a filter).
  virtual bool QuietCommand(const std::string& command) const = 0;
};

// The classifier of what a POSIX shell and its common tools print on a server: the output's
// first line that is not blank names the failure (the rest is the failure's detail).
class ShellNotes final : public CommandNotes {
 public:
  std::optional<CommandNote> Classify(const std::string& output) const override;
  // A search or a comparison (grep and its kin, find, locate, pgrep, diff, cmp, which), also as
  // a later stage of a pipeline.
  bool QuietCommand(const std::string& command) const override;
};

}  // namespace Pylonar::Ssh
