#include "main/ssh/session/ssh_view.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include <libssh/libssh.h>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/sftp/ui/sftp_panel.h"
#include "main/sftp/ui/side_column.h"
#include "main/sftp/ui/ssh_view_side.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/ssh_view_session.h"
#include "main/ssh/session/ssh_view_tools.h"
#include "main/ssh/shell_state.h"
#include "main/ssh/text_util.h"
#include "main/ssh/ui/term_page.h"
#include "main/ui/connecting/connect_card.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;
using Hosts::Host;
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
    for (int round = 0; rc == SSH_AUTH_INFO && round < 8; ++round) {
      int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; ++i) {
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

bool KeyReadable(const std::string& key, std::string* why) {
  ssh_key k = nullptr;
  int rc = ssh_pki_import_privkey_base64(key.c_str(), nullptr, nullptr, nullptr, &k);
  if (k) ssh_key_free(k);
  if (rc != SSH_OK) *why = "the key is not a private key this program can read, or it needs a pass phrase";
  return rc == SSH_OK;
}

// The output of the view's own page.
class PageOutput : public TermOutput {
 public:
  explicit PageOutput(TermPage* page) : page_(page) {}
  void Write(const std::string& bytes) override {
    if (page_) page_->Write(QByteArray::fromStdString(bytes));
  }
  void Status(const std::string& line) override { Write(line); }
  void Clear() override {
    if (page_) page_->Clear();
  }
  void Query(const std::string& script, std::function<void(const QVariant&)> done) override {
    if (page_) page_->Query(QString::fromStdString(script), std::move(done));
    else done(QVariant());
  }

 private:
  QPointer<TermPage> page_;
};

// The latency probe's transport: a cancel of a forward that was never asked for is a global
// request with want-reply that a server answers (with a failure) without any channel; the
// address never names a real forward, so no forward of the session is touched.
class ClientPing : public Sftp::PingTransport, public std::enable_shared_from_this<ClientPing> {
 public:
  static constexpr const char* ProbeAddress = "pylonar-probe.invalid";
  explicit ClientPing(SshClient& client) : client_(client) {}
  bool CanSend() const override { return true; }
  bool Send() override {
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

bool IsLoopback(const std::string& address) {
  std::string a = Text::Lower(address);
  return a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0;
}

std::string Dash() { return "-"; }

std::string FormatBytes(double b) {
  char s[32];
  if (b >= 1073741824.0) snprintf(s, sizeof s, "%.2f GB", b / 1073741824.0);
  else if (b >= 1048576.0) snprintf(s, sizeof s, "%.1f MB", b / 1048576.0);
  else if (b >= 1024.0) snprintf(s, sizeof s, "%.1f KB", b / 1024.0);
  else snprintf(s, sizeof s, "%.0f B", b);
  return s;
}

std::string FormatSince(int64_t ms) {
  int64_t t = std::max<int64_t>(0, ms / 1000);
  char b[32];
  snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(t / 3600), static_cast<long long>(t / 60 % 60),
           static_cast<long long>(t % 60));
  return b;
}

// A client/server pair once when both are the same.
std::string Pair(const std::string& client, const std::string& server) {
  std::string c = client.empty() ? Dash() : client, v = server.empty() ? Dash() : server;
  return c == v ? c : Lang::TrFormat("보냄 {0} / 받음 {1}", c, v);
}

// Bytes per second since the last snapshot, saturating.
int64_t Rate(int64_t now, int64_t last, double seconds) {
  double r = static_cast<double>(now - last) / seconds;
  if (r <= 0) return 0;
  return r >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(r);
}

}  // namespace

class SshView::FileSide : public Sftp::IFileHost, public Sftp::SshViewSide {
 public:
  explicit FileSide(SshView& view) : v_(view) {}
  Hosts::Host Host() const override { return v_.host_; }
  std::unique_ptr<Sftp::SftpClient> OpenSftp() override { return v_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& command, int seconds) override { return v_.Run(command, seconds); }
  void SendText(const std::string& text) override { v_.SendText(text); }
  std::optional<std::string> ShellFolder() const override { return v_.ShellFolder(); }
  void PanelMenu(QWidget*, QWidget* anchor) override { v_.PanelMenu(anchor); }
  void ToggleSftpPanel() override { v_.ToggleSftpPanel(); }
  void FocusTerminal() override { v_.FocusTerminal(); }

 private:
  SshView& v_;
};

// ---- static rules ----

SshView::EndKind SshView::ClassifyEnd(bool clientError, bool loopThrew, bool stillConnected) {
  if (clientError || loopThrew) return EndKind::Network;
  return stillConnected ? EndKind::ShellEnded : EndKind::ServerClosed;
}

std::string SshView::EndText(EndKind kind) {
  switch (kind) {
    case EndKind::Network: return Lang::Tr("네트워크 연결이 끊어졌습니다");
    case EndKind::ServerClosed: return Lang::Tr("서버가 연결을 닫았습니다");
    case EndKind::ShellEnded: return Lang::Tr("셸이 종료되었습니다");
  }
  return {};
}

int SshView::ReconnectDelaySec(int attempt) { return ReconnectDelaysSec[std::clamp(attempt, 0, 4)]; }

TermModes SshView::ModesFor(bool utf8) {
  TermModes modes = {{53, 1}};  // ECHO
  if (utf8) modes.push_back({TermMode::Iutf8, 1});
  return modes;
}

// ---- construction ----

SshView::SshView(const Hosts::Host& host, UI::SshPasswords passwords, Deps deps, QWidget* parent)
    : QWidget(parent),
      host_(host),
      passwords_(std::move(passwords)),
      deps_(std::move(deps)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      sessionId_(Base::NewGuid().substr(0, 8)) {
  files_ = std::make_unique<FileSide>(*this);
  tools_ = std::make_unique<Tools>();
  if (!deps_.routes) deps_.routes = FileHost::DirectRoute;
  if (!deps_.findHost) deps_.findHost = [](const std::string& id) { return Hosts::Vault().Find(id); };
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(11, 14, 20));
  setPalette(pal);
  side_ = std::make_unique<Sftp::SideColumn>(this, SftpWidthKey);
  if (deps_.output) {
    output_ = deps_.output;
  } else {
    page_ = new TermPage(*this, this);
    side_->SetContent(page_);
    output_ = std::make_shared<PageOutput>(page_);
    page_->Init();
  }
  if (!deps_.ask) {
    // The question runs on the UI thread while the client's thread waits; a view that
    // closes meanwhile stops waiting and counts it as no.
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    QPointer<SshView> self(this);
    deps_.ask = [alive, self](const KnownHosts::Question& q) {
      auto answer = std::make_shared<std::atomic<int>>(-1);
      UI::UiTimer::Post([self, q, answer] {
        bool yes = self && UI::Dialogs::Ask(self, QString::fromStdString(q.Title), QString::fromStdString(q.Message),
                                            QString::fromStdString(q.ConfirmText), q.Dangerous);
        answer->store(yes ? 1 : 0);
      });
      while (answer->load() < 0) {
        auto a = alive.lock();
        if (!a || !a->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return answer->load() == 1;
    };
  }
}

SshView::~SshView() {
  Close();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(mu_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // The panel uses the file host, which goes before the children do.
  CloseAssist();
  side_.reset();
}

// ---- ISessionView ----

std::optional<std::string> SshView::Title() const { return title_; }

void SshView::SetTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  StatusChanged();
}

std::string SshView::DisplayName() const {
  if (title_ && !title_->empty()) return *title_;
  return pageTitle_.empty() ? host_.Title() : host_.Title() + " - " + pageTitle_;
}

bool SshView::Has(std::string_view feature) const { return feature == "reconnect" || feature == "terminal"; }

void SshView::Close() {
  if (closed_) return;
  closed_ = true;
  StopAutoReconnect();
  alive_->store(false);
  Teardown();
  CloseAssist();
  App::Log("SSH view closed: " + host_.Title());
}

// ---- the page ----

void SshView::OnReady() {
  if (pageReady_ || closed_) return;
  pageReady_ = true;
  StartAttempt();
}

void SshView::OnSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) return;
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

void SshView::OnInput(const std::string& text) {
  ToolsTyped();
  SendText(text);
  Typed(text);  // a split view with broadcast typing passes it on to the other panes
}

void SshView::OnLink(const std::string& uri) {
  if (TermPageMessages::IsOpenableLink(uri)) QDesktopServices::openUrl(QUrl(QString::fromStdString(uri)));
}

void SshView::OnTitle(const std::string& title) {
  pageTitle_ = title;
  StatusChanged();
}

void SshView::OnCopy(const std::string& text) { QApplication::clipboard()->setText(QString::fromStdString(text)); }

void SshView::OnPaste() {
  if (page_) page_->Paste(QApplication::clipboard()->text(), true, [this](const QString& t, const QString& m, const QString& c) {
    return UI::Dialogs::Ask(this, t, m, c);
  });
}

void SshView::FocusTerminal() {
  if (page_) page_->Focus();
}

// ---- controls ----

void SshView::FillSnippetsMenu(QMenu& menu) {
  if (deps_.snippets) deps_.snippets(*this, menu);
}

void SshView::Refresh() {
  if (page_) page_->Focus();
}

void SshView::ShowTermSettings(QWidget* owner) { (void)owner; }

// ---- readings ----

bool SshView::ReconnectPending() const {
  std::lock_guard<std::mutex> g(mu_);
  return reconnect_ != nullptr;
}
std::optional<SshView::EndKind> SshView::LastEnd() const {
  std::lock_guard<std::mutex> g(mu_);
  return lastEnd_;
}
std::string SshView::LastError() const {
  std::lock_guard<std::mutex> g(mu_);
  return lastError_;
}
std::string SshView::AuthMethodUsed() const {
  std::lock_guard<std::mutex> g(mu_);
  return authUsed_;
}
std::shared_ptr<SshView::Session> SshView::Current() const {
  std::lock_guard<std::mutex> g(mu_);
  return session_;
}

// ---- output ----

void SshView::Out(std::function<void(TermOutput&)> call) {
  outBatch_->Seal();
  PostOut(std::move(call));
}

void SshView::PostOut(std::function<void(TermOutput&)> call) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  std::weak_ptr<TermOutput> out = output_;
  UI::UiTimer::Post([alive, out, call = std::move(call)] {
    auto a = alive.lock();
    auto o = out.lock();
    if (a && o) call(*o);
  });
}

void SshView::StatusLine(const std::string& text, bool error) {
  std::string line = std::string(error ? ErrorPrefix : StatusPrefix) + text + StatusSuffix;
  Out([line](TermOutput& o) { o.Status(line); });
}

void SshView::Echo(const std::string& line) {
  Out([line](TermOutput& o) { o.Status(line); });
}

QWidget* SshView::ConnectingCard() const { return overlay_ && overlay_->isVisibleTo(this) ? card_ : nullptr; }

void SshView::ConnectingStep(int step) {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  UI::UiTimer::Post([this, alive, step] {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    if (step < 0) {
      if (overlay_) overlay_->hide();
      return;
    }
    if (!overlay_) {
      overlay_ = new QWidget(this);
      overlay_->setAutoFillBackground(true);
      QPalette pal = overlay_->palette();
      pal.setColor(QPalette::Window, QColor(11, 14, 20, 235));
      overlay_->setPalette(pal);
      auto* box = new QVBoxLayout(overlay_);
      card_ = new UI::ConnectCard(QString::fromStdString(host_.Title()), QString::fromStdString(host_.Endpoint()), "SSH",
                                  UI::Ui::ShellGlyph, UI::ConnectCard::ShellSteps());
      box->addStretch(1);
      box->addWidget(card_, 0, Qt::AlignHCenter);
      box->addStretch(1);
    }
    if (!overlay_->isVisibleTo(this)) card_->StartedAt = Sys::TickMs();
    overlay_->setGeometry(rect());
    overlay_->raise();
    overlay_->show();
    card_->SetStep(step);
  });
}

void SshView::SetStatus(int status) {
  status_ = status;
  ConnectingStep(status == Connecting ? 0 : -1);
  if (page_) {
    QPointer<TermPage> page(page_);
    UI::UiTimer::Post([page, status] {
      if (page) page->SetCovered(false);
      (void)status;
    });
  }
  StatusChanged();
}

size_t SshView::SendText(const std::string& text) {
  auto s = Current();
  if (!s || s->stop || status_ != Connected) return 0;
  std::lock_guard<std::mutex> g(s->mu);
  if (!s->shell) return 0;
  try {
    s->shell->Write(text);
    bytesOut_ += static_cast<int64_t>(text.size());
    return text.size();
  } catch (const std::exception&) {
    return 0;
  }
}

// ---- the session ----

void SshView::StartAttempt() {
  auto s = std::make_shared<Session>();
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return;
  session_ = s;
  workers_.emplace_back([this, s] { ConnectAttempt(s); });
}

SshView::Methods SshView::MakeMethods(const Hosts::Host& host, const std::shared_ptr<Session>& s) {
  Methods m;
  std::string key = Text::Trim(host.PrivateKey);
  if (!key.empty()) {
    std::string why;
    if (KeyReadable(key, &why)) {
      m.list.push_back(FileHost::AuthMethod::Key);
      m.key = key;
    } else {
      StatusLine(Lang::Tr("개인 키를 읽을 수 없습니다. 키가 손상되었거나 암호 문구가 필요합니다."), true);
      App::Log("SSH key not used: " + why);
    }
  }
  std::optional<std::string> password;
  bool refusedKey = false;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (auto it = passwordCache_.find(host.Id); it != passwordCache_.end()) password = it->second;
    refusedKey = std::find(refusedKeys_.begin(), refusedKeys_.end(), host.Id) != refusedKeys_.end();
  }
  if (!password && passwords_) {
    Hosts::Host asked = host.Clone();
    if (refusedKey) asked.PrivateKey.clear();
    password = passwords_(asked, [s] { return s->stop.load(); });
    if (password) {
      std::lock_guard<std::mutex> g(mu_);
      passwordCache_[host.Id] = *password;
    }
  }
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

std::optional<std::string> SshView::Authenticate(SshClient& client, const Methods& m) {
  for (auto method : m.list) {
    try {
      switch (method) {
        case FileHost::AuthMethod::Key: client.AuthKey(m.key, std::nullopt); return Lang::Tr("공개 키");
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

std::unique_ptr<SshClient> SshView::Login(const Hosts::Host& host, const std::string& address, int port,
                                          const std::string& identity, const std::optional<std::string>& older,
                                          const std::shared_ptr<Session>& s, bool target) {
  Methods m = MakeMethods(host, s);
  int timeout = host.EffectiveConnectTimeout(Base::Prefs::GetInt(FileHost::ConnectTimeoutKey, FileHost::DefaultConnectTimeout));
  auto client = std::make_unique<SshClient>(SshClient::Options{address, port, host.User, timeout});
  KnownHosts::Attach(*client, identity, deps_.ask, older);
  client->Connect();
  if (target) ConnectingStep(1);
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
  bool emptyAnswer = passwordCache_.count(host.Id) && passwordCache_[host.Id].empty();
  passwordCache_.clear();
  if (emptyAnswer && HasText(host.PrivateKey) &&
      std::find(refusedKeys_.begin(), refusedKeys_.end(), host.Id) == refusedKeys_.end())
    refusedKeys_.push_back(host.Id);
  throw AuthFailure(Lang::TrFormat("{0}: 서버가 로그인을 거부했습니다", host.Title()));
}

void SshView::ConnectAttempt(std::shared_ptr<Session> s) {
  {
    std::lock_guard<std::mutex> g(mu_);
    lastError_.clear();
  }
  SetStatus(Connecting);
  int64_t started = Sys::TickMs();
  StatusLine(Lang::TrFormat("{0}에 연결하는 중...", host_.Endpoint()));
  try {
    FileHost::Route route = deps_.routes(host_);
    std::string address = route.Address;
    int port = route.Port;
    if (!host_.JumpHostId.empty()) {
      if (auto jumpHost = deps_.findHost(host_.JumpHostId)) {
        StatusLine(Lang::TrFormat("점프 호스트 {0}을(를) 거쳐 연결합니다", jumpHost->Title()));
        FileHost::Route jr = deps_.routes(*jumpHost);
        bool sshJump = jumpHost->Protocol == Hosts::Protocol::SSH;
        int jumpPort = sshJump ? jr.Port : 22;
        std::string identity = sshJump ? jr.Label : KnownHosts::Identity(jr.Address, 22);
        std::optional<std::string> older;
        if (sshJump && jr.DirectText != jr.Label) older = jr.DirectText;
        s->jump = Login(*jumpHost, jr.Address, jumpPort, identity, older, s, false);
        s->jumpTitle = jumpHost->Title();
        s->jumpForward = std::make_unique<JumpForward>(*s->jump, address, port);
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
      s->target = host_;
    }
    int keepAlive = host_.EffectiveKeepAlive(Base::Prefs::GetInt(KeepAliveKey, DefaultKeepAliveSec));
    App::Log("SSH connected: " + AddressClass(host_.Address) +
             ", keep-alive " + (keepAlive > 0 ? std::to_string(keepAlive) + " s" : std::string("off")));
    std::string ident = s->client->ServerIdentification();
    ToolsIdentified(ident);
    s->client->Post([&](ssh_session ss) {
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

    ConnectingStep(2);
    if (host_.Os != Hosts::HostOs::WINDOWS) {
      // The home folder that "~" in prompts stands for.
      try {
        auto r = s->client->Run("printf %s \"$HOME\"", 5000);
        if (!r.TimedOut && r.ExitStatus == 0 && r.Output.rfind('/', 0) == 0) s->home = r.Output;
      } catch (const std::exception&) {
      }
    }
    std::string charsetId = host_.TerminalChoice(5).value_or(Base::Prefs::GetString(CharsetKey, "utf-8"));
    std::string encoding = TermCharsets::EncodingOf(charsetId);
    s->utf8 = Text::Lower(encoding) == "utf-8";
    ServerShell::Env env;
    if (Base::Prefs::GetBool(SendLocaleKey, true))
      env = ServerLocale::Choose(Lang::Current() == Lang::SourceLanguage, s->utf8 ? "UTF-8" : encoding,
                                 ServerLocale::Query(*s->client));
    env.erase(std::remove_if(env.begin(), env.end(), [](const auto& p) { return p.first == ProgramVariable; }), env.end());
    env.emplace_back(ProgramVariable, "1");
    std::string term = host_.TerminalChoice(7).value_or(Base::Prefs::GetString(TermTypeKey, DefaultTermType));
    auto shell = ServerShell::Open(*s->client, term, cols_, rows_, ModesFor(s->utf8), ReadBufferSize, env, std::nullopt);
    {
      std::lock_guard<std::mutex> g(s->mu);
      s->shell = std::move(shell);
    }
    if (std::string start = host_.StartText(); !start.empty()) {
      try {
        s->shell->Write(start + "\r");
      } catch (const std::exception&) {
      }
    }
    s->connectedAt = Sys::TickMs();
    App::Log("SSH shell ready after " + std::to_string(s->connectedAt - started) + " ms: " + ident);
    SetStatus(Connected);
    StopAutoReconnect();
    autoAttempt_ = false;
    ToolsStart(s);
    s->ping->Attach(std::make_shared<ClientPing>(*s->client));
    {
      std::lock_guard<std::mutex> g(s->fwdMu);
      s->remote = std::make_unique<RemoteForwards>(*s->client);
    }
    if (!s->stop) ApplyForwards(s);
    if (s->stop) {
      // Torn down while the shell opened.
    } else {
      ReadLoop(s);
    }
  } catch (const Cancelled&) {
    SetStatus(Ended);
    StopAutoReconnect();
    StatusLine(Lang::Tr("연결을 취소했습니다."));
  } catch (...) {
    Failed(s, std::current_exception());
  }
  // The attempt's own resources go on its own thread.
  StopForwards(s);
  s->ping->Detach();
  if (s->jumpForward) s->jumpForward->Stop();
  std::unique_ptr<ShellStream> shell;
  std::shared_ptr<SshClient> client;
  {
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

void SshView::ReadLoop(const std::shared_ptr<Session>& s) {
  std::string detail;
  bool threw = false;
  int keepAlive = host_.EffectiveKeepAlive(Base::Prefs::GetInt(KeepAliveKey, DefaultKeepAliveSec));
  int64_t lastAlive = Sys::TickMs();
  try {
    while (!s->stop) {
      std::string got = s->shell->Read(ReadBufferSize, ReadWaitMs);
      if (!got.empty()) {
        bytesIn_ += static_cast<int64_t>(got.size());
        lastData_ = Sys::TickMs();
        bool folderMoved = false;
        std::string shown = ToolsOutput(s, got, folderMoved);
        if (auto batch = outBatch_->Add(shown))
          PostOut([batches = outBatch_, batch](TermOutput& o) { o.Write(batches->Take(batch)); });
        if (folderMoved) {
          std::weak_ptr<std::atomic<bool>> alive = alive_;
          UI::UiTimer::Post([this, alive] {
            if (auto a = alive.lock(); a && a->load()) files_->ShellFolderChanged();
          });
        }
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
  EndKind kind = ClassifyEnd(lost, threw, connected);
  App::Log("SSH session ended (" + detail + "), " + std::to_string((Sys::TickMs() - s->connectedAt) / 60000) +
           " min, " + std::to_string(bytesIn_.load()) + " B in, " + std::to_string(bytesOut_.load()) + " B out, kind " +
           std::to_string(static_cast<int>(kind)));
  {
    std::lock_guard<std::mutex> g(mu_);
    lastEnd_ = kind;
  }
  SetStatus(Ended);
  OnEnded(kind);
}

void SshView::Failed(const std::shared_ptr<Session>& s, std::exception_ptr error) {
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
  SetStatus(Ended);
  StatusLine(Lang::TrFormat("연결 실패: {0}", text), true);
  bool pending = ReconnectPending() || autoAttempt_;
  if (!pending) return;
  if (stopAuto) {
    StopAutoReconnect();
    return;
  }
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    if (auto a = alive.lock(); a && a->load()) ScheduleReconnect();
  });
}

void SshView::OnEnded(EndKind kind) {
  std::string what = EndText(kind);
  if (kind != EndKind::ShellEnded && Base::Prefs::GetBool(AutoReconnectKey, false)) {
    StatusLine(Lang::TrFormat("{0}. 다시 연결합니다.", what), true);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    UI::UiTimer::Post([this, alive] {
      auto a = alive.lock();
      if (!a || !a->load()) return;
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
    StatusLine(what + ".", true);
  }
}

void SshView::ScheduleReconnect() {
  if (closed_ || !autoAttempt_) return;
  if (Sys::TickMs() - reconnectStart_ > ReconnectLimitMs) {
    StopAutoReconnect();
    StatusLine(Lang::Tr("30분 동안 다시 연결하지 못해 멈췄습니다."), true);
    App::Log("SSH reconnection stopped after " + std::to_string(attempt_.load()) + " attempts");
    return;
  }
  int delay = ReconnectDelaySec(attempt_);
  int n = ++attempt_;
  StatusLine(Lang::TrFormat("{0}초 뒤에 다시 연결합니다 ({1}번째 시도)", delay, n));
  App::Log("SSH reconnect attempt " + std::to_string(n) + " in " + std::to_string(delay) + " s");
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  std::lock_guard<std::mutex> g(mu_);
  uint64_t token = reconnectToken_;
  reconnect_ = Sys::GetClock().Schedule(delay * 1000LL, 0, [this, alive, token] {
    UI::UiTimer::Post([this, alive, token] {
      auto a = alive.lock();
      if (!a || !a->load()) return;
      {
        std::lock_guard<std::mutex> held(mu_);
        if (token != reconnectToken_ || !autoAttempt_) return;
      }
      Teardown();
      StartAttempt();
    });
  });
}

void SshView::StopAutoReconnect() {
  std::unique_ptr<Sys::Timer> timer;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++reconnectToken_;
    timer = std::move(reconnect_);
  }
  autoAttempt_ = false;
  if (timer) timer->Cancel();
}

void SshView::Teardown() {
  ToolsTeardown();
  std::lock_guard<std::mutex> g(mu_);
  if (session_) session_->stop = true;
  session_.reset();
}

void SshView::Reconnect() {
  if (closed_) return;
  StopAutoReconnect();
  Teardown();
  Out([](TermOutput& o) { o.Clear(); });
  if (!pageReady_ && page_) return;  // the page's ready message starts the first attempt
  pageReady_ = true;
  StartAttempt();
}

void SshView::EndWithMessage(const std::string& text) {
  StopAutoReconnect();
  Teardown();
  SetStatus(Ended);
  StatusLine(text);
}

// ---- the file host ----

Sftp::IFileHost& SshView::Files() { return *files_; }

std::unique_ptr<Sftp::SftpClient> SshView::OpenSftp() {
  auto s = Current();
  if (!s || status_ != Connected) throw Sftp::FileHostError(Lang::Tr("연결되어 있지 않습니다."));
  std::string address, label, direct;
  int port;
  Methods m;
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

// ---- the SFTP side panel ----

std::optional<std::string> SshView::ShellFolder() const {
  std::lock_guard<std::mutex> g(mu_);
  return shellFolder_;
}

bool SshView::FilesShown() const { return side_->Shown(); }

QWidget* SshView::SftpSide() const { return side_->Shown() ? side_->Panel() : nullptr; }

void SshView::ToggleSftpPanel() {
  if (closed_) return;
  if (side_->Shown()) {
    side_->Hide();
    FocusTerminal();
  } else {
    if (status_ != Connected) return;  // opens while connected only
    ShowAssist(0);
    side_->Show(files_.get());
  }
  StatusChanged();
}

void SshView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (overlay_) overlay_->setGeometry(rect());
  side_->Fit(width());
}

void SshView::PanelMenu(QWidget* anchor) {
  QMenu menu(anchor ? anchor : this);
  menu.addAction(UI::Tr("패널 숨기기"), [this] {
    if (side_->Shown()) ToggleSftpPanel();
  });
  menu.exec(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
}

// ---- port forwards ----

std::string SshView::DescribeForward(const ForwardedPort& f) {
  switch (f.Kind) {
    case Hosts::ForwardType::REMOTE:
      return Lang::TrFormat("원격 {0} → {1}:{2}", f.BindPort, f.TargetHost, f.TargetPort);
    case Hosts::ForwardType::DYNAMIC: return "SOCKS " + std::to_string(f.BindPort);
    default: return Lang::TrFormat("{0}:{1} → {2}:{3}", f.BindHost, f.BindPort, f.TargetHost, f.TargetPort);
  }
}

bool SshView::PortListened(int port) {
  for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
  }
  return false;
}

std::string SshView::ForwardErrorText(const std::exception& error, int port) {
  if (auto* e = dynamic_cast<const ForwardSocketError*>(&error)) {
    if (e->Errno == EADDRINUSE || (e->Errno == EACCES && PortListened(port)))
      return Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", port);
    if (e->Errno == EACCES) return Lang::TrFormat("포트 {0}을(를) 열 권한이 없습니다", port);
    return error.what();
  }
  if (dynamic_cast<const SshError*>(&error)) return Lang::Tr("서버가 포워딩을 허락하지 않았습니다");
  return error.what();
}

void SshView::PostForwardsChanged() {
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    auto a = alive.lock();
    if (a && a->load()) ForwardsChanged();
  });
}

void SshView::ApplyForwards() {
  if (auto s = Current(); s && status_ == Connected) ApplyForwards(s);
}

void SshView::ForwardRulesChanged() {
  auto s = Current();
  if (!s || status_ != Connected) return;
  std::lock_guard<std::mutex> g(mu_);
  if (closed_) return;
  workers_.emplace_back([this, s] {
    if (!s->stop) ApplyForwards(s);
  });
}

void SshView::ApplyForwards(const std::shared_ptr<Session>& s) {
  std::vector<Hosts::PortForward> rules;
  if (Hosts::ForwardStore* store = deps_.forwards ? deps_.forwards() : nullptr)
    for (auto& r : store->ForHost(host_.Id))
      if (store->IsEnabled(r.Id) && !r.IsIncomplete()) rules.push_back(std::move(r));
  SshClient* client = nullptr;
  {
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client.get();
  }
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    if (s->forwardsStopped || !client || !s->remote) return;
    for (auto it = s->statuses.begin(); it != s->statuses.end();) {
      auto rule = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.Id == it->Rule.Id; });
      bool keep = rule != rules.end() && rule->ToJson() == it->Rule.ToJson() && it->Port && !it->Error;
      if (keep) {
        ++it;
        continue;
      }
      if (it->Port) it->Port->Stop();
      it = s->statuses.erase(it);
    }
    for (const auto& rule : rules) {
      if (std::any_of(s->statuses.begin(), s->statuses.end(), [&](const auto& st) { return st.Rule.Id == rule.Id; })) continue;
      RuleStatus st{rule, nullptr, std::nullopt};
      try {
        switch (rule.Kind) {
          case Hosts::ForwardType::REMOTE:
            // The bound address is the server's own; the target is reached from this PC.
            st.Port = s->remote->Start(rule.BindHost, rule.LocalPort, rule.RemoteHost, rule.RemotePort);
            break;
          case Hosts::ForwardType::DYNAMIC: st.Port = StartSocksForward(*client, rule.BindHost, rule.LocalPort); break;
          default: st.Port = StartLocalForward(*client, rule.BindHost, rule.LocalPort, rule.RemoteHost, rule.RemotePort); break;
        }
        App::Log("SSH forward started: " + rule.KindLabel() + " " + rule.Summary());
        if (rule.Kind != Hosts::ForwardType::REMOTE && !IsLoopback(rule.BindHost))
          StatusLine(Lang::TrFormat("포워딩 {0}이(가) 다른 컴퓨터도 접속할 수 있는 주소에서 열렸습니다", rule.Summary()), true);
      } catch (const std::exception& e) {
        st.Error = ForwardErrorText(e, rule.LocalPort);
        App::Log("SSH forward failed: " + rule.KindLabel() + " " + rule.Summary() + ": " + e.what());
      }
      s->statuses.push_back(std::move(st));
    }
  }
  PostForwardsChanged();
}

void SshView::StopForwards(const std::shared_ptr<Session>& s) {
  std::unique_ptr<RemoteForwards> remote;
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    s->forwardsStopped = true;
    for (auto& st : s->statuses)
      if (st.Port) st.Port->Stop();
    for (auto& f : s->added) f->Stop();
    s->statuses.clear();
    s->added.clear();
    remote = std::move(s->remote);
  }
  if (remote) remote->Stop();
  PostForwardsChanged();
}

std::vector<SshView::RuleStatus> SshView::ForwardStatuses() const {
  auto s = Current();
  if (!s) return {};
  std::lock_guard<std::mutex> g(s->fwdMu);
  return s->statuses;
}

std::vector<std::shared_ptr<ForwardedPort>> SshView::AddedForwards() const {
  auto s = Current();
  if (!s) return {};
  std::lock_guard<std::mutex> g(s->fwdMu);
  return s->added;
}

std::string SshView::AddForward(const std::string& kind, int boundPort, const std::string& host, int port) {
  auto s = Current();
  SshClient* client = nullptr;
  if (s && status_ == Connected) {
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client.get();
  }
  if (!client) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
  std::shared_ptr<ForwardedPort> f;
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    if (s->forwardsStopped || !s->remote) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
    try {
      // Hand-added forwards listen on loopback only: the server's own for a remote one.
      if (kind == RemoteKind) f = s->remote->Start("127.0.0.1", boundPort, host, port);
      else if (kind == DynamicKind) f = StartSocksForward(*client, "127.0.0.1", boundPort);
      else f = StartLocalForward(*client, "127.0.0.1", boundPort, host, port);
    } catch (const std::exception& e) {
      throw std::runtime_error(ForwardErrorText(e, boundPort));
    }
    s->added.push_back(f);
  }
  App::Log("SSH forward added: " + DescribeForward(*f));
  PostForwardsChanged();
  return DescribeForward(*f);
}

void SshView::RemoveForward(const std::shared_ptr<ForwardedPort>& forward) {
  auto s = Current();
  if (!s || status_ != Connected) throw std::runtime_error(Lang::Tr("연결되어 있지 않습니다."));
  {
    std::lock_guard<std::mutex> g(s->fwdMu);
    auto it = std::find(s->added.begin(), s->added.end(), forward);
    if (it == s->added.end()) return;
    (*it)->Stop();
    s->added.erase(it);
  }
  PostForwardsChanged();
}

// ---- connection information ----

std::shared_ptr<Sftp::SshPing> SshView::Probe() const {
  auto s = Current();
  return s ? s->ping : nullptr;
}

std::vector<SshView::InfoSection> SshView::InfoSections() {
  int64_t now = Sys::TickMs();
  int64_t in = bytesIn_.load(), out = bytesOut_.load();
  if (rate_.set) {
    double seconds = std::max(0.2, static_cast<double>(now - rate_.at) / 1000.0);
    rateIn_ = Rate(in, rate_.in, seconds);
    rateOut_ = Rate(out, rate_.out, seconds);
  }
  rate_ = {in, out, now, true};
  auto s = Current();
  bool connected = s && status_ == Connected;
  if (connected) s->ping->Send(now);

  std::string address, ident, kex, cipherIn, cipherOut, macIn, macOut, hostKey, jumpTitle;
  int port = 0;
  bool utf8 = true;
  int64_t since = 0;
  if (s) {
    std::lock_guard<std::mutex> g(s->mu);
    address = s->address, port = s->port, ident = s->ident, kex = s->kex, cipherIn = s->cipherIn, cipherOut = s->cipherOut;
    macIn = s->macIn, macOut = s->macOut, hostKey = s->hostKey, jumpTitle = s->jumpTitle, utf8 = s->utf8, since = s->connectedAt;
  }
  std::vector<InfoSection> sections;

  InfoSection conn{Lang::Tr("연결"), {}};
  bool everConnected = !address.empty();
  bool tunnelled = everConnected && IsLoopback(address) && !IsLoopback(host_.Address);
  std::string shownAddress = !everConnected                    ? Dash()
                             : (!jumpTitle.empty() || tunnelled) ? host_.Endpoint()
                                                                 : address + ":" + std::to_string(port);
  std::string route = !everConnected        ? Dash()
                      : !jumpTitle.empty() ? Lang::TrFormat("점프 호스트 {0} 경유", jumpTitle)
                      : tunnelled          ? Lang::Tr("로컬 터널")
                      : (!host_.AltAddress.empty() && host_.AltAddress != host_.Address && address == host_.AltAddress)
                          ? Lang::Tr("보조 주소")
                          : Lang::Tr("직접");
  conn.Rows.push_back({Lang::Tr("주소"), shownAddress});
  conn.Rows.push_back({Lang::Tr("경로"), route});
  conn.Rows.push_back({Lang::Tr("사용자"), host_.User.empty() ? Dash() : host_.User});
  std::string auth = AuthMethodUsed();
  conn.Rows.push_back({Lang::Tr("인증"), auth.empty() ? Dash() : auth});
  if (ident.rfind("SSH-2.0-", 0) == 0) ident = ident.substr(8);
  conn.Rows.push_back({Lang::Tr("서버"), ident.empty() ? Dash() : ident});
  int st = status_.load();
  conn.Rows.push_back({Lang::Tr("상태"),
                       st == Connected ? Lang::Tr("연결됨") : st == Connecting ? Lang::Tr("연결 중") : Lang::Tr("종료됨"),
                       st == Connected ? InfoTone::Connected : st == Connecting ? InfoTone::Connecting : InfoTone::Ended});
  if (connected) conn.Rows.push_back({Lang::Tr("연결 시간"), FormatSince(now - since)});
  sections.push_back(conn);

  InfoSection security{Lang::Tr("보안"), {}};
  auto orDash = [](const std::string& v) { return v.empty() ? Dash() : v; };
  security.Rows.push_back({Lang::Tr("키 교환"), orDash(kex)});
  security.Rows.push_back({Lang::Tr("암호화"), Pair(cipherOut, cipherIn)});
  security.Rows.push_back({Lang::Tr("MAC"), Pair(macOut, macIn)});
  security.Rows.push_back({Lang::Tr("호스트 키"), orDash(hostKey)});
  // The client offers no compression, so both directions are always uncompressed.
  security.Rows.push_back({Lang::Tr("압축"), everConnected ? Lang::Tr("없음") : Dash()});
  sections.push_back(security);

  InfoSection traffic{Lang::Tr("트래픽"), {}};
  std::string latency = Dash();
  if (connected) {
    auto& ping = *s->ping;
    char ms[32];
    snprintf(ms, sizeof ms, "%.1f ms", ping.LastLatencyMs());
    latency = !ping.Supported() ? Lang::Tr("측정할 수 없음") : ping.HasReading() ? std::string(ms) : Lang::Tr("측정 중...");
  }
  traffic.Rows.push_back({Lang::Tr("지연 시간"), latency});
  traffic.Rows.push_back({Lang::Tr("받기 속도"), FormatBytes(static_cast<double>(rateIn_)) + "/s"});
  traffic.Rows.push_back({Lang::Tr("보내기 속도"), FormatBytes(static_cast<double>(rateOut_)) + "/s"});
  traffic.Rows.push_back({Lang::Tr("합계"), FormatBytes(static_cast<double>(in + out)) + " (" + FormatBytes(static_cast<double>(in)) +
                                               " / " + FormatBytes(static_cast<double>(out)) + ")"});
  sections.push_back(traffic);

  InfoSection forwards{Lang::Tr("포트 포워딩"), {}};
  std::vector<RuleStatus> statuses = ForwardStatuses();
  if (Hosts::ForwardStore* store = deps_.forwards ? deps_.forwards() : nullptr) {
    for (const auto& rule : store->ForHost(host_.Id)) {
      InfoRow row{"• " + rule.KindLabel() + " · " + rule.Summary(), Lang::Tr("꺼짐"), InfoTone::None};
      if (store->IsEnabled(rule.Id)) {
        auto it = std::find_if(statuses.begin(), statuses.end(), [&](const auto& x) { return x.Rule.Id == rule.Id; });
        if (it != statuses.end() && it->Error) row.Value = *it->Error, row.Tone = InfoTone::Ended;
        else if (it != statuses.end() && it->Port) row.Value = Lang::Tr("실행 중"), row.Tone = InfoTone::Connected;
        else row.Value = Lang::Tr("기다리는 중"), row.Tone = InfoTone::Connecting;
      }
      forwards.Rows.push_back(row);
    }
  }
  for (const auto& f : AddedForwards()) forwards.Rows.push_back({DescribeForward(*f), Lang::Tr("실행 중"), InfoTone::Connected});
  if (forwards.Rows.empty()) forwards.Rows.push_back({forwards.Title, Lang::Tr("없음")});
  sections.push_back(forwards);

  InfoSection term{Lang::Tr("터미널"), {}};
  term.Rows.push_back({Lang::Tr("크기"), std::to_string(cols_.load()) + " × " + std::to_string(rows_.load())});
  std::string charset = host_.TerminalChoice(5).value_or(Base::Prefs::GetString(CharsetKey, "utf-8"));
  term.Rows.push_back({Lang::Tr("문자 집합"), s ? (utf8 ? std::string("UTF-8") : charset) : charset});
  term.Rows.push_back({Lang::Tr("터미널 종류"), host_.TerminalChoice(7).value_or(Base::Prefs::GetString(TermTypeKey, DefaultTermType))});
  sections.push_back(term);
  return sections;
}

void SshView::ShowInfo(QWidget* owner) {
  std::string text;
  for (const auto& section : InfoSections()) {
    if (!text.empty()) text += "\n";
    text += section.Title + "\n";
    for (const auto& row : section.Rows) text += "  " + row.Label + ": " + row.Value + "\n";
  }
  if (std::string e = LastError(); !e.empty() && status_ == Ended) text += "\n" + e;
  UI::Dialogs::Info(owner, QString::fromStdString(host_.Title()), QString::fromStdString(text));
}

// The session's forwards: each row with its state; hand-added ones can be removed, and a new
// one added by kind, port and target.
void SshView::ShowForwards(QWidget* owner) {
  if (deps_.forwardDialog) deps_.forwardDialog(*this, owner);
}

QWidget* SshView::ForwardChip(QWidget* owner) { return deps_.forwardChip ? deps_.forwardChip(*this, owner) : nullptr; }

}  // namespace Pylonar::Ssh
