// What the commands panel, the monitor and the AI panel use of the SSH view they belong to.
#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace Pylonar::Ssh {

class AssistHost {
 public:
  virtual ~AssistHost() = default;
  // A command's output over its own channel of the session, or none (not connected, failed,
  // timed out). Called from worker threads.
  virtual std::optional<std::string> Run(const std::string& command, int seconds) = 0;
  // Hands the terminal's last lines (at most 400), or an empty text, to `done`; UI thread, at
  // once or later (the terminal page answers asynchronously).
  virtual void Transcript(std::function<void(std::string)> done) = 0;
  // Types text into the shell. UI thread.
  virtual void Type(const std::string& text) = 0;
  virtual std::string DisplayName() const = 0;
  // The saved host's identifier: the AI panel's stored history is per host.
  virtual std::string HostId() const = 0;
  // A file or folder on the server that the person picks in a dialog over `owner`, quoted for
  // the shell, or none when the dialog is closed otherwise. Modal; UI thread.
  virtual std::optional<std::string> PickRemotePath(QWidget* owner) = 0;
};

}  // namespace Pylonar::Ssh
