#include "main/vnc/ui/vnc_view.h"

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
#include "main/base/prefs.h"

namespace Pylonar::Vnc {

using Base::Lang;

// ---- listener: the client's callbacks, on the reader thread ----

class VncView::Listener : public RfbClient::IListener {
 public:
  Listener(VncView* view, Surface* surface, int attempt, std::shared_ptr<int> alive)
      : view_(view), surface_(surface), attempt_(attempt), alive_(std::move(alive)) {}
  void SetClient(RfbClient* c) { client_ = c; }
  void Connected(const std::string&, int width, int height) override {
    connectedOnce = true;
    surface_->Resize(width, height);
    std::weak_ptr<int> alive = alive_;
    VncView* view = view_;
    int attempt = attempt_;
    UI::UiTimer::Post([alive, view, attempt] {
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
    UI::UiTimer::Post([alive, text] {
      if (alive.expired()) return;
      if (auto* cb = QGuiApplication::clipboard()) cb->setText(QString::fromStdString(text));
    });
  }
  std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) override {
    return DecodeJpegPixels(data, size);
  }
  std::atomic<bool> connectedOnce{false};

 private:
  VncView* view_;
  Surface* surface_;
  RfbClient* client_ = nullptr;
  int attempt_;
  std::shared_ptr<int> alive_;
};

// ---- view ----

VncView::VncView(Hosts::Host host, std::optional<std::string> passwordOverride, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), passwordOverride_(std::move(passwordOverride)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  surface_ = new Surface(this);
  grid->addWidget(surface_, 0, 0);
  overlay_ = new QWidget(this);
  overlay_->setObjectName("vncOverlay");
  overlay_->setStyleSheet("#vncOverlay { background: rgba(20, 22, 28, 230); border-radius: 14px; }");
  overlay_->setMaximumWidth(460);
  auto* box = new QVBoxLayout(overlay_);
  box->setContentsMargins(22, 18, 22, 18);
  box->setSpacing(12);
  statusText_ = new QLabel(overlay_);
  statusText_->setWordWrap(true);
  statusText_->setAlignment(Qt::AlignCenter);
  statusText_->setStyleSheet("color: white; font-size: 14pt;");
  box->addWidget(statusText_);
  reconnectButton_ = new QPushButton(QString::fromStdString(Lang::Tr("다시 연결")), overlay_);
  box->addWidget(reconnectButton_, 0, Qt::AlignCenter);
  QObject::connect(reconnectButton_, &QPushButton::clicked, this, [this] { Reconnect(); });
  grid->addWidget(overlay_, 0, 0, Qt::AlignCenter);
  StartConnect();
}

VncView::~VncView() {
  Close();
  surface_->Detach();
}

bool VncView::Has(std::string_view feature) const {
  return feature == "keys" || feature == "clipboard" || feature == "quality" || feature == "viewonly" ||
         (feature == "resize" && CanResize());
}

bool VncView::CanResize() const { return client_ && client_->CanResize(); }

void VncView::ShowStatus(const std::string& text, bool withReconnect) {
  statusText_->setText(QString::fromStdString(text));
  reconnectButton_->setVisible(withReconnect);
  overlay_->setVisible(true);
  overlay_->raise();
}

void VncView::StartConnect() {
  status_ = Connecting;
  StatusChanged();
  ShowStatus(Lang::TrFormat("{0}에 연결하는 중...", host_.Title()), false);
  int attempt = ++attempt_;
  std::string user = host_.User;
  std::string password = passwordOverride_ ? *passwordOverride_ : host_.Password;
  RfbClient::Options options;
  options.offerJpeg = true;
  auto alive = std::make_shared<int>(attempt);
  // The listener and the client live as long as the thread of their attempt.
  listener_ = std::make_shared<Listener>(this, surface_, attempt, alive);
  client_ = std::make_shared<RfbClient>(host_.Address, host_.Port, user, password, listener_.get(),
                                        RfbClient::CertificateCheck{}, options);
  listener_->SetClient(client_.get());
  client_->SetQuality(Base::Prefs::VncQuality());
  auto client = client_;
  auto listener = listener_;
  threads_.emplace_back([this, client, listener, attempt, alive] {
    std::exception_ptr error;
    try {
      client->Run();
    } catch (...) {
      error = std::current_exception();
    }
    bool wasConnected = listener->connectedOnce;
    std::weak_ptr<int> weak = alive;
    UI::UiTimer::Post([this, weak, attempt, error, wasConnected] {
      if (!weak.expired()) OnEnded(attempt, error, wasConnected);
    });
  });
  aliveTokens_.push_back(alive);
}

void VncView::OnConnected(int attempt) {
  if (closed_ || attempt != attempt_) return;
  status_ = Connected;
  overlay_->setVisible(false);
  StatusChanged();
  surface_->setFocus();
  if (auto* cb = QGuiApplication::clipboard(); cb && client_) {
    std::string text = cb->text().toStdString();
    if (!text.empty()) client_->SendClipboard(text);
  }
  surface_->RestartFitTimer();
}

void VncView::OnEnded(int attempt, std::exception_ptr error, bool wasConnected) {
  if (closed_ || attempt != attempt_) return;
  status_ = Ended;
  if (!error) {
    lastError_ = Lang::Tr("서버가 세션을 닫았습니다.");
  } else {
    lastError_ = ErrorText(error, wasConnected, host_);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      // The message never holds the password: the client's texts carry no credentials.
      Base::App::Log(std::string("vnc: session ended: ") + e.what() + (wasConnected ? " (was connected)" : ""));
    }
  }
  ShowStatus(lastError_, true);
  StatusChanged();
}

std::string VncView::ErrorText(const std::exception_ptr& error, bool wasConnected, const Hosts::Host& host) {
  std::string cannot = Lang::TrFormat("{0}:{1}에 연결할 수 없습니다.", host.Address, host.Port);
  try {
    std::rethrow_exception(error);
  } catch (const RfbClient::RfbException& e) {
    if (e.Kind == RfbKind::NeedPassword) return Lang::Tr("서버에 비밀번호가 필요합니다.");
    if (e.AuthFailed) return Lang::Tr("서버가 사용자 이름이나 비밀번호를 거부했습니다.");
    if (e.Kind == RfbKind::Timeout) return cannot;
    if (e.Kind == RfbKind::Tls) return Lang::TrFormat("보안 연결을 만들 수 없습니다: {0}", e.what());
    return e.what();
  } catch (const IoError& e) {
    if (wasConnected) {
      return e.GetCause() == IoError::Cause::EndOfStream ? Lang::Tr("서버가 연결을 닫았습니다.")
                                                          : Lang::Tr("서버와의 연결이 끊어졌습니다.");
    }
    if (e.GetCause() == IoError::Cause::Socket || e.GetCause() == IoError::Cause::Timeout) return cannot;
    return Lang::TrFormat("{0}:{1}와의 연결이 도중에 끊어졌습니다.", host.Address, host.Port);
  } catch (const std::exception& e) {
    return e.what();
  }
}

void VncView::Drop() {
  ++attempt_;
  if (client_) client_->Close();
}

void VncView::Reconnect() {
  if (closed_) return;
  Drop();
  StartConnect();
}

void VncView::Close() {
  if (closed_) return;
  closed_ = true;
  Drop();
  aliveTokens_.clear();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  client_.reset();
  listener_.reset();
}

void VncView::SendCtrlAltDel() {
  if (!client_) return;
  for (uint32_t k : {0xFFE3u, 0xFFE9u, 0xFFFFu}) client_->SendKey(k, true);
  for (uint32_t k : {0xFFFFu, 0xFFE9u, 0xFFE3u}) client_->SendKey(k, false);
}

void VncView::SetQuality(int level) {
  Base::Prefs::SetVncQuality(level);
  if (client_) client_->SetQuality(level);
}

void VncView::SetResizeRemote(bool on) {
  Base::Prefs::SetBool("vncResizeRemote", on);
  if (on) surface_->RestartFitTimer();
}

void VncView::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

}  // namespace Pylonar::Vnc
