// The log-in of a transfer window's file host: the passwords it feeds the host (the saved
// one first, then asking the person, again after a refused log-in and at most LoginRetries
// times in a row), the host-key question and the pass phrase of the host's key. The file host
// asks on its connecting thread, which may outlive the window (an editor window shares the
// file host): what that thread uses is shared with it and ends the questions once the window
// closes. Made, told and read on the UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/ssh/sftp/file_host.h"

namespace Pylonar::Sftp {

class TransferLogin {
 public:
  static constexpr int LoginRetries = 5;
  static constexpr const char* LabelSeparator = " · ";

  using PasswordSource = FileHost::PasswordSource;
  // The password prompt: the entered text or nothing.
  using PromptFn = std::function<std::optional<QString>(const QString& title, const QString& label)>;

  // `passwords` answers for a saved password (empty: the host's own field).
  TransferLogin(const Hosts::Host& host, PasswordSource passwords);
  ~TransferLogin();
  TransferLogin(const TransferLogin&) = delete;
  TransferLogin& operator=(const TransferLogin&) = delete;

  // The file host of `window`, asking over it.
  std::shared_ptr<FileHost> MakeFiles(QWidget* window);
  // The passwords that file host is fed, asked on its connecting thread.
  PasswordSource Passwords(QWidget* window) const;

  // The connection's outcome: a connection resets the count; a refused log-in counts and is
  // true while another try is due.
  void Connected();
  bool Refused();
  // A new log-in (another user name) starts the count again.
  void Restart();
  // The window closes: questions asked from now on are answered with nothing.
  void Close();
  int Failed() const { return state_->failed.load(); }

  // The password prompt, replaceable for tests (empty: the kit's prompt over the window).
  PromptFn Prompt;

 private:
  // What the connecting thread shares with the window.
  struct State {
    std::atomic<int> failed{0};
    std::atomic<bool> closed{false};
    PromptFn* prompt = nullptr;  // read on the UI thread only, while the window is there
  };
  static std::optional<std::string> PasswordStep(const std::shared_ptr<State>& state, const PasswordSource& passwords,
                                                 const QPointer<QWidget>& window, const Hosts::Host& host);
  static std::optional<std::string> AskStep(const std::shared_ptr<State>& state, const QPointer<QWidget>& window,
                                            const Hosts::Host& host);

  Hosts::Host host_;
  PasswordSource passwords_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace Pylonar::Sftp
