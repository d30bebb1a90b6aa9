// The state of an SSH view's shell tools: the prompt tracker and mark reader of the reading
// loop, the shell integration's timers and probe, the folder found through the shell's process,
// and the notify-when-done watch. Private to the view's own files.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/ssh/session/ssh_view.h"
#include "main/ssh/shell_state.h"
#include "platform/clock.h"

namespace Pylonar::Ssh {

struct SshView::Tools {
  std::mutex mu;  // every field below
  ShellCwdTracker tracker;
  ShellMarks marks;
  std::optional<std::string> loginShell;
  bool probeDone = false;
  bool typed = false;
  int64_t readyAt = 0;
  // When the shell started by the steady clock of this PC: compared with the server's own
  // count of the shell's running time, it is real time even under a test clock.
  int64_t startedRealMs = 0;
  uint64_t generation = 0;  // one more for every shell that started
  std::weak_ptr<Session> session;
  std::unique_ptr<Sys::Timer> inject, timeout;
  std::vector<std::string> listMark;
  std::optional<std::string> valueMark;
  // The shell's process (0: not known) and the time of the last listing.
  int shellPid = 0;
  std::optional<int64_t> listedAt;
  // Notify when done: when it was armed, and whether a check is waiting for the page.
  int64_t armedAt = 0;
  bool checking = false;
};

}  // namespace Pylonar::Ssh
