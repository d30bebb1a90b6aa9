/*
 * Shows a VNC session in a widget and manages its connection, from the first attempt through
 * failures and timed retries to closing. Each attempt has a thread that finds the route, opens an
 * SSH tunnel if the host names one, and runs the client until the session ends. Results are posted
 * to the UI thread, where the attempt number filters out dropped attempts and a token filters out
 * posts that arrive after closing. Drop comes before each new start, so that the old client is
 * ended. Close joins the threads before the surface they draw into is detached.
 */
#include "main/vnc/ui/vnc_view.h"
#include "main/ssh/sftp/ui/failure_texts.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <limits>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/ui/key_phrase_prompt.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/designs/connecting/connect_art_animals.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/vnc/ui/ssh_tunnel.h"
#include "platform/clock.h"
#include "platform/text.h"

#include <QHBoxLayout>
#include <cstdio>
#include <future>
#include <typeinfo>

namespace Pylonar::Vnc {

using Base::Lang;

// ---- listener: the client's callbacks, on the reader thread ----

class VncView::Listener : public RfbClient::IListener {
 public:
  // Surface calls are made directly from the reader thread because the surface locks its own
  // pictures; whatever touches other widgets or the view's state is posted to the UI thread.
  Listener(VncView* view, Surface* surface, int attempt, std::shared_ptr<int> alive)
      : view_(view), surface_(surface), attempt_(attempt), alive_(std::move(alive)) {}
  // The client takes the listener in its constructor, so the pointer back can only be set
  // afterwards. It must be set before Run, since Damaged reads it without a lock.
  void SetClient(RfbClient* c) { client_ = c; }
  void Connected(const std::string&, int width, int height) override {
    connectedOnce = true;
    surface_->Resize(width, height);
    // Success is counted when the session opens, with the milliseconds since the attempt began,
    // and not when it ends.
    CountUse(counter, network, true, Sys::TickMs() - started, "");
    std::weak_ptr<int> alive = alive_;
    VncView* view = view_;
    int attempt = attempt_;
    UI::UiTimer::Post([alive, view, attempt] {
      // The token shows that the view still exists; OnConnected itself rejects the number of an
      // older attempt.
      if (!alive.expired()) view->OnConnected(attempt);
    });
  }
  void Resized(int width, int height) override { surface_->Resize(width, height); }
  void Damaged(int x, int y, int width, int height) override {
    if (client_) surface_->Update(*client_, x, y, width, height);
  }
  void Cursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) override {
    surface_->SetCursor(pixels, width, height, hotX, hotY);
  }
  void Clipboard(const std::string& text) override {
    std::weak_ptr<int> alive = alive_;
    // The text is captured by value, because the post runs after this callback has returned, and
    // the clipboard belongs to the UI thread.
    UI::UiTimer::Post([alive, text] {
      if (alive.expired()) return;
      if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
    });
  }
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override {
    return DecodeJpegPixels(data, size);
  }
  // Tells ConnectSequence after the run whether an error broke a live session or stopped it from
  // opening.
  std::atomic<bool> connectedOnce{false};
  // The attempt's way (for the usage counters), start and the counters; set before the client runs.
  std::string network;
  int64_t started = 0;
  UseCounter counter;

 private:
  VncView* view_;
  Surface* surface_;
  RfbClient* client_ = nullptr;
  int attempt_;
  std::shared_ptr<int> alive_;
};

// ---- view ----

// One connection attempt: what its thread made, so that the view can end it.
struct VncView::Attempt {
  int number = 0;
  int64_t started = 0;
  std::shared_ptr<int> alive;
  // Guards `client` and `stopped`, which the UI thread and the attempt's thread both use.
  std::mutex mu;
  std::shared_ptr<RfbClient> client;
  bool stopped = false;
  // Ends the attempt's client; the thread then closes its tunnel itself.
  void Stop() {
    std::lock_guard<std::mutex> g(mu);
    // Set even when there is no client yet; the thread checks it before it publishes one.
    stopped = true;
    if (client) client->Close();
  }
};

VncView::VncView(Hosts::Host host, std::optional<std::string> passwordOverride, Neighbours neighbours, QWidget* parent)
    : QWidget(parent),
      host_(std::move(host)),
      neighbours_(std::move(neighbours)),
      passwordOverride_(std::move(passwordOverride)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  // The desktop with its overlay on the left, the SFTP panel's column on the right.
  side_ = std::make_unique<Sftp::SideColumn>(this, SftpWidthKey, neighbours_.files);
  auto* stage = new QWidget;
  side_->SetContent(stage);
  auto* grid = new QGridLayout(stage);
  grid->setContentsMargins(0, 0, 0, 0);
  // The surface keeps the view as its back pointer; setParent only moves the widget into the
  // stage.
  surface_ = new Surface(this);
  surface_->setParent(stage);
  grid->addWidget(surface_, 0, 0);
  overlay_ = new QWidget(stage);
  auto* overlayBox = new QVBoxLayout(overlay_);
  overlayBox->setContentsMargins(0, 0, 0, 0);
  message_ = new QWidget(overlay_);
  message_->setObjectName("vncOverlay");
  message_->setAttribute(Qt::WA_StyledBackground, true);
  message_->setStyleSheet("#vncOverlay { background: rgba(20, 22, 28, 230); border-radius: 14px; }");
  message_->setMaximumWidth(460);
  overlayBox->addWidget(message_, 0, Qt::AlignCenter);
  auto* panel = new QVBoxLayout(message_);
  panel->setContentsMargins(22, 18, 22, 18);
  panel->setSpacing(12);
  statusText_ = new QLabel(message_);
  statusText_->setWordWrap(true);
  statusText_->setAlignment(Qt::AlignCenter);
  statusText_->setStyleSheet("color: white; font-size: 14pt;");
  panel->addWidget(statusText_);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  passwordButton_ = new QPushButton(QString::fromStdString(Lang::Tr("비밀번호 입력")), message_);
  reconnectButton_ = new QPushButton(QString::fromStdString(Lang::Tr("다시 연결")), message_);
  cancelButton_ = new QPushButton(QString::fromStdString(Lang::Tr("취소")), message_);
  row->addStretch();
  row->addWidget(passwordButton_);
  row->addWidget(reconnectButton_);
  row->addWidget(cancelButton_);
  row->addStretch();
  panel->addLayout(row);
  QObject::connect(passwordButton_, &QPushButton::clicked, this, [this] { AskPassword(); });
  QObject::connect(reconnectButton_, &QPushButton::clicked, this, [this] {
    // Stopped first, so that a running countdown cannot start a second attempt. The retry count is
    // left alone, and a failure of this attempt therefore continues the series.
    reconnectTimer_.Stop();
    Reconnect(false);
  });
  QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { CancelReconnect(); });
  // The same grid cell as the surface, so the overlay lies on top of the desktop.
  grid->addWidget(overlay_, 0, 0, Qt::AlignCenter);
  // Comes last, since it shows the connecting card in the overlay built above.
  StartConnect();
}

VncView::~VncView() {
  // Joins the attempt threads, so that no reader thread calls the surface while it is detached.
  Close();
  surface_->Detach();
  // The panel uses the file host, which goes before the children do.
  side_.reset();
}

// "resize" depends on the connected server and can change during a session; the other features are
// fixed.
bool VncView::Has(std::string_view feature) const {
  return feature == "keys" || feature == "clipboard" || feature == "quality" || feature == "viewonly" ||
         (feature == "resize" && CanResize());
}

bool VncView::CanResize() const { return client_ && client_->CanResize(); }

// The message panel and the connecting card share the overlay, so each hides the other when shown.
// Countdown offers reconnecting now or cancelling; the password button needs both `enterPassword`
// and a button set other than None.
void VncView::ShowStatus(const std::string& text, Buttons buttons, bool enterPassword) {
  finishTimer_.Stop();
  if (card_) card_->hide();
  message_->show();
  statusText_->setText(QString::fromStdString(text));
  passwordButton_->setVisible(buttons != Buttons::None && enterPassword);
  reconnectButton_->setVisible(buttons != Buttons::None);
  reconnectButton_->setText(QString::fromStdString(
      buttons == Buttons::Countdown ? Lang::Tr("지금 다시 연결") : Lang::Tr("다시 연결")));
  cancelButton_->setVisible(buttons == Buttons::Countdown);
  overlay_->setVisible(true);
  overlay_->raise();
}

// The connecting card of this attempt, made when the attempt starts, with the text in its
// message slot and a cancel button that asks to close the tab.
void VncView::ShowCard(const std::string& text) {
  finishTimer_.Stop();
  message_->hide();
  // Later calls within the attempt only change the text; StartConnect discards the card so that
  // the next attempt gets a new one.
  if (!card_) {
    card_ = new UI::ConnectCard(QString::fromStdString(host_.Title()), QString::fromStdString(host_.Endpoint()),
                                QStringLiteral("VNC"), UI::Ui::DesktopGlyph, UI::ConnectCard::DesktopSteps());
    card_->setFixedWidth(520);
    cardText_ = new QLabel;
    cardText_->setWordWrap(true);
    cardText_->setAlignment(Qt::AlignCenter);
    cardText_->setFixedWidth(360);
    cardText_->setStyleSheet("color: white; font-weight: 600;");
    card_->Message()->SetContent(cardText_);
    auto* cancel = new QPushButton(QString::fromStdString(Lang::Tr("취소")));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet("QPushButton{background:rgba(255,255,255,0.12);color:white;border:0;border-radius:6px;"
                          "padding:6px 14px;margin-top:14px;}");
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { CloseRequested(); });
    card_->Action()->SetContent(cancel);
    overlay_->layout()->addWidget(card_);
    overlay_->layout()->setAlignment(card_, Qt::AlignCenter);
  }
  cardText_->setText(QString::fromStdString(text));
  card_->show();
  overlay_->setVisible(true);
  overlay_->raise();
}

std::string VncView::StatusText() const {
  // isVisibleTo asks whether the overlay would show if the view did, so the text is also right
  // while the view itself is hidden, as in a background tab.
  if (!overlay_->isVisibleTo(this)) return "";
  if (ConnectingCard()) return cardText_->text().toStdString();
  return statusText_->text().toStdString();
}

UI::ConnectCard* VncView::ConnectingCard() const {
  return card_ && overlay_->isVisibleTo(this) && card_->isVisibleTo(this) ? card_ : nullptr;
}

// The card shows its last step for a moment before the desktop shows, when its design has one.
void VncView::FinishConnecting() {
  // A last step of 350 ms or less is skipped and the desktop shows at once.
  if (ConnectingCard() && card_->StepMs() > 350) {
    card_->SetStep(2);
    if (card_->Animals()) card_->Animals()->StartClock();
    finishTimer_.Start(card_->StepMs(), 0, [this] {
      finishTimer_.Stop();
      // The session may have ended during the wait, and then the overlay must stay to show why.
      if (status_ == Connected && ConnectingCard()) overlay_->setVisible(false);
    });
    return;
  }
  overlay_->setVisible(false);
}

// Starts an attempt on the UI thread. Reconnect calls Drop first; the constructor has nothing to
// drop.
void VncView::StartConnect() {
  status_ = Connecting;
  StatusChanged();
  connectStarted_ = Sys::TickMs();
  if (card_) {
    card_->deleteLater();
    card_ = nullptr;
  }
  ShowCard(Lang::TrFormat("{0}에 연결하는 중...", host_.Title()));
  card_->StartedAt = connectStarted_;
  // A name or password typed by the user wins over the saved one and stays in force for later
  // attempts. Both are read here, so the thread never reads the overrides while AskPassword
  // changes them.
  std::string user = userOverride_ ? *userOverride_ : host_.User;
  std::string password = passwordOverride_ ? *passwordOverride_ : host_.Password;
  auto at = std::make_shared<Attempt>();
  // The new number makes whatever older attempts still post stale.
  at->number = ++attempt_;
  at->started = connectStarted_;
  at->alive = std::make_shared<int>(at->number);
  current_ = at;
  // The view holds the tokens until Close. A dropped attempt's token is thus still valid, and its
  // posts are turned away by number.
  aliveTokens_.push_back(at->alive);
  threads_.emplace_back([this, at, user = std::move(user), password = std::move(password)]() mutable {
    ConnectSequence(at, std::move(user), std::move(password));
  });
}

// The attempt's thread: the tunnel when the host names one, then the client's whole session.
void VncView::ConnectSequence(const std::shared_ptr<Attempt>& at, std::string user, std::string password) {
  // Posts carry the weak form, so that a queued post does not itself keep the token alive.
  std::weak_ptr<int> weak = at->alive;
  const int number = at->number;
  auto current = [this, number] { return attempt_.load() == number; };
  std::optional<Hosts::Host> tunnelHost;
  // The application's vault is used when there is one, otherwise one opened here. If the id is not
  // found, `tunnelHost` stays empty and the connection is made without a tunnel.
  if (!host_.JumpHostId.empty()) {
    if (Hosts::Vault* v = Base::Platform::Vault()) {
      tunnelHost = v->Find(host_.JumpHostId);
    } else {
      tunnelHost = Hosts::Vault().Find(host_.JumpHostId);
    }
  }
  // Declared outside the try block, because the code after it still needs the tunnel and the
  // listener to stop one and question the other.
  std::unique_ptr<SshTunnel> tunnel;
  std::shared_ptr<Listener> listener;
  std::exception_ptr error;
  std::string address = host_.Address;
  int port = host_.Port;
  std::string network = "direct";
  try {
    Route route = Resolve(host_);
    network = tunnelHost ? std::string("tunnel") : route.Network;
    address = route.Address;
    port = route.Port;
    std::optional<Route> direct;
    // Kept only without a tunnel; OnConnected later calls this route's Worked function if it has
    // one.
    if (!tunnelHost) direct = route;
    UI::UiTimer::Post([this, weak, direct, text = tunnelHost ? Lang::Tr("SSH 터널") : route.KindText] {
      if (weak.expired()) return;
      directRoute_ = direct;
      routeText_ = text;
      if (card_) card_->SetStep(1);
    });
    if (tunnelHost) {
      // The way to the SSH server is resolved separately; the VNC host's own address is handed to
      // Forward below, for the server's side to reach.
      Route via = Resolve(*tunnelHost);
      auto login = SshTunnel::LoginFor(*tunnelHost, via.Address, via.Port, via.Label);
      // The host-key question runs on the UI thread; this thread waits for the answer, or
      // gives up once the attempt is over.
      auto ask = [this, weak, current](const Ssh::KnownHosts::Question& q) {
        // Shared with the posted question, because this thread may stop waiting before the user
        // answers.
        auto answer = std::make_shared<std::promise<bool>>();
        auto got = answer->get_future();
        UI::UiTimer::Post([this, weak, q, answer] {
          bool yes = false;
          if (!weak.expired()) {
            yes = UI::Dialogs::Ask(window(), QString::fromStdString(q.Title), QString::fromStdString(q.Message),
                                   QString::fromStdString(q.ConfirmText), q.Dangerous);
          }
          answer->set_value(yes);
        });
        while (got.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
          // Close joins this thread on the UI thread, where the question would have to be
          // answered. Without this check each would wait for the other.
          if (!current()) return false;
        }
        return got.get();
      };
      tunnel = std::make_unique<SshTunnel>(login, ask);
      tunnel->Connect();
      // The client now talks to the tunnel's local end; host_.Address and host_.Port become the
      // far end.
      address = "127.0.0.1";
      port = tunnel->Forward(host_.Address, host_.Port);
    }
    listener = std::make_shared<Listener>(this, surface_, number, at->alive);
    listener->network = network;
    listener->started = at->started;
    listener->counter = neighbours_.countUse;
    RfbClient::Options options;
    options.offerJpeg = true;
    auto client = std::make_shared<RfbClient>(address, port, user, password, listener.get(), RfbClient::CertificateCheck{},
                                              options);
    listener->SetClient(client.get());
    client->SetQuality(Base::Prefs::VncQuality());
    {
      std::lock_guard<std::mutex> g(at->mu);
      // Stop may have run before there was a client to close. The test and the assignment share
      // the lock, so either this throws or Stop finds the client.
      if (at->stopped) throw IoError(IoError::Cause::Other, "stopped");
      at->client = client;
    }
    UI::UiTimer::Post([this, weak, client, number] {
      // Tested on the UI thread, since a newer attempt may have begun while the post was waiting.
      if (!weak.expired() && attempt_ == number) client_ = client;
    });
    // Lasts for the whole session. A return without an exception is treated below as the server
    // having ended it.
    client->Run();
  } catch (...) {
    error = std::current_exception();
  }
  // Read before the tunnel stops and kept for Classify, which words a refused host key differently
  // from other SSH errors.
  bool keyRejected = tunnel && Ssh::KnownHosts::WasRejected(&tunnel->Client());
  if (tunnel) tunnel->Stop();
  // A dropped attempt has closed its tunnel by now and reports nothing: no log line, no count and
  // no status.
  if (!current()) return;
  bool wasConnected = listener && listener->connectedOnce;
  Failure f;
  if (!error) {
    f.ended = true;
    f.wasConnected = wasConnected;
    f.message = Lang::Tr("서버가 세션을 닫았습니다.");
  } else {
    f = Classify(error, wasConnected, host_, tunnelHost, keyRejected);
    // A session that opened was already counted as a success in Connected, so an attempt is
    // counted once at most.
    if (!wasConnected) CountUse(neighbours_.countUse, network, false, 0, f.kind.empty() ? UnknownFailure : f.kind);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // The message never holds the password: the client's texts carry no credentials.
      char secs[32];
      snprintf(secs, sizeof secs, "%.1f", double(Sys::TickMs() - at->started) / 1000.0);
      Base::App::Log(std::string("vnc: session ended: ") + typeid(e).name() + ": " + e.what() +
                     " wasConnected=" + (wasConnected ? "true" : "false") + " after " + secs + " s");
    }
  }
  UI::UiTimer::Post([this, weak, number, f] {
    if (!weak.expired()) OnFailed(number, f);
  });
}

void VncView::OnConnected(int attempt) {
  // A post from an attempt that has since been replaced must not change the state of the new one.
  if (closed_ || attempt != attempt_) return;
  if (reconnectAttempts_ > 0) {
    Base::App::Log("vnc: session back after " + std::to_string(reconnectAttempts_) + " attempts");
  }
  // The next loss starts a new series, with the short delay and the full time limit again.
  reconnectAttempts_ = 0;
  if (current_) {
    std::lock_guard<std::mutex> g(current_->mu);
    // Taken from the attempt under its lock, so that the lines below have the client that reported
    // the connection.
    if (current_->client) client_ = current_->client;
  }
  if (client_) desktopName_ = client_->DesktopName();
  if (directRoute_ && directRoute_->Worked) directRoute_->Worked();
  connectedAt_ = Sys::TickMs();
  status_ = Connected;
  FinishConnecting();
  StatusChanged();
  surface_->setFocus();
  SendClipboard();
  surface_->RestartFitTimer();
}

// Rethrows the error twice: first to set the kind and whether a retry makes sense, then to choose
// the text. An error of neither type in the first pass keeps the defaults, and its empty kind is
// counted as UnknownFailure.
VncView::Failure VncView::Classify(const std::exception_ptr& error, bool wasConnected, const Hosts::Host& host,
                                   const std::optional<Hosts::Host>& tunnelHost, bool keyRejected) {
  Failure f;
  f.wasConnected = wasConnected;
  try {
    std::rethrow_exception(error);
  } catch (const RfbClient::RfbException& e) {
    f.authFailed = e.AuthFailed;
    f.kind = e.Kind;
    f.retryable = e.Kind == RfbKind::Timeout;
  } catch (const IoError& e) {
    f.kind = e.GetCause() == IoError::Cause::Socket    ? "Socket"
             : e.GetCause() == IoError::Cause::Timeout ? "Timeout"
                                                       : "Io";
    // A stream ended by the other side is not retried; socket errors, timeouts and other I/O
    // errors are.
    f.retryable = e.GetCause() != IoError::Cause::EndOfStream;
  } catch (...) {
  }
  // The refused host key is the real cause, so its text replaces that of the error it led to.
  if (keyRejected) {
    f.message = Ssh::KnownHosts::RejectedText();
    return f;
  }
  try {
    // TunnelLoginRefused derives from SshError and must be caught before it.
    std::rethrow_exception(error);
  } catch (const TunnelLoginRefused&) {
    f.message = Lang::Tr("SSH 터널 로그인에 실패했습니다.");
  } catch (const Ssh::SshError& e) {
    if (tunnelHost) {
      // The same port rule as in SshTunnel::LoginFor, so the message names the port for a saved
      // tunnel host of another protocol as 22.
      int port = tunnelHost->Protocol == Hosts::Protocol::SSH ? tunnelHost->Port : 22;
      f.message = Lang::Tr("SSH 터널: ") + Sftp::FailureTexts::ForConnection(e, tunnelHost->Address, port);
    } else {
      f.message = e.what();
    }
  } catch (...) {
    f.message = ErrorText(error, wasConnected, host);
  }
  return f;
}

void VncView::OnFailed(int attempt, const Failure& f) {
  if (closed_ || attempt != attempt_) return;
  // A refused log-in sets this only when the password was typed in this view; a server that asks
  // for a missing password always does.
  needsPassword_ = f.kind == RfbKind::NeedPassword || (f.authFailed && passwordTyped_);
  lastError_ = f.message;
  status_ = Ended;
  // The server closed the session in an orderly way, so the view offers to reconnect but does not
  // do so by itself.
  if (f.ended) {
    reconnectAttempts_ = 0;
    ShowStatus(lastError_, Buttons::Reconnect);
    StatusChanged();
    return;
  }
  // A first connection that fails is not repeated; retries need a session that was open or a
  // series already running. ScheduleReconnect stands last because it starts the countdown as soon
  // as it is called.
  if (f.retryable && (f.wasConnected || reconnectAttempts_ > 0) && ScheduleReconnect(f.message)) {
    StatusChanged();
    return;
  }
  if (reconnectAttempts_ > 0) {
    Base::App::Log("vnc: reconnecting stopped after " + std::to_string(reconnectAttempts_) + " attempts");
  }
  reconnectAttempts_ = 0;
  ShowStatus(lastError_, Buttons::Reconnect, f.authFailed);
  StatusChanged();
  // Last, because the prompt may start a new attempt, and the status set above belongs to the
  // failed one.
  if (f.kind == RfbKind::NeedPassword) AskPassword();
}

// Gives 3 s for the first attempt, then 5, 10, 15 and so on; from attempt 13 it stays at 60.
int VncView::ReconnectDelaySec(int attempt) { return attempt <= 1 ? 3 : std::min(5 * (attempt - 1), 60); }

// Returns false when automatic reconnecting is off, the view is closed or the series has lasted
// too long; the caller then shows the plain failure.
bool VncView::ScheduleReconnect(const std::string& message) {
  if (!Base::Prefs::GetBool(AutoReconnectKey, true) || closed_) return false;
  int64_t now = Sys::TickMs();
  // The limit runs from the first failure of the series and is tested only here, so a wait already
  // begun is not cut short.
  if (reconnectAttempts_ > 0 && now - failingSince_ > ReconnectSeriesMs) return false;
  if (reconnectAttempts_ == 0) failingSince_ = now;
  int n = ++reconnectAttempts_;
  int delay = ReconnectDelaySec(n);
  Base::App::Log("vnc: reconnect in " + std::to_string(delay) + " s (attempt " + std::to_string(n) + ")");
  reconnectDeadline_ = now + int64_t(delay) * 1000;
  auto refresh = [this, message, n] {
    int64_t left = reconnectDeadline_ - Sys::TickMs();
    // Rounded up, so 2500 ms shows as 3 s, and held at 1 or more so that the text does not say 0
    // just before the attempt.
    int secs = std::max<int64_t>(1, (left + 999) / 1000);
    ShowStatus(message + "\n" + Lang::TrFormat("{0}초 후 다시 연결합니다 ({1}번째 시도).", secs, n), Buttons::Countdown);
  };
  refresh();
  // Two ticks a second keep the shown seconds close to the clock; the attempt starts on the first
  // tick at or after the deadline.
  reconnectTimer_.Start(500, 500, [this, refresh] {
    if (closed_) {
      reconnectTimer_.Stop();
      return;
    }
    if (Sys::TickMs() < reconnectDeadline_) {
      refresh();
      return;
    }
    reconnectTimer_.Stop();
    Reconnect(true);
  });
  return true;
}

void VncView::CancelReconnect() {
  reconnectTimer_.Stop();
  // Ends the series: a reconnect asked for by hand that fails to open a session is then not
  // repeated automatically.
  reconnectAttempts_ = 0;
  ShowStatus(lastError_, Buttons::Reconnect);
}

void VncView::AskPassword() {
  QWidget* owner = window();
  if (!owner) return;
  // A Mac host is asked for a user's password, so a blank user name is asked for first.
  if (host_.Os == Hosts::HostOs::MAC) {
    std::string user = userOverride_ ? *userOverride_ : host_.User;
    if (Sys::TrimAscii(user).empty()) {
      auto name = UI::Dialogs::Prompt(owner, QString::fromStdString(host_.Title()),
                                      QString::fromStdString(Lang::Tr("사용자 이름")));
      if (!name) return;
      userOverride_ = std::string(Sys::TrimAscii(name->toStdString()));
    }
  }
  auto pw = UI::Dialogs::Prompt(owner, QString::fromStdString(Lang::TrFormat("{0} 비밀번호", host_.Title())),
                                QString::fromStdString(host_.Os == Hosts::HostOs::MAC
                                                           ? Lang::Tr("이 Mac 사용자의 비밀번호를 입력하세요.")
                                                           : Lang::Tr("VNC 서버의 비밀번호를 입력하세요.")),
                                {}, {}, true);
  // Cancelling here starts no attempt, but a user name entered above is kept for the next one.
  if (!pw) return;
  passwordOverride_ = pw->toStdString();
  // From now on a refused log-in counts as needing a password in OnFailed.
  passwordTyped_ = true;
  Reconnect(false);
}

std::string VncView::ErrorText(const std::exception_ptr& error, bool wasConnected, const Hosts::Host& host) {
  std::string cannot = Lang::TrFormat("{0}:{1}에 연결할 수 없습니다.", host.Address, host.Port);
  try {
    std::rethrow_exception(error);
  } catch (const RfbClient::RfbException& e) {
    // The missing password is told apart before the general refusal, which has a different text.
    if (e.Kind == RfbKind::NeedPassword) return Lang::Tr("서버에 비밀번호가 필요합니다.");
    if (e.AuthFailed) return Lang::Tr("서버가 사용자 이름이나 비밀번호를 거부했습니다.");
    if (e.Kind == RfbKind::Timeout) return cannot;
    if (e.Kind == RfbKind::Tls) return Lang::TrFormat("보안 연결을 만들 수 없습니다: {0}", e.what());
    return e.what();
  } catch (const IoError& e) {
    // The same I/O error reads differently once a session was open: the connection was closed or
    // lost, rather than never made.
    if (wasConnected) {
      return e.GetCause() == IoError::Cause::EndOfStream ? Lang::Tr("서버가 연결을 닫았습니다.")
                                                          : Lang::Tr("서버와의 연결이 끊어졌습니다.");
    }
    // Socket errors and timeouts mean the server was not reached; other causes mean the exchange
    // broke off before the session opened.
    if (e.GetCause() == IoError::Cause::Socket || e.GetCause() == IoError::Cause::Timeout) return cannot;
    return Lang::TrFormat("{0}:{1}와의 연결이 도중에 끊어졌습니다.", host.Address, host.Port);
  } catch (const std::exception& e) {
    return e.what();
  }
}

void VncView::Drop() {
  // Raised before the client is closed, so the thread that this wakes already finds itself
  // outdated and reports nothing.
  ++attempt_;
  if (current_) current_->Stop();
  // The thread has its own reference to the attempt and finishes by itself. It is not joined here,
  // which would hold up the UI; Close does that.
  current_.reset();
  client_.reset();
}

void VncView::Reconnect(bool automatic) {
  if (closed_) return;
  autoReconnecting_ = automatic;
  Drop();
  StartConnect();
}

void VncView::Close() {
  if (closed_) return;
  // Set first, so that the calls below cannot lead to another connection.
  closed_ = true;
  reconnectTimer_.Stop();
  finishTimer_.Stop();
  Drop();
  side_->Close();
  // The threads hold references too, so the tokens expire once the joins below are done. Posts
  // still queued then do nothing.
  aliveTokens_.clear();
  // The list also holds the threads of earlier, dropped attempts.
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void VncView::SendClipboard() {
  if (!client_) return;
  if (auto* cb = QGuiApplication::clipboard()) {
    std::string text = cb->text().toStdString();
    // An empty clipboard, or one without text, is not offered to the server.
    if (!text.empty()) client_->SendClipboard(text);
  }
}

std::string VncView::RouteText() const { return routeText_; }

namespace {
// A host at its own address and port.
VncView::Route DirectTo(const Hosts::Host& host) {
  VncView::Route r = Sftp::FileHost::DirectRoute(host);
  // DirectRoute belongs to the SFTP side; the port and the identity are set here from the VNC
  // host's own values.
  r.Port = host.Port;
  r.Label = r.DirectText = Ssh::KnownHosts::Identity(host.Address, host.Port);
  r.KindText = Lang::Tr("직접 연결");
  return r;
}
}  // namespace

// Called from the attempt's thread for the VNC host and the tunnel host alike, so the `routes`
// function must work off the UI thread.
VncView::Route VncView::Resolve(const Hosts::Host& host) const {
  return neighbours_.routes ? neighbours_.routes(host) : DirectTo(host);
}

// One use of the account's usage counters; the counters' own failure never reaches the session.
void VncView::CountUse(const UseCounter& counter, const std::string& network, bool success, int64_t ms,
                       const std::string& failure) {
  try {
    if (counter) counter(UsageKind, success, ms, network, failure);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("vnc: usage count failed: ") + e.what());
  }
}

void VncView::ToggleFiles(const Hosts::Host& sshHost, Sftp::FileHost::PasswordSource passwords) {
  if (closed_) return;
  if (side_->Shown()) {
    side_->Hide();
  } else {
    // Hiding the panel keeps the file host, and showing it again for the same SSH host reuses it.
    // For another host the panel is closed first, because it uses the old one.
    if (!fileHost_ || fileHost_->Host().Id != sshHost.Id) {
      side_->Close();
      // Host-key questions of the panel's workers are asked on the UI thread.
      QPointer<VncView> self(this);
      auto ask = [self](const Ssh::KnownHosts::Question& q) {
        auto answer = std::make_shared<std::promise<bool>>();
        auto got = answer->get_future();
        UI::UiTimer::Post([self, q, answer] {
          // If the view is gone by now the answer is no, which still releases the waiting worker.
          answer->set_value(self && UI::Dialogs::Ask(self->window(), QString::fromStdString(q.Title),
                                                      QString::fromStdString(q.Message),
                                                      QString::fromStdString(q.ConfirmText), q.Dangerous));
        });
        return got.get();
      };
      // The panel's workers resolve on their own threads, the way the view does.
      Sftp::FileHost::RouteResolver routes = neighbours_.routes ? neighbours_.routes : DirectTo;
      fileHost_ = std::make_unique<Sftp::FileHost>(std::move(passwords), sshHost, ask, std::move(routes));
      fileHost_->SetPhrases(Sftp::PhrasePrompt(this));
    }
    side_->Show(fileHost_.get());
    side_->Fit(width());
    side_->Panel()->Current();
  }
  // The panel takes width from the desktop, so a new remote size may be due.
  surface_->RestartFitTimer();
  StatusChanged();
}

bool VncView::FilesShown() const { return side_->Shown(); }

QWidget* VncView::FilesPanel() const { return side_->Panel(); }

// Builds the rows afresh at each call and stores a traffic sample at the end, so the rates cover
// the time since the previous call.
std::vector<VncView::InfoSection> VncView::InfoSections() {
  auto dash = std::string("-");
  auto onOff = [](bool on) { return UI::ConnInfo::OnOff(on); };
  std::vector<InfoSection> out;
  InfoSection conn{Lang::Tr("연결"), {}};
  conn.Rows.push_back({Lang::Tr("주소"), host_.Address + ":" + std::to_string(host_.Port)});
  if (!routeText_.empty()) conn.Rows.push_back({Lang::Tr("경로"), routeText_});
  conn.Rows.push_back({Lang::Tr("데스크톱 이름"), desktopName_.empty() ? dash : desktopName_});
  conn.Rows.push_back({Lang::Tr("상태"),
                       status_ == Connected    ? Lang::Tr("연결됨")
                       : status_ == Connecting ? Lang::Tr("연결 중")
                                               : Lang::Tr("종료됨"),
                       status_ == Connected ? UI::Ui::OkTone : status_ == Connecting ? UI::Ui::WarningTone : UI::Ui::DangerTone});
  conn.Rows.push_back({Lang::Tr("연결 시간"), status_ == Connected ? UI::ConnInfo::FormatSince(Sys::TickMs() - connectedAt_) : dash});
  out.push_back(conn);
  InfoSection disp{Lang::Tr("화면"), {}};
  disp.Rows.push_back({Lang::Tr("해상도"), client_ && client_->Width() > 0
                                               ? std::to_string(client_->Width()) + " x " + std::to_string(client_->Height())
                                               : dash});
  int q = Base::Prefs::VncQuality();
  // -1, 8 and 6 have names of their own; whatever else is stored reads as low.
  disp.Rows.push_back({Lang::Tr("화질"), q == -1 ? Lang::Tr("무손실") : q == 8 ? Lang::Tr("높음")
                                                                    : q == 6   ? Lang::Tr("보통")
                                                                               : Lang::Tr("낮음")});
  disp.Rows.push_back({Lang::Tr("원격 크기 맞춤"),
                       CanResize() ? onOff(Base::Prefs::GetBool("vncResizeRemote", true)) : Lang::Tr("지원 안 함")});
  disp.Rows.push_back({Lang::Tr("보기 전용"), onOff(viewOnly_)});
  out.push_back(disp);
  InfoSection traffic{Lang::Tr("트래픽"), {}};
  int64_t now = Sys::TickMs();
  int64_t rx = client_ ? client_->BytesReceived() : 0, tx = client_ ? client_->BytesSent() : 0;
  auto bytes = [](double b) { return UI::ConnInfo::FormatBytes(static_cast<int64_t>(b)); };
  std::string down = dash, up = dash;
  // A rate needs an earlier sample, so the first call shows dashes.
  if (status_ == Connected && sample_.set) {
    // 3,000,000 bytes in 1.5 s give 2,000,000 per second. Two calls in quick succession are
    // counted as 0.2 s apart, which avoids a division by zero and wild figures.
    double dt = std::max(0.2, double(now - sample_.at) / 1000.0);
    down = bytes(double(rx - sample_.received) / dt) + "/s";
    up = bytes(double(tx - sample_.sent) / dt) + "/s";
  }
  traffic.Rows.push_back({Lang::Tr("받기 속도"), down});
  traffic.Rows.push_back({Lang::Tr("보내기 속도"), up});
  traffic.Rows.push_back({Lang::Tr("합계"), bytes(double(rx + tx)) + " (" + bytes(double(rx)) + " / " + bytes(double(tx)) + ")"});
  out.push_back(traffic);
  sample_ = {rx, tx, now, true};
  return out;
}

void VncView::SendCtrlAltDel() {
  if (!client_) return;
  // Control, Alt and Delete go down in this order and come up in reverse, so Delete is pressed and
  // released while both modifiers are held.
  for (uint32_t k : {0xFFE3u, 0xFFE9u, 0xFFFFu}) client_->SendKey(k, true);
  for (uint32_t k : {0xFFFFu, 0xFFE9u, 0xFFE3u}) client_->SendKey(k, false);
}

void VncView::SetQuality(int level) {
  // Saved even without a client; the next attempt reads the setting before it runs.
  Base::Prefs::SetVncQuality(level);
  if (client_) client_->SetQuality(level);
}

void VncView::SetResizeRemote(bool on) {
  Base::Prefs::SetBool("vncResizeRemote", on);
  // Switching it on asks for a fitting size after the usual delay. Switching it off sends nothing,
  // so the remote desktop keeps its present size.
  if (on) surface_->RestartFitTimer();
}

void VncView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The side column is fitted again to the new width; the surface learns of its own change through
  // its resizeEvent.
  side_->Fit(width());
}

}  // namespace Pylonar::Vnc
