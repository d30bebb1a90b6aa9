// One SSH session tab: the terminal page on the left, the connection behind it. The view
// connects once the page says it is ready (directly or through a jump host), logs in with the
// host's key, its password and keyboard-interactive answers, checks the host key, opens the
// shell and pumps its output to the page; typing comes back from the page. When the session
// ends the view prints why in the terminal and, with automatic reconnection on, tries again
// after 3, 5, 10, 20 and then every 30 seconds for at most 30 minutes. Its parts do the jobs:
// the connection (SshLink), the terminal page (SshViewPage), the connecting card (SshViewCard),
// what reaches the terminal (TermFeed), the shell tools, the side panels, the forwards and the connection information.
//
// Threads: every connection attempt and its reading loop run on a worker thread of their own;
// the page, the controls and the events are touched on the UI thread only (the worker posts).
// Status lines, output and page clears reach the page in the order they were made.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <nlohmann/json.hpp>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/hosts/port_forward.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ssh_ping.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/ssh_view_card.h"
#include "main/ssh/session/ssh_view_page.h"
#include "main/ssh/session/ssh_forwards.h"
#include "main/ssh/session/ssh_view_panels.h"
#include "main/ssh/session/ssh_view_tools.h"
#include "main/ssh/session/term_feed.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/ui/term_page_messages.h"
#include "main/ssh/ui/term_look.h"
#include "main/sessions/session_kinds.h"
#include "platform/clock.h"

namespace Pylonar::UI {
class ConnectCard;
}
namespace Pylonar::Sftp {
class SideColumn;
}

namespace Pylonar::Ssh {

class TermPage;
class PanelWindow;
class SshLink;
class SessionForwards;
class SshViewInfo;
struct SshAttempt;

class SshView : public QWidget, public UI::ISessionView, public UI::SshControls {
 public:
  enum class EndKind { Network = 0, ServerClosed = 1, ShellEnded = 2 };

  // Settings of the view (each host option of the same meaning comes first).
  static constexpr const char* AutoReconnectKey = "sshAutoReconnect";
  static constexpr const char* KeepAliveKey = "sshKeepAlive";
  static constexpr const char* TermTypeKey = "sshTermType";
  static constexpr const char* CharsetKey = "sshCharset";
  static constexpr const char* SendLocaleKey = "sshSendLocale";
  // Pasting several lines asks first (default on); read at each paste.
  static constexpr const char* PasteConfirmKey = "sshPasteConfirm";
  // Keeping the shell in a tmux session on the server: the setting and the host's own option.
  static constexpr const char* TmuxKey = "sshTmuxKeep";
  static constexpr const char* TmuxOption = TmuxKeep::HostOption;
  static constexpr const char* DefaultTermType = "xterm-256color";
  static constexpr int DefaultKeepAliveSec = 30;

  static constexpr int ReconnectDelaysSec[5] = {3, 5, 10, 20, 30};
  static constexpr int64_t ReconnectLimitMs = 1800000;
  static constexpr size_t ReadBufferSize = 65536;
  static constexpr int ReadWaitMs = 10;
  static constexpr size_t TrackedTail = 4096;
  // The one variable the shell always gets.
  static constexpr const char* ProgramVariable = "PYLONAR_TERMINAL";

  // What the view is given besides its host and password source. Unset members take the
  // program's own: direct routes, the vault's hosts, the page, the asking host-key check of
  // the UI thread.
  // The pass phrase of a host's encrypted private key, asked from the connection thread;
  // `again`: the last phrase given did not open the key. None: cancelled, or `stopped` said the
  // view is closing.
  using KeyPhrase =
      std::function<std::optional<std::string>(const Hosts::Host& host, bool again, const std::function<bool()>& stopped)>;
  // How often a wrong pass phrase is asked again before the key is left out of the log-in.
  static constexpr int PhraseTries = 5;

  struct Neighbours {
    Sftp::FileHost::RouteResolver routes;
    // Where the SFTP panel's files open.
    Sftp::PanelActions::Openers files;
    // None: the view asks in a dialog of its own.
    KeyPhrase phrase;
    std::function<std::optional<Hosts::Host>(const std::string& id)> findHost;
    KnownHosts::Asker ask;
    std::shared_ptr<TermOutput> output;
    // The saved forward rules (none: the session has hand-added forwards only).
    std::function<Hosts::ForwardStore*()> forwards;
    // The dialogs behind the session's tools: the snippets menu, the forward dialog and the
    // forwards chip of the tool row (none: the tool offers nothing).
    std::function<void(SshView& view, QMenu& menu)> snippets;
    std::function<void(SshView& view, QWidget* owner)> forwardDialog;
    std::function<QWidget*(SshView& view, QWidget* owner)> forwardChip;
    // The terminal look dialog of the tool row (none: the tool opens nothing).
    std::function<void(SshView& view, QWidget* owner)> termSettings;
    // Runs one of the program's commands by id: a program shortcut pressed in the terminal
    // (none: the key does nothing).
    std::function<void(const std::string& id)> programCommand;
    // The tray toast of a finished command, whose click brings the view (none: no toast).
    std::function<void(const std::string& title, const std::string& text, std::function<void()> click)> doneToast;
    // The main window's place at the right of (or below) the session area while this view is
    // its current tab (none: the panels stay in the view), and the sizes those places take.
    std::function<QWidget*(const SshView& view, bool bottom)> mainPlace;
    std::function<void(const SshView& view, int rightWidth, int bottomHeight)> mainPlacesChanged;
    // The program's shortcuts the terminal hands back instead of typing them (a JSON array of
    // the page's key entries; none: every key is typed).
    std::function<nlohmann::json()> terminalKeys;
  };

  SshView(const Hosts::Host& host, UI::SshPasswords passwords, Neighbours neighbours = {}, QWidget* parent = nullptr);
  ~SshView() override;

  // ---- ISessionView ----
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override;
  void SetTitle(std::optional<std::string> title) override;
  std::string DisplayName() const override;
  int State() const override;
  QWidget* Widget() override { return this; }
  bool Has(std::string_view feature) const override;
  void Close() override;
  // Asks first while the shell runs a command (RunningCommand, ConfirmClose).
  void AskBeforeClose(QWidget* owner, std::function<void(bool)> go) override;

  // ---- SshControls ----
  void FillSnippetsMenu(QMenu& menu) override;
  bool CommandsShown() const override;  // the commands and AI panels: ssh_view_assist.cpp
  void ToggleCommands() override;
  bool FilesShown() const override;
  void ToggleFiles() override { ToggleSftpPanel(); }
  bool AiShown() const override;
  void ToggleAi() override;
  void ShowForwards(QWidget* owner) override;
  QWidget* ForwardChip(QWidget* owner) override;
  bool DoneWatchOn() const override { return tools_->NotifyWhenDoneOn(); }
  void ToggleDoneWatch() override { tools_->ToggleNotifyWhenDone(); }
  void RunPageScript() override {}
  void Refresh() override;
  void ShowTermSettings(QWidget* owner) override;
  void ShowInfo(QWidget* owner) override;

  // The view as the file host of file windows: SFTP and commands over connections of the
  // session's address, port and log-in (ISessionView and IFileHost both name a Host()).
  Sftp::IFileHost& Files();
  // A new SFTP client of the connected endpoint; throws Sftp::FileHostError when not
  // connected or when the host key is refused.
  std::unique_ptr<Sftp::SftpClient> OpenSftp();
  // A command's output over its own channel of the session (its error output when the output
  // is empty), or none: not connected, failed, or out of time (then `timedOut` is set while
  // the connection is still up). Hosts other than Windows ones get ShellTools' prefix.
  std::optional<std::string> Run(const std::string& command, int seconds, bool* timedOut = nullptr);
  // Types text into the shell; the number of bytes written.
  size_t SendText(const std::string& text);
  // The terminal's last lines (at most 400, joined with line feeds, blank lines at the end left
  // out; SshViewTools::TrimTranscript), or an empty text without a ready page. The page answers
  // later: `done` runs on the UI thread (ssh_view_assist.cpp).
  void Transcript(std::function<void(std::string)> done);

  // The connecting card over the view while an attempt runs (ssh_view_card.h).
  SshViewCard& Card() { return *card_; }
  // What reaches the terminal, in the order it was made (term_feed.h).
  TermFeed& Feed() { return *feed_; }

  // ---- the SFTP side panel ----
  static constexpr const char* SftpWidthKey = "sshSftpPanelWidth";
  // Shows the SFTP panel beside the terminal (only while connected, unless it is shown), or
  // hides it when it is shown. The shown side panels are the panels part's (SftpSide,
  // CommandsSide, AiSide).
  void ToggleSftpPanel();
  // The shell's folder as its output reports it.
  std::optional<std::string> ShellFolder() const;
  static constexpr const char* CommandsWidthKey = "sshCommandsPanelWidth";

  // ---- the parts ----
  // Where the side panels go (ssh_view_panels.h).
  SshViewPanels& Panels() { return *panels_; }
  // The port forwards of the connection (session_forwards.h).
  SessionForwards& Forwards() { return *forwards_; }
  // The connection information (ssh_view_info.h).
  SshViewInfo& Info() { return *info_; }

  // Stops automatic reconnection, tears the session down, clears the page and connects again.
  void Reconnect();

  // ---- shell tools (ssh_view_tools.cpp) ----
  // Run over the current connection, usable from any thread for as long as the caller keeps
  // it, even after the view has gone (then it gives none).
  std::function<std::optional<std::string>(const std::string& command, int seconds)> CommandRunner();
  // Shell integration states.
  enum IntegrationState { Pending = 0, Injected = 1, Active = 2, Off = 3 };
  // The shell tools: the shell's folder, its integration and marks, the running command and
  // notify-when-done (ssh_view_tools.h).
  SshViewTools& Tools() { return *tools_; }
  const SshViewTools& Tools() const { return *tools_; }
  static constexpr const char* IntegrationKey = "sshShellIntegration";
  static constexpr const char* IntegrationOption = "shellIntegration";
  static constexpr const char* DoneToastKey = "sshDoneToast";
  static constexpr const char* DoneNoticeKind = "ssh-done";
  static constexpr const char* DoneNoticeAction = "open-session";

  // The connection (ssh_link.h): its state, reconnection, last end and error, log-in method,
  // tmux session and byte counts.
  SshLink& Link() { return *link_; }
  const SshLink& Link() const { return *link_; }
  // The terminal page and what it says, with the look the view sends it (ssh_view_page.h).
  SshViewPage& Terminal() { return *terminal_; }
  const SshViewPage& Terminal() const { return *terminal_; }

 private:
  using Session = SshAttempt;  // the clients, the shell and the stop flag of one attempt
  class FileSide;
  // The connection's events as the view shows them.
  void OnState(int state);
  void OnOutput(const std::shared_ptr<Session>& s, const std::string& got);
  void resizeEvent(QResizeEvent* event) override;

  Hosts::Host host_;
  UI::SshPasswords passwords_;
  Neighbours n_;
  std::unique_ptr<Sftp::SideColumn> side_;  // the SFTP panel, made on first use
  std::unique_ptr<SshViewPage> terminal_;
  std::unique_ptr<SshViewCard> card_;
  std::unique_ptr<TermFeed> feed_;
  std::unique_ptr<FileSide> files_;
  std::unique_ptr<SshViewPanels> panels_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::string sessionId_;
  std::optional<std::string> title_;
  bool closed_ = false;

  std::unique_ptr<SshLink> link_;  // the connection part
  std::unique_ptr<SessionForwards> forwards_;
  std::unique_ptr<SshViewInfo> info_;

  std::unique_ptr<SshViewTools> tools_;  // the shell tools
};

}  // namespace Pylonar::Ssh
