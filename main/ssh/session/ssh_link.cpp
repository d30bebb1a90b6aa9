/*
 * Runs the connection of an SSH view. Start makes an attempt and a worker thread, on which Attempt
 * logs in (through a jump host if one is set), opens the shell, reads it until it ends and
 * releases the attempt's resources. mu_ guards what outlives an attempt, such as the caches, the
 * workers and the tmux name; the attempt's own mutex guards its shell and client. After a loss or
 * a failed retry, ScheduleReconnect sets a timer that tears down the old attempt and starts the
 * next on the UI thread.
 */
#include "main/ssh/session/ssh_link.h"

#include <algorithm>
#include <typeinfo>

#include <libssh/libssh.h>

#include "main/hosts/term_overrides.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/shell_state.h"
#include "main/ssh/ssh_keys.h"
#include "main/ssh/text_util.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;
using Sftp::FileHost;

namespace {

// A refused log-in of the target host.
class AuthFailure : public SshError {
 public:
  using SshError::SshError;
};
// The password source was cancelled and nothing else is there to try.
class Cancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The type name tells errors apart in the log when their texts are alike.
std::string Summary(const std::exception& e) { return std::string(typeid(e).name()) + ": " + e.what(); }

bool HasText(const std::string& s) { return !Text::Trim(s).empty(); }

// The class of an address in logs: this machine or a bare name, or anything else.
std::string AddressClass(const std::string& address) {
  static const char* local[] = {"127.0.0.1", "localhost", "::1", "0.0.0.0"};
  for (const char* l : local)
    if (Text::Lower(address) == l) return "local";
  return address.find('.') == std::string::npos ? "local" : "remote";
}

// Keyboard-interactive: only prompts that ask for the password (hidden input naming a password)
// get the stored password; a round with any other prompt (one-time codes, a new password)
// ends the method, so that the password never answers a question it was not given for.
void AuthPasswordPrompts(SshClient& client, const std::string& password) {
  client.Post([&](ssh_session s) {
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    // The cap of eight rounds keeps a server that goes on asking from holding the log-in forever.
    // A server may also send a round without prompts, which is simply answered with the next call.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
      int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; ++i) {
        // Starts as visible, so a prompt whose echo flag is not filled in is refused rather than
        // given the password.
        char echo = 1;
        const char* prompt = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
        std::string p = Text::Lower(prompt ? prompt : "");
        if (echo || p.find("password") == std::string::npos) throw SshError("keyboard-interactive asks for more than the password");
        ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str());
      }
      rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    if (rc != SSH_AUTH_SUCCESS) throw SshError("keyboard-interactive log-in not accepted");
    return 0;
  });
}

void WipeAll(std::map<std::string, std::string>& secrets) {
  // Clearing the map alone would free the memory with the secrets still in it.
  for (auto& [id, secret] : secrets) WipeText(secret);
  secrets.clear();
}

// The latency probe's transport: a cancel of a forward that was never asked for is a global
// request with want-reply that a server answers (with a failure) without any channel; the
// address never names a real forward, so no forward of the session is touched.
class ClientPing : public Sftp::PingTransport, public std::enable_shared_from_this<ClientPing> {
 public:
  static constexpr const char* ProbeAddress = "pylonar-probe.invalid";
  explicit ClientPing(SshClient& client) : client_(client) {}
  bool CanSend() const override { return true; }
  bool Send() override {
    // The job can run after the probe has been detached and dropped, so it holds a weak reference
    // and fires only if the object still exists.
    std::weak_ptr<ClientPing> self = weak_from_this();
    client_.PostDetached([self](ssh_session s) {
      int rc = ssh_channel_cancel_forward(s, ProbeAddress, 0);
      // SSH_AGAIN: no answer within the session's time-out (treated as lost).
      bool answered = rc == SSH_OK || (rc == SSH_ERROR && ssh_is_connected(s) && ssh_get_error_code(s) != SSH_FATAL);
      if (auto p = self.lock(); p && answered) p->Fire(rc == SSH_OK ? Answer::Success : Answer::Failure);
    });
    return true;
  }
  std::optional<int> Subscribe(Answer answer, Handler handler) override {
    std::lock_guard<std::mutex> g(mu_);
    handlers_[++next_] = {answer, std::move(handler)};
    return next_;
  }
  void Unsubscribe(Answer, int token) override {
    std::lock_guard<std::mutex> g(mu_);
    handlers_.erase(token);
  }

 private:
  // Handlers run with mu_ held, so a handler must not call Subscribe or Unsubscribe: the mutex is
  // not recursive.
  void Fire(Answer answer) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [token, h] : handlers_)
      if (h.first == answer) h.second();
  }
  SshClient& client_;
  std::mutex mu_;
  int next_ = 0;
  std::map<int, std::pair<Answer, Handler>> handlers_;
};

}  // namespace

// ---- rules ----

SshLink::EndKind SshLink::ClassifyEnd(bool clientError, bool loopThrew, bool stillConnected) {
  if (clientError || loopThrew) return EndKind::Network;
  return stillConnected ? EndKind::ShellEnded : EndKind::ServerClosed;
}

std::string SshLink::EndText(EndKind kind) {
  switch (kind) {
    case EndKind::Network: return Lang::Tr("네트워크 연결이 끊어졌습니다");
    case EndKind::ServerClosed: return Lang::Tr("서버가 연결을 닫았습니다");
    case EndKind::ShellEnded: return Lang::Tr("셸이 종료되었습니다");
  }
  return {};
}

// Counts from 0, and attempts past the fifth keep the last delay: attempt 7 is clamped to 4.
int SshLink::ReconnectDelaySec(int attempt) { return SshView::ReconnectDelaysSec[std::clamp(attempt, 0, 4)]; }

TermModes SshLink::ModesFor(bool utf8) {
  TermModes modes = {{53, 1}};  // ECHO
  // IUTF8 lets the server's terminal erase a whole multi-byte character on backspace, which would
  // be wrong for a session in another character set.
  if (utf8) modes.push_back({TermMode::Iutf8, 1});
  return modes;
}

SshLink::SshLink(const Hosts::Host& host, Ways ways, Events events, std::shared_ptr<std::atomic<bool>> alive)
    : host_(host),
      ways_(std::move(ways)),
      events_(std::move(events)),
      alive_(std::move(alive)),
      cols_(TermPageMessages::DefaultCols),
      rows_(TermPageMessages::DefaultRows) {}

// The workers are joined first because they use the caches wiped below. Join waits for a running
// attempt, so that attempt must have been told to stop beforehand, as Teardown does.
SshLink::~SshLink() {
  Join();
  std::lock_guard<std::mutex> g(mu_);
  WipeAll(passwordCache_);
  WipeAll(phraseCache_);
}

// Takes the threads out under the lock and joins them without it, since the workers lock mu_
// themselves. It must not run on a worker, which would be joining itself.
void SshLink::Join() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void SshLink::Close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    // Spawn and Start test this flag under the same lock under which they add a thread, so no
    // worker appears after Close has set it.
    closed_ = true;
  }
  StopAutoReconnect();
}

bool SshLink::Spawn(std::function<void()> work) {
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return false;
  workers_.emplace_back(std::move(work));
  return true;
}

// The job usually captures this, so the view's flag is tested when the job runs, not when it is
// posted. Jobs that come too late are dropped.
void SshLink::OnUi(std::function<void()> job) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  UI::UiTimer::Post([alive, job = std::move(job)] {
    if (auto a = alive.lock(); a && a->load()) job();
  });
}

void SshLink::SetState(int state) {
  // Stored before the event, so a listener that asks for the state reads the new one. Worker
  // threads call this too.
  state_ = state;
  events_.state(state);
}

// Returns the bytes written after encoding, or 0 when nothing was sent. The count can differ from
// the length of the text: one Hangul syllable is three bytes in UTF-8 and two in EUC-KR. The
// attempt's lock is held over the write so that the end of the attempt cannot take the shell away
// meanwhile.
size_t SshLink::Send(const std::string& text) {
  auto s = Current();
  if (!s || s->stop || state_ != UI::ISessionView::Connected) return 0;
  std::lock_guard<std::mutex> g(s->mu);
  if (!s->shell) return 0;
  try {
    // Typed text is UTF-8; a session of another set gets it in that set.
    std::string bytes = s->codec ? s->codec->Encode(text) : text;
    s->shell->Write(bytes);
    bytesOut_ += static_cast<int64_t>(bytes.size());
    return bytes.size();
  } catch (const std::exception&) {
    return 0;
  }
}

void SshLink::Resize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return;
  // Kept even without an attempt, because the next shell is opened with this size.
  cols_ = cols;
  rows_ = rows;
  auto s = Current();
  if (!s) return;
  std::lock_guard<std::mutex> g(s->mu);
  try {
    if (s->shell && !s->stop) s->shell->Resize(cols, rows);
  } catch (const std::exception&) {
  }
}

// Replaces the current attempt without stopping it, so Teardown comes first if one is running. The
// thread holds its own reference to the attempt and does not depend on session_.
void SshLink::Start() {
  auto s = std::make_shared<SshAttempt>();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return;
  session_ = s;
  workers_.emplace_back([this, s] { Attempt(s); });
}

// Builds the list in the order it will be tried: key, password, keyboard-interactive. "None"
// stands in only when there is nothing else and a user name is set. A usable key with an empty
// password gives the key alone; an empty password without a key gives "none"; a cancelled question
// without a key ends the attempt.
LoginMethods SshLink::MakeMethods(const Hosts::Host& host, const std::shared_ptr<SshAttempt>& s) {
  LoginMethods m;
  std::string key = Text::Trim(host.PrivateKey);
  if (!key.empty()) {
    switch (SshKeys::Check(key)) {
      case SshKeys::Readable::Yes:
        m.list.push_back(FileHost::AuthMethod::Key);
        m.key = key;
        break;
      case SshKeys::Readable::NeedsPassphrase:
        if (auto phrase = KeyPhrase(host, key, s)) {
          m.list.push_back(FileHost::AuthMethod::Key);
          m.key = key;
          m.passphrase = std::move(phrase);
        }
        break;
      case SshKeys::Readable::No:
        Line(Lang::Tr("개인 키를 읽을 수 없습니다. 키가 손상되었거나 암호 문구가 필요합니다."), true);
        App::Log("SSH key not used: the key is not a private key this program can read");
        break;
    }
  }
  std::optional<std::string> password;
  bool refusedKey = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Answers are kept by host id, so a jump host and its target do not share a password.
    if (auto it = passwordCache_.find(host.Id); it != passwordCache_.end()) password = it->second;
    refusedKey = std::find(refusedKeys_.begin(), refusedKeys_.end(), host.Id) != refusedKeys_.end();
  }
  if (!password && ways_.passwords) {
    Hosts::Host asked = host.Clone();
    // The question is put for a copy without the key once that key has been refused, so the key no
    // longer counts as a way in.
    if (refusedKey) asked.PrivateKey.clear();
    password = ways_.passwords(asked, [s] { return s->stop.load(); });
    if (password) {
      std::lock_guard<std::mutex> g(mu_);
      // An empty answer is stored as well; Login reads it to see that the log-in rested on the
      // key.
      passwordCache_[host.Id] = *password;
    }
  }
  // No value means cancelled, an empty string means log in without a password; the two must stay
  // apart.
  if (!password && m.list.empty()) throw Cancelled("the password question was cancelled");
  if (password && !password->empty()) {
    m.list.push_back(FileHost::AuthMethod::Password);
    m.list.push_back(FileHost::AuthMethod::KeyboardInteractive);
    m.password = *password;
  }
  if (m.list.empty()) {
    if (host.User.empty()) throw Cancelled("no user name to log in with");
    m.list.push_back(FileHost::AuthMethod::None);
  }
  return m;
}

// Has three outcomes: a phrase, cached for later attempts; a cancelled question, which throws and
// ends the whole attempt; or no usable phrase, where the log-in goes on without the key.
std::optional<std::string> SshLink::KeyPhrase(const Hosts::Host& host, const std::string& key,
                                              const std::shared_ptr<SshAttempt>& s) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = phraseCache_.find(host.Id); it != phraseCache_.end()) return it->second;
  }
  FileHost::Phrase asked = FileHost::AskPhrase(ways_.phrase, host, key, [s] { return s->stop.load(); });
  if (asked.Cancelled) throw Cancelled("the pass phrase question was cancelled");
  if (asked.Text) {
    std::lock_guard<std::mutex> g(mu_);
    phraseCache_[host.Id] = *asked.Text;
    return asked.Text;
  }
  Line(Lang::Tr("개인 키의 암호 문구가 맞지 않아 키 없이 로그인합니다."), true);
  return std::nullopt;
}

// Returns the display name of the first method accepted, or nothing when the server refused them
// all. A refusal moves on to the next method while the connection stands; once it is gone the
// error is passed on, since nothing more can be tried on it.
std::optional<std::string> SshLink::Authenticate(SshClient& client, const LoginMethods& m) {
  for (auto method : m.list) {
    try {
      switch (method) {
        case FileHost::AuthMethod::Key: client.AuthKey(m.key, m.passphrase); return Lang::Tr("공개 키");
        case FileHost::AuthMethod::Password: client.AuthPassword(m.password); return Lang::Tr("암호");
        case FileHost::AuthMethod::KeyboardInteractive: AuthPasswordPrompts(client, m.password); return Lang::Tr("키보드 대화형");
        case FileHost::AuthMethod::None: Sftp::AuthNone(client); return std::string("none");
      }
    } catch (const SshError&) {
      if (!client.IsConnected()) throw;
    }
  }
  return std::nullopt;
}

// Used for the jump host and for the target. Only the target reports progress and records its
// methods, which OpenSftp reuses later.
std::unique_ptr<SshClient> SshLink::Login(const Hosts::Host& host, const std::string& address, int port,
                                          const std::string& identity, const std::optional<std::string>& older,
                                          const std::shared_ptr<SshAttempt>& s, bool target) {
  LoginMethods m = MakeMethods(host, s);
  int timeout = Hosts::TermOverrides(host).EffectiveConnectTimeout(Base::Prefs::GetInt(FileHost::ConnectTimeoutKey, FileHost::DefaultConnectTimeout));
  auto client = std::make_unique<SshClient>(SshClient::Options{address, port, host.User, timeout});
  // Attached before Connect, because the server's host key arrives while connecting.
  KnownHosts::Attach(*client, identity, ways_.ask, older);
  client->Connect();
  if (target) events_.step(1);
  if (auto used = Authenticate(*client, m)) {
    if (target) {
      std::lock_guard<std::mutex> g(mu_);
      authUsed_ = *used;
      s->methods = m;
    }
    return client;
  }
  // Every method was refused: the next attempt asks again, and a refused key is not offered
  // to the question a second time.
  std::lock_guard<std::mutex> g(mu_);
  // Read before the cache is cleared. An empty answer beside a stored key means the key was what
  // the log-in relied on, so its host is noted in refusedKeys_ and MakeMethods asks without it
  // next time.
  bool emptyAnswer = passwordCache_.count(host.Id) && passwordCache_[host.Id].empty();
  passwordCache_.clear();
  if (emptyAnswer && HasText(host.PrivateKey) &&
      std::find(refusedKeys_.begin(), refusedKeys_.end(), host.Id) == refusedKeys_.end())
    refusedKeys_.push_back(host.Id);
  throw AuthFailure(Lang::TrFormat("{0}: 서버가 로그인을 거부했습니다", host.Title()));
}

void SshLink::Attempt(std::shared_ptr<SshAttempt> s) {
  {
    std::lock_guard<std::mutex> g(mu_);
    lastError_.clear();
  }
  SetState(UI::ISessionView::Connecting);
  int64_t started = Sys::TickMs();
  Line(Lang::TrFormat("{0}에 연결하는 중...", host_.Endpoint()));
  try {
    FileHost::Route route = ways_.routes(host_);
    std::string address = route.Address;
    int port = route.Port;
    // A relay through a linked PC says which PC carries the session.
    if (route.ViaPeer && !route.StepText.empty()) Line(route.StepText);
    if (!host_.JumpHostId.empty()) {
      if (auto jumpHost = ways_.findHost(host_.JumpHostId)) {
        Line(Lang::TrFormat("점프 호스트 {0}을(를) 거쳐 연결합니다", jumpHost->Title()));
        FileHost::Route jr = ways_.routes(*jumpHost);
        bool sshJump = jumpHost->Protocol == Hosts::Protocol::SSH;
        // A jump host saved under another protocol has a port that is not its SSH port, so 22 is
        // used for it.
        int jumpPort = sshJump ? jr.Port : 22;
        std::string identity = sshJump ? jr.Label : KnownHosts::Identity(jr.Address, 22);
        std::optional<std::string> older;
        if (sshJump && jr.DirectText != jr.Label) older = jr.DirectText;
        s->jump = Login(*jumpHost, jr.Address, jumpPort, identity, older, s, false);
        s->jumpTitle = jumpHost->Title();
        s->jumpForward = std::make_unique<JumpForward>(*s->jump, address, port);
        // The target is now reached through the local listener, but its host key is still checked
        // under route.Label, not under the loopback address and a port that can change with each
        // attempt.
        address = "127.0.0.1";
        port = s->jumpForward->BoundPort();
      }
    }
    if (s->stop) return;
    std::optional<std::string> older;
    if (route.DirectText != route.Label) older = route.DirectText;
    auto client = Login(host_, address, port, route.Label, older, s, true);
    {
      std::lock_guard<std::mutex> g(s->mu);
      s->client = std::move(client);
      s->address = address;
      s->port = port;
      s->label = route.Label;
      s->direct = route.DirectText;
      s->viaPeer = route.ViaPeer;
      s->routeText = route.KindText;
      s->target = host_;
    }
    int keepAlive = Hosts::TermOverrides(host_).EffectiveKeepAlive(Base::Prefs::GetInt(SshView::KeepAliveKey, SshView::DefaultKeepAliveSec));
    App::Log("SSH connected: " + AddressClass(host_.Address) +
             ", keep-alive " + (keepAlive > 0 ? std::to_string(keepAlive) + " s" : std::string("off")));
    // The way that worked is kept for the saved host (not when a jump host carried it).
    if (route.Worked && !s->jump) OnUi(route.Worked);
    std::string ident = s->client->ServerIdentification();
    events_.identified(ident);
    s->client->Post([&](ssh_session ss) {
      // libssh may return null for a name it does not have, and a std::string cannot be built from
      // null.
      auto text = [](const char* c) { return std::string(c ? c : ""); };
      std::lock_guard<std::mutex> g(s->mu);
      s->ident = ident;
      s->kex = text(ssh_get_kex_algo(ss));
      s->cipherOut = text(ssh_get_cipher_out(ss));
      s->cipherIn = text(ssh_get_cipher_in(ss));
      s->macOut = text(ssh_get_hmac_out(ss));
      s->macIn = text(ssh_get_hmac_in(ss));
      ssh_key key = nullptr;
      if (ssh_get_server_publickey(ss, &key) == SSH_OK && key) {
        s->hostKey = text(ssh_key_type_to_char(ssh_key_type(key)));
        ssh_key_free(key);
      }
      return 0;
    });

    events_.step(2);
    if (host_.Os != Hosts::HostOs::WINDOWS) {
      // The home folder that "~" in prompts stands for.
      try {
        auto r = s->client->Run("printf %s \"$HOME\"", 5000);
        // Output that is not an absolute path is ignored, such as an error text or a banner. The
        // home folder is a convenience, so a failure here does not end the attempt.
        if (!r.TimedOut && r.ExitStatus == 0 && r.Output.rfind('/', 0) == 0) s->home = r.Output;
      } catch (const std::exception&) {
      }
    }
    std::string charsetId = Hosts::TermOverrides(host_).Choice(5).value_or(Base::Prefs::GetString(SshView::CharsetKey, "utf-8"));
    std::string encoding = TermCharsets::EncodingOf(charsetId);
    s->utf8 = Text::Lower(encoding) == "utf-8";
    if (!s->utf8) {
      s->codec = TermCodec::Open(encoding);
      if (!s->codec) s->utf8 = true;  // EncodingOf said the system has it; it does not after all
    }
    ServerShell::Env env;
    if (Base::Prefs::GetBool(SshView::SendLocaleKey, true))
      env = ServerLocale::Choose(Lang::Current() == Lang::SourceLanguage,
                                 s->utf8 ? std::string("UTF-8") : TermCharsets::Find(charsetId).LocaleName,
                                 ServerLocale::Query(*s->client));
    // Any earlier entry is removed first, so the variable occurs once and with this value.
    env.erase(std::remove_if(env.begin(), env.end(), [](const auto& p) { return p.first == SshView::ProgramVariable; }), env.end());
    env.emplace_back(SshView::ProgramVariable, "1");
    std::string term = Hosts::TermOverrides(host_).Choice(7).value_or(Base::Prefs::GetString(SshView::TermTypeKey, SshView::DefaultTermType));
    // Decided before the shell is opened, because the tmux command is run in place of the plain
    // shell.
    std::optional<TmuxKeep::Choice> tmux = TmuxChoice(*s->client, ident, s->utf8);
    std::optional<std::string> command;
    if (tmux) command = TmuxKeep::Command(tmux->Name, env, tmux->NewName);
    auto shell = ServerShell::Open(*s->client, term, cols_, rows_, ModesFor(s->utf8), SshView::ReadBufferSize, env, command);
    {
      std::lock_guard<std::mutex> g(s->mu);
      s->shell = std::move(shell);
    }
    if (tmux) {
      if (tmux->Reattach) Line(Lang::TrFormat("이전 tmux 세션 {0}에 다시 연결했습니다", tmux->Name));
      else if (tmux->Exists) Line(Lang::TrFormat("tmux 세션 {0}이(가) 서버에 남아 있어 이어서 엽니다", tmux->Name));
    }
    // A shell that was kept runs on where it was: the start-up text is for new shells only.
    if (std::string start = Hosts::TermOverrides(host_).StartText(); !start.empty() && !(tmux && tmux->Exists)) {
      try {
        s->shell->Write(start + "\r");
      } catch (const std::exception&) {
      }
    }
    s->connectedAt = Sys::TickMs();
    App::Log("SSH shell ready after " + std::to_string(s->connectedAt - started) + " ms: " + ident);
    SetState(UI::ISessionView::Connected);
    // The series of retries is over; a later loss begins a new one in OnEnded.
    StopAutoReconnect();
    autoAttempt_ = false;
    s->ping->Attach(std::make_shared<ClientPing>(*s->client));
    events_.up(s);
    if (s->stop) {
      // Torn down while the shell opened.
    } else {
      ReadLoop(s);
    }
  } catch (const Cancelled&) {
    SetState(UI::ISessionView::Ended);
    StopAutoReconnect();
    Line(Lang::Tr("연결을 취소했습니다."));
  } catch (...) {
    Failed(s, std::current_exception());
  }
  // The attempt's own resources go on its own thread.
  events_.down(s);
  // The probe is detached while the client it sends through still exists.
  s->ping->Detach();
  if (s->jumpForward) s->jumpForward->Stop();
  std::unique_ptr<ShellStream> shell;
  std::shared_ptr<SshClient> client;
  {
    // Moved out under the lock, so Send and Resize on other threads find no shell instead of one
    // being destroyed. The shell goes before the client whose session it uses, and the jump
    // connection goes last.
    std::lock_guard<std::mutex> g(s->mu);
    shell = std::move(s->shell);
    client = std::move(s->client);
  }
  shell.reset();
  if (client) client->Disconnect();
  client.reset();
  if (s->jump) s->jump->Disconnect();
  s->jump.reset();
}

// Picks the tmux session to run, or nothing for a plain shell, and keeps tmuxName_ in step with
// the claimed names. The host's own option outranks the general setting. tmux is used only with
// UTF-8 and not on servers whose identification contains the skipped text.
std::optional<TmuxKeep::Choice> SshLink::TmuxChoice(SshClient& client, const std::string& identification, bool utf8) {
  bool wanted = host_.GetOptionBool(SshView::TmuxOption).value_or(Base::Prefs::GetBool(SshView::TmuxKey, false));
  std::optional<std::string> kept;
  {
    std::lock_guard<std::mutex> g(mu_);
    kept = tmuxName_;
  }
  std::optional<TmuxKeep::Choice> choice;
  if (wanted && utf8 && Text::Lower(identification).find(ServerLocale::SkipIdentification) == std::string::npos) {
    std::optional<TmuxKeep::Probed> probed;
    try {
      auto r = client.Run(TmuxKeep::ProbeCommand, TmuxKeep::ProbeTimeoutMs);
      // A probe that timed out or threw leaves probed empty, which leads to the plain shell and a
      // line saying so.
      if (!r.TimedOut) probed = TmuxKeep::Parse(r.Output);
    } catch (const std::exception& e) {
      App::Log(std::string("SSH tmux probe failed: ") + e.what());
    }
    if (probed) choice = TmuxKeep::Claim(*probed, kept, std::string(TmuxKeep::SessionPrefix) + ways_.sessionId);
    else Line(Lang::Tr("서버에서 tmux를 쓸 수 없어 보통 셸을 엽니다."));
  }
  std::lock_guard<std::mutex> g(mu_);
  if (choice) {
    // If session "a" is taken over as "b", the link holds "b" from now on and gives "a" back.
    tmuxName_ = choice->NewName.value_or(choice->Name);
    // A session picked and then renamed is held under its new name only.
    if (choice->NewName && *choice->NewName != choice->Name) TmuxKeep::Release(choice->Name);
  } else if (kept) {
    // An earlier attempt held a session but this one uses none, so the claim is given up.
    TmuxKeep::Release(*kept);
    tmuxName_.reset();
  }
  return choice;
}

// Gives the name back in any case, but runs the end command only while connected. The client is
// copied under the lock and used without it, so a slow server does not block Send, and the copy
// keeps the client alive meanwhile.
void SshLink::EndTmux() {
  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> g(mu_);
    name = std::move(tmuxName_);
    // Moving from an optional leaves it engaged, so it has to be reset for the name to count as
    // gone.
    tmuxName_.reset();
  }
  if (!name) return;
  TmuxKeep::Release(*name);
  auto s = Current();
  std::shared_ptr<SshClient> client;
  if (s && state_ == UI::ISessionView::Connected) {
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client;
  }
  if (!client) return;
  try {
    client->Run(TmuxKeep::EndCommand(*name), TmuxKeep::EndTimeoutMs);
  } catch (const std::exception& e) {
    App::Log(std::string("SSH tmux session not handed on: ") + e.what());
  }
}

std::optional<std::string> SshLink::TmuxSession() const {
  std::lock_guard<std::mutex> g(mu_);
  return tmuxName_;
}

// Reads until the shell closes, the connection goes or the attempt is stopped, then works out
// which kind of end it was. The bounded wait in Read is what lets the loop notice the stop flag
// while the shell is silent.
void SshLink::ReadLoop(const std::shared_ptr<SshAttempt>& s) {
  std::string detail;
  bool threw = false;
  int keepAlive = Hosts::TermOverrides(host_).EffectiveKeepAlive(Base::Prefs::GetInt(SshView::KeepAliveKey, SshView::DefaultKeepAliveSec));
  int64_t lastAlive = Sys::TickMs();
  try {
    while (!s->stop) {
      std::string got = s->shell->Read(SshView::ReadBufferSize, SshView::ReadWaitMs);
      if (!got.empty()) {
        bytesIn_ += static_cast<int64_t>(got.size());
        lastData_ = Sys::TickMs();
        events_.output(s, got);
        // Data is taken before the state is looked at, so output sent just before the shell closed
        // still reaches the terminal. It also skips the keep-alive, which is not needed while data
        // flows.
        continue;
      }
      if (!s->shell->IsOpen()) {
        s->shellClosed = true;
        detail = "shell closed";
        break;
      }
      if (!s->client->IsConnected()) {
        detail = "connection gone";
        break;
      }
      // Measured from the last keep-alive, not from the last data. With a setting of 30, a quiet
      // read sends one once 30000 ms have passed; 0 turns it off.
      if (keepAlive > 0 && Sys::TickMs() - lastAlive >= keepAlive * 1000LL) {
        lastAlive = Sys::TickMs();
        s->client->Post([](ssh_session ss) { return ssh_send_ignore(ss, ""); });
      }
    }
  } catch (const std::exception& e) {
    threw = true;
    detail = Summary(e);
    std::lock_guard<std::mutex> g(s->mu);
    s->clientError = e.what();
  }
  // A stop was asked for, so the end is logged but neither shown nor followed by a reconnection.
  if (s->stop) {
    App::Log("SSH session torn down: " + host_.Title());
    return;
  }
  // A closed channel is followed by the server's disconnect when the server ended the whole
  // connection; look once more so that the two are told apart.
  // A server that ends the connection says so (SSH_MSG_DISCONNECT); a connection that breaks
  // without it (a killed server, a lost network) is a network loss.
  bool connected = false, lost = false;
  if (!threw) {
    std::string error;
    connected = s->client->Post([&error](ssh_session ss) {
      ssh_blocking_flush(ss, 200);  // reads what the server sent after the channel's close
      if (ssh_get_error_code(ss) == SSH_FATAL) error = ssh_get_error(ss);
      return ssh_is_connected(ss) != 0 && ssh_get_status(ss) == 0;
    });
    if (!connected && !error.empty() && error.find("DISCONNECT") == std::string::npos) {
      lost = true;
      detail += ", " + error;
    }
  }
  // Still connected gives ShellEnded; not connected with DISCONNECT in the error gives
  // ServerClosed; not connected with some other error sets lost and gives Network.
  EndKind kind = ClassifyEnd(lost, threw, connected);
  App::Log("SSH session ended (" + detail + "), " + std::to_string((Sys::TickMs() - s->connectedAt) / 60000) +
           " min, " + std::to_string(bytesIn_.load()) + " B in, " + std::to_string(bytesOut_.load()) + " B out, kind " +
           std::to_string(static_cast<int>(kind)));
  {
    std::lock_guard<std::mutex> g(mu_);
    lastEnd_ = kind;
  }
  SetState(UI::ISessionView::Ended);
  OnEnded(kind);
}

// Rethrows the error to sort it by type. AuthFailure is caught first because it is also a
// std::exception. A refused log-in and a refused host key both stop the retries, since trying
// again unattended would meet the same refusal.
void SshLink::Failed(const std::shared_ptr<SshAttempt>& s, std::exception_ptr error) {
  std::string text, log;
  bool stopAuto = false;
  try {
    std::rethrow_exception(error);
  } catch (const AuthFailure& e) {
    log = Summary(e);
    text = Lang::Tr("인증에 실패했습니다. 사용자 이름과 암호 또는 키를 확인하세요.");
    stopAuto = true;
  } catch (const std::exception& e) {
    log = Summary(e);
    // A client whose Connect failed inside Login was not stored in the attempt, so the error text
    // is searched as well.
    bool refused = (s->client && KnownHosts::WasRejected(s->client.get())) || (s->jump && KnownHosts::WasRejected(s->jump.get()));
    if (refused || std::string(e.what()).find("host key") != std::string::npos) {
      text = KnownHosts::RejectedText();
      stopAuto = true;
    } else {
      text = Lang::TrFormat("{0}:{1}에 연결하지 못했습니다: {2}", host_.Address,
                            host_.Protocol == Hosts::Protocol::SSH ? host_.ConnectPort() : 22, e.what());
    }
  }
  if (s->stop) return;
  App::Log("SSH attempt failed: " + log);
  {
    std::lock_guard<std::mutex> g(mu_);
    lastError_ = text;
  }
  SetState(UI::ISessionView::Ended);
  Line(Lang::TrFormat("연결 실패: {0}", text), true);
  // Retries go on only if a series is already running; a first connection that fails is not
  // repeated by itself.
  bool pending = ReconnectPending() || autoAttempt_;
  if (!pending) return;
  if (stopAuto) {
    StopAutoReconnect();
    return;
  }
  OnUi([this] { ScheduleReconnect(); });
}

// A shell that ended by itself is not reconnected; the other two kinds are, if the setting is on.
// The series is set up on the UI thread: the count and the time limit start afresh, and the new
// token makes older timers void.
void SshLink::OnEnded(EndKind kind) {
  std::string what = EndText(kind);
  if (kind != EndKind::ShellEnded && Base::Prefs::GetBool(SshView::AutoReconnectKey, false)) {
    Line(Lang::TrFormat("{0}. 다시 연결합니다.", what), true);
    OnUi([this] {
      attempt_ = 0;
      reconnectStart_ = Sys::TickMs();
      {
        std::lock_guard<std::mutex> g(mu_);
        ++reconnectToken_;
      }
      autoAttempt_ = true;
      ScheduleReconnect();
    });
  } else {
    Line(what + ".", true);
  }
}

void SshLink::ScheduleReconnect() {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (closed_) return;
  }
  if (!autoAttempt_) return;
  // The limit counts from the loss that began the series, not from the last attempt.
  if (Sys::TickMs() - reconnectStart_ > SshView::ReconnectLimitMs) {
    StopAutoReconnect();
    Line(Lang::Tr("30분 동안 다시 연결하지 못해 멈췄습니다."), true);
    App::Log("SSH reconnection stopped after " + std::to_string(attempt_.load()) + " attempts");
    return;
  }
  // The delay is taken before the count goes up: the first call uses delay 0 of the table and
  // announces attempt 1.
  int delay = ReconnectDelaySec(attempt_);
  int n = ++attempt_;
  Line(Lang::TrFormat("{0}초 뒤에 다시 연결합니다 ({1}번째 시도)", delay, n));
  App::Log("SSH reconnect attempt " + std::to_string(n) + " in " + std::to_string(delay) + " s");
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  std::lock_guard<std::mutex> g(mu_);
  uint64_t token = reconnectToken_;
  reconnect_ = Sys::GetClock().Schedule(delay * 1000LL, 0, [this, alive, token] {
    // The timer only hands over to the UI thread. Flag and token are tested there, because the
    // series may have been stopped, or the view closed, after the timer fired.
    UI::UiTimer::Post([this, alive, token] {
      auto a = alive.lock();
      if (!a || !a->load()) return;
      {
        std::lock_guard<std::mutex> held(mu_);
        if (token != reconnectToken_ || !autoAttempt_) return;
      }
      // The lock above is released by now, which matters because Teardown and Start both take it.
      Teardown();
      Start();
    });
  });
}

void SshLink::StopAutoReconnect() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Cancelling the timer does not reach a callback already posted to the UI thread; the changed
    // token makes that one return without acting.
    ++reconnectToken_;
    timer = std::move(reconnect_);
  }
  autoAttempt_ = false;
  if (timer) timer->Cancel();
}

// Only asks the attempt to stop and lets go of it, without waiting; the worker keeps its own
// reference and cleans up. The event comes first, while Current still returns the attempt and mu_
// is free.
void SshLink::Teardown() {
  events_.tearing();
  std::lock_guard<std::mutex> g(mu_);
  if (session_) session_->stop = true;
  session_.reset();
}

// Opens a second connection beside the shell's, to the same address and port (the jump host's
// local listener if there is one), with the methods collected for the shell's log-in, so no
// password is asked for again. Throws if not connected or refused.
std::unique_ptr<Sftp::SftpClient> SshLink::OpenSftp() {
  auto s = Current();
  if (!s || state_ != UI::ISessionView::Connected) throw Sftp::FileHostError(Lang::Tr("연결되어 있지 않습니다."));
  std::string address, label, direct;
  int port;
  LoginMethods m;
  {
    std::lock_guard<std::mutex> g(s->mu);
    address = s->address, label = s->label, direct = s->direct, port = s->port;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    m = s->methods;
  }
  auto client = std::make_unique<SshClient>(SshClient::Options{address, port, host_.User, 15});
  bool refused = false;
  std::optional<std::string> older;
  if (direct != label) older = direct;
  // The flag set during Connect tells a refused host key, which gets its own text, from other
  // errors, which are passed on unchanged.
  KnownHosts::AttachQuiet(*client, label, older, true, [&refused](const std::string&) { refused = true; });
  try {
    client->Connect();
  } catch (const std::exception&) {
    if (refused) throw Sftp::FileHostError(KnownHosts::RejectedText());
    throw;
  }
  if (Authenticate(*client, m)) return std::make_unique<Sftp::SftpClient>(std::move(client));
  throw Sftp::FileHostError(Lang::Tr("서버가 로그인을 거부했습니다."));
}

// Stays true from scheduling until StopAutoReconnect takes the timer, so also during the attempt
// the timer started; Failed relies on this to go on with the series.
bool SshLink::ReconnectPending() const {
  std::lock_guard<std::mutex> g(mu_);
  return reconnect_ != nullptr;
}
std::optional<SshLink::EndKind> SshLink::LastEnd() const {
  std::lock_guard<std::mutex> g(mu_);
  return lastEnd_;
}
std::string SshLink::LastError() const {
  std::lock_guard<std::mutex> g(mu_);
  return lastError_;
}
std::string SshLink::AuthMethodUsed() const {
  std::lock_guard<std::mutex> g(mu_);
  return authUsed_;
}
// The returned reference keeps the attempt alive even if Teardown drops it meanwhile; the caller
// still has to test its stop flag and, under its lock, its shell.
std::shared_ptr<SshAttempt> SshLink::Current() const {
  std::lock_guard<std::mutex> g(mu_);
  return session_;
}

}  // namespace Pylonar::Ssh
