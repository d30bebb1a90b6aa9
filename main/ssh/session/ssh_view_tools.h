// The shell tools of an SSH view: the server's operating system from its identification, the
// shell's folder (from the prompt, else through the shell's process), the shell integration
// (its probe, the injected script and the marks it reports), the running command, and the
// notify-when-done watch. The reading loop hands it the shell's output; any thread unless
// said otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "main/ssh/shell_state.h"
#include "platform/clock.h"

class QWidget;

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::Ssh {

class SshView;
class TermOutput;
struct SshAttempt;

class SshViewTools {
 public:
  // What the tools need of their view beyond the view's own interface.
  struct Parts {
    // The view's host: the server's identification corrects its system.
    Hosts::Host& host;
    // False once the view has gone (the calls the tools post to the UI thread check it).
    std::shared_ptr<std::atomic<bool>> alive;
    // Where the shell's output is shown, and a call posted to it after the output gathered so far.
    std::function<std::shared_ptr<TermOutput>()> output;
    std::function<void(std::function<void(TermOutput&)>)> out;
    // The page's title, and whether the view has closed.
    std::function<std::string()> pageTitle;
    std::function<bool()> closed;
    // The program's toast when a watched command ends (title, text, click); none: the notice only.
    std::function<void(const std::string&, const std::string&, std::function<void()>)> doneToast;
  };
  SshViewTools(SshView& view, Parts parts);
  ~SshViewTools();
  SshViewTools(const SshViewTools&) = delete;
  SshViewTools& operator=(const SshViewTools&) = delete;

  // ---- what the view's connection reports ----
  void Identified(const std::string& identification);
  void Start(const std::shared_ptr<SshAttempt>& s);
  // The output to show of what the shell sent; `folderMoved` when the shell's folder changed.
  std::string Output(const std::shared_ptr<SshAttempt>& s, const std::string& got, bool& folderMoved);
  void Typed();
  void Teardown();

  // Shell integration states (SshView::IntegrationState).
  int Integration() const { return integration_.load(); }
  std::optional<std::string> LoginShell() const;
  // The entries of the latest list mark, the latest value mark, whether a command runs.
  std::vector<std::string> ListMark() const;
  std::optional<std::string> ValueMark() const;
  bool CommandRunning() const { return commandRunning_.load(); }
  // Raised on the UI thread when the shell integration reported new marks. A listener that
  // uses anything shorter-lived than the view holds a scoped connection.
  boost::signals2::signal<void()> MarksChanged;
  bool ServerRunsWindows() const { return serverWindows_.load(); }
  bool FollowUnsupported() const;
  // The shell's folder (it may run a command on the server: not on the UI thread).
  std::optional<std::string> CurrentFolder();
  std::string FolderFromTitle() const;
  std::string CwdPrefix() const;
  // What runs in the shell: none (nothing, or not known), an empty text (something whose
  // command line is not in view). Asks the page; `done` runs on the UI thread.
  void RunningCommand(std::function<void(std::optional<std::string>)> done);
  bool ConfirmClose(QWidget* owner, const std::string& command);
  // A transcript as the page gives it without the blank lines at its end.
  static std::string TrimTranscript(std::string text);
  // Notify when done (UI thread).
  bool NotifyWhenDoneOn() const { return doneTimer_ != nullptr; }
  void ToggleNotifyWhenDone();
  void CheckDone();
  void NotifyDone(const std::string& text);

 private:
  struct State;
  void Inject();
  void NotifyOff();

  SshView& v_;
  const Parts p_;
  std::unique_ptr<State> tools_;
  std::atomic<int> integration_;
  std::atomic<bool> commandRunning_{false}, serverWindows_{false};
  std::unique_ptr<Sys::Timer> doneTimer_;  // UI thread
};

}  // namespace Pylonar::Ssh
