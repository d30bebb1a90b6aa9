// The connection part of an SSH view: one attempt at a time on a worker thread of its own
// (directly or through a jump host), the log-in with the host's key, its password and
// keyboard-interactive answers, the host-key check, the shell, the reading loop, and the
// automatic reconnection after 3, 5, 10, 20 and then every 30 seconds for at most 30 minutes.
// It knows nothing of the page or the panels: what the view shows of it arrives through the
// events it is given. The events are called on the attempt's worker thread; the reconnection
// timer runs on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/hosts/host.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/server_shell.h"
#include "main/ssh/session/ssh_view_session.h"
#include "main/sessions/session_kinds.h"
#include "platform/clock.h"

namespace Pylonar::Sftp {
class SftpClient;
}

namespace Pylonar::Ssh {

class SshClient;

class SshLink {
 public:
  using EndKind = SshView::EndKind;

  // Where the link finds its routes and hosts, and how it asks the person.
  struct Ways {
    Sftp::FileHost::RouteResolver routes;
    std::function<std::optional<Hosts::Host>(const std::string& id)> findHost;
    KnownHosts::Asker ask;
    UI::SshPasswords passwords;
    SshView::KeyPhrase phrase;
    // The view's session id: the name of the tmux session a new shell is kept in ends with it.
    std::string sessionId;
  };
  // What the view hears of the connection (worker thread unless said otherwise).
  struct Events {
    // The state changed (ISessionView's Connecting, Connected, Ended); any thread.
    std::function<void(int state)> state;
    // A status line for the terminal.
    std::function<void(const std::string& text, bool error)> line;
    // The connecting card's step (0 reaching the server, 1 securing and logging in, 2 the shell).
    std::function<void(int step)> step;
    // The server's identification text, once known.
    std::function<void(const std::string& identification)> identified;
    // The shell of the attempt is open: its tools and forwards may start.
    std::function<void(const std::shared_ptr<SshAttempt>& s)> up;
    // Output of the shell.
    std::function<void(const std::shared_ptr<SshAttempt>& s, const std::string& got)> output;
    // The attempt ends: what it started over the connection stops now.
    std::function<void(const std::shared_ptr<SshAttempt>& s)> down;
    // The current attempt is being torn down (on the caller's thread).
    std::function<void()> tearing;
  };

  // `alive` is the view's: posted jobs of a view that has gone do nothing.
  SshLink(const Hosts::Host& host, Ways ways, Events events, std::shared_ptr<std::atomic<bool>> alive);
  // Joins the worker threads.
  ~SshLink();
  SshLink(const SshLink&) = delete;
  SshLink& operator=(const SshLink&) = delete;

  // What the end of a reading loop means (see the .cpp).
  static EndKind ClassifyEnd(bool clientError, bool loopThrew, bool stillConnected);
  static std::string EndText(EndKind kind);
  // The delay before automatic attempt `attempt` (0 = the first).
  static int ReconnectDelaySec(int attempt);
  // The terminal modes of a session of the given character set.
  static TermModes ModesFor(bool utf8);

  // Starts a new attempt on its own worker.
  void Start();
  // Runs work on a worker thread joined with the others; false once closed.
  bool Spawn(std::function<void()> work);
  // No more attempts or workers: stops the reconnection and tears the attempt down.
  void Close();
  void Join();
  void StopAutoReconnect();
  // The tab closes: its kept tmux session is let go and, while connected, handed on on the
  // server for the next tab to take over.
  void EndTmux();
  // The tmux session the shell is kept in (none without tmux).
  std::optional<std::string> TmuxSession() const;
  void Teardown();
  void SetState(int state);

  // Writes text into the shell while connected; the number of bytes written.
  size_t Send(const std::string& text);
  void Resize(int cols, int rows);
  // A new SFTP client of the connected endpoint with the log-in that worked; throws
  // Sftp::FileHostError when not connected or when the host key is refused.
  std::unique_ptr<Sftp::SftpClient> OpenSftp();

  std::shared_ptr<SshAttempt> Current() const;
  int State() const { return state_.load(); }
  bool AutoAttempt() const { return autoAttempt_.load(); }
  bool ReconnectPending() const;
  int Attempts() const { return attempt_.load(); }
  std::optional<EndKind> LastEnd() const;
  std::string LastError() const;
  std::string AuthMethodUsed() const;
  int64_t BytesIn() const { return bytesIn_.load(); }
  int64_t BytesOut() const { return bytesOut_.load(); }
  int64_t LastData() const { return lastData_.load(); }
  int Cols() const { return cols_.load(); }
  int Rows() const { return rows_.load(); }

 private:
  void Attempt(std::shared_ptr<SshAttempt> s);
  void ReadLoop(const std::shared_ptr<SshAttempt>& s);
  LoginMethods MakeMethods(const Hosts::Host& host, const std::shared_ptr<SshAttempt>& s);
  // The pass phrase that opens the host's encrypted key: the one given earlier in this view,
  // else asked (again after a wrong one); none after too many wrong ones. Throws Cancelled.
  std::optional<std::string> KeyPhrase(const Hosts::Host& host, const std::string& key, const std::shared_ptr<SshAttempt>& s);
  std::unique_ptr<SshClient> Login(const Hosts::Host& host, const std::string& address, int port,
                                   const std::string& identity, const std::optional<std::string>& older,
                                   const std::shared_ptr<SshAttempt>& s, bool target);
  // Tries the methods in order: the name of the one that worked, none when every one was
  // refused; throws when the connection broke.
  // The tmux session the shell starts in: none when tmux is off, the session is not UTF-8, the
  // server runs Windows or has no tmux (then a status line says so).
  std::optional<TmuxKeep::Choice> TmuxChoice(SshClient& client, const std::string& identification, bool utf8);
  static std::optional<std::string> Authenticate(SshClient& client, const LoginMethods& m);
  void Failed(const std::shared_ptr<SshAttempt>& s, std::exception_ptr error);
  void OnEnded(EndKind kind);
  void ScheduleReconnect();
  void Line(const std::string& text, bool error = false) { events_.line(text, error); }
  // Runs on the UI thread while the view lives.
  void OnUi(std::function<void()> job);

  const Hosts::Host& host_;
  Ways ways_;
  Events events_;
  std::shared_ptr<std::atomic<bool>> alive_;

  std::atomic<int> state_{UI::ISessionView::Connecting};
  std::atomic<int> cols_;
  std::atomic<int> rows_;
  std::atomic<int64_t> bytesIn_{0}, bytesOut_{0}, lastData_{0};
  std::atomic<bool> autoAttempt_{false};
  std::atomic<int> attempt_{0};
  int64_t reconnectStart_ = 0;  // UI thread

  mutable std::mutex mu_;  // the fields below
  bool closed_ = false;
  std::shared_ptr<SshAttempt> session_;
  std::vector<std::thread> workers_;
  std::unique_ptr<Sys::Timer> reconnect_;
  uint64_t reconnectToken_ = 0;
  std::optional<EndKind> lastEnd_;
  std::string lastError_;
  std::string authUsed_;
  std::map<std::string, std::string> passwordCache_;
  std::map<std::string, std::string> phraseCache_;  // host id -> the pass phrase of its key; memory only
  std::vector<std::string> refusedKeys_;
  std::optional<std::string> tmuxName_;  // the tab's kept tmux session
};

}  // namespace Pylonar::Ssh
