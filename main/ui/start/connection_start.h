// Opening sessions from the main window. Connect decides, for one saved host, whether to
// connect at all (app lock, a missing source host, an existing tab, the host's identity check,
// a connection to this very PC, a missing RDP password) and then opens the view for the host's
// protocol and way in a new tab. Everything runs on the UI thread; the self-check, the way
// choice and the RDP probe run on pool threads and post their results back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/link/peer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/connect_way.h"
#include "main/sessions/session_kinds.h"

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

// The per-host identity check. This desktop has no face or fingerprint service the program
// could ask, so the program's check always answers undecided and the app PIN takes over.
class IdentityCheck {
 public:
  struct Answer {
    bool decided = false, positive = false;
  };
  virtual ~IdentityCheck() = default;
  virtual void Verify(QWidget* owner, const QString& reason, std::function<void(Answer)> done) = 0;
  // The program's check: undecided at once, and a log line saying why.
  static std::shared_ptr<IdentityCheck> Unavailable();
};

class ConnectionStart {
 public:
  static constexpr int NoticeMs = 4500;
  static constexpr int MaxMany = 16;
  static constexpr int64_t GroupMs = 120000;

  struct Neighbours {
    // Runs work on a pool thread (default: a detached thread).
    std::function<void(std::function<void()>)> background;
    // Whether the host is this PC (runs on a pool thread; default ThisPc).
    std::function<bool(const Hosts::Host&)> isSelf;
    // The account device that a saved host stands for (none while signed out).
    std::function<std::optional<Link::Peer>(const Hosts::Host&)> findDevice;
    // The probe of the way choice and of linked hosts without a device (pool thread).
    std::function<bool(const Hosts::Host&)> probe;
    // Wake-on-LAN: whether the host is known to be up, and sending the packet.
    std::function<std::optional<bool>(const Hosts::Host&)> reachable;
    std::function<void(const Hosts::Host&)> wake;
    // The account overlay covers the window; the saved-computers peek closes.
    std::function<bool()> overlayVisible;
    std::function<void()> closePeek;
    // Questions (default: the kit's dialogs with the main window as owner).
    std::function<std::optional<QString>(const QString& title, const QString& label)> prompt;
    std::function<bool(const QString& title, const QString& message, const QString& confirm)> ask;
    // What an RDP view asks of its tab: closing it wherever it is, leaving (or entering) full
    // screen, spanning all screens.
    std::function<void(MainWindow::Tab*)> closeTab, leaveFullScreen, spanAllScreens;
  };

  ConnectionStart(MainWindow* window, Hosts::Vault* vault, std::shared_ptr<SessionFactory> views,
                  std::shared_ptr<IdentityCheck> identity, Neighbours neighbours = {});

  void Connect(const Hosts::Host& host, std::optional<std::string> password = std::nullopt, bool selfChecked = false,
               bool allowSecondTab = false, bool verified = false);
  void VerifyThen(const Hosts::Host& host, std::function<void()> action);
  void OpenSession(const Hosts::Host& host, std::optional<std::string> password, const std::string& tabId);
  void OpenRdpWith(const Hosts::Host& host, std::optional<std::string> password, const std::string& tabId,
                   std::optional<Link::Peer> device);
  void WireRdpRequests(const std::string& tabId, const Hosts::Host& host, std::optional<std::string> password);
  void ConnectMany(const std::vector<Hosts::Host>& hosts);
  // Asks for an SSH host's password on the UI thread; callable from any thread.
  std::optional<std::string> AskSshPassword(const Hosts::Host& host, const std::function<bool()>& stopped = {});
  // The password provider of an SSH view of `session` (the given password for the session's
  // own host, else the stored one, else a prompt unless a key is set).
  SshPasswords SshPasswordsFor(const Hosts::Host& session, std::optional<std::string> given);
  void OpenVnc(const Hosts::Host& host, std::optional<std::string> password, const std::string& tabId);

  // The copy of the source host that a referring host connects with; none when the source
  // is missing.
  static std::optional<Hosts::Host> ResolveSource(const Hosts::Host& host, const Hosts::Vault* vault);

  // Multi-connect grouping (the split view gathers tabs of these hosts until the deadline).
  const std::set<std::string>& GroupIds() const { return groupIds_; }
  int64_t GroupDeadline() const { return groupDeadline_; }
  // The hosts whose self-check or identity check runs now.
  const std::set<std::string>& SelfCheckIds() const { return selfCheckIds_; }
  const std::set<std::string>& VerifyingIds() const { return verifyingIds_; }

  // Raised with each tab this start opened (tests, the toolbar).
  boost::signals2::signal<void(MainWindow::Tab*)> TabOpened;

 private:
  void SelfCheck(const Hosts::Host& host, std::optional<std::string> password, bool allowSecondTab, bool verified);
  void PinFallback(const Hosts::Host& host, std::function<void()> action);
  MainWindow::Tab* AddView(std::unique_ptr<ISessionView> view, const std::string& tabId, const Hosts::Host& host);
  void ReplaceRdp(const std::string& tabId, std::unique_ptr<ISessionView> view, const Hosts::Host& host,
                  std::optional<std::string> password);
  void Post(std::function<void()> action);
  void Notify(const QString& text, const QString& glyph = {});

  QPointer<MainWindow> w_;
  Hosts::Vault* vault_;
  std::shared_ptr<SessionFactory> views_;
  std::shared_ptr<IdentityCheck> identity_;
  Neighbours neighbours_;
  std::set<std::string> selfCheckIds_, verifyingIds_, groupIds_;
  int64_t groupDeadline_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
