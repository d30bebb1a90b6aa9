// What the note cards use of the command notes that explain a command's output. Only the
// interface is declared here; the classifier comes with the command panel's own work.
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

}  // namespace Pylonar::Ssh
