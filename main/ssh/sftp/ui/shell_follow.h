// The SFTP panel beside an SSH terminal follows the shell's folder: every few seconds while
// the panel shows, when the terminal says its folder changed, and at once (forced) when the
// panel shows or the following is switched on. One question is in flight at a time; the
// panel goes to the shell's folder when it differs from what the panel shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/signals2/connection.hpp>

#include "main/kit/ui_timer.h"

class QToolButton;

namespace Pylonar::Sftp {

class SftpPanel;
class SshViewSide;

class ShellFollow {
 public:
  static constexpr int64_t TickMs = 3000;

  // `button` switches the following on and off and shows which it is.
  ShellFollow(SftpPanel& panel, SshViewSide& side, QToolButton* button);
  ~ShellFollow();
  ShellFollow(const ShellFollow&) = delete;
  ShellFollow& operator=(const ShellFollow&) = delete;

  // Asks the shell now; `force` goes to its folder even when the shell did not move.
  void Now(bool force);
  void Toggle();
  void Tick();
  // The panel showed or went (the ticks run only while it shows).
  void Shown();
  void Hidden();

  bool On() const { return on_; }
  bool Busy() const { return busy_; }
  QToolButton* Button() const { return button_; }

 private:
  void Paint();

  SftpPanel& panel_;
  QToolButton* button_;
  bool on_ = true;
  bool busy_ = false;
  std::optional<std::string> last_;
  UI::UiTimer timer_;
  boost::signals2::scoped_connection changed_;
};

}  // namespace Pylonar::Sftp
