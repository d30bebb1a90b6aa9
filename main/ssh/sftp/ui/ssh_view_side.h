// What the SFTP panel needs of the SSH session view beside which it sits. The SSH view is the
// panel's file host (IFileHost) and implements this too; a panel over any other file host
// has no header buttons and never follows a shell.
#pragma once

#include <string>

#include <boost/signals2/signal.hpp>

class QWidget;

namespace Pylonar::Sftp {

class SshViewSide {
 public:
  virtual ~SshViewSide() = default;
  // Raised on the UI thread when the shell marks show that the shell's folder changed.
  boost::signals2::signal<void()> ShellFolderChanged;
  // Opens the view's side-panel menu anchored at `anchor`.
  virtual void PanelMenu(QWidget* panel, QWidget* anchor) = 0;
  // Shows the SFTP panel, or hides it when it is the shown side panel.
  virtual void ToggleSftpPanel() = 0;
  virtual void FocusTerminal() = 0;
  // A command prefix that first changes to the terminal's current folder when the view
  // follows that folder, else the empty text.
  virtual std::string CwdPrefix() const { return ""; }
};

}  // namespace Pylonar::Sftp
