// What the commands panel, the monitor and the AI panel use of the SSH view they belong to.
#pragma once

#include <optional>
#include <string>

namespace Pylonar::Ssh {

class AssistHost {
 public:
  virtual ~AssistHost() = default;
  // A command's output over its own channel of the session, or none (not connected, failed,
  // timed out). Called from worker threads.
  virtual std::optional<std::string> Run(const std::string& command, int seconds) = 0;
  // The terminal's last lines (at most 400), or an empty text. UI thread.
  virtual std::string Transcript() = 0;
  // Types text into the shell. UI thread.
  virtual void Type(const std::string& text) = 0;
  virtual std::string DisplayName() const = 0;
};

}  // namespace Pylonar::Ssh
