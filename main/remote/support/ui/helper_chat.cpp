/*
 * Lays a chat panel over a host widget and opens its input once the other side has agreed to chat.
 * The flags in chat_ hold where that agreement stands: requests and peer events change them, and
 * Update turns them into the panel's input state and tells the owner through onChanged_. The panel
 * and its resize strip are made on the first Toggle, so there may be none when an event arrives.
 * The width goes from the settings into width_, and Place applies it.
 */
#include "main/remote/support/ui/helper_chat.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/support_helper.h"
#include "main/remote/support/ui/support_chat_panel.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;
using Base::Prefs;
constexpr int Margin = 10;

using UI::Q;

// The strip at the panel's left edge that resizes it.
class Grip final : public QWidget {
 public:
  Grip(QWidget* host, HelperChat& chat) : QWidget(host), chat_(chat) {
    setObjectName("chatGrip");
    setCursor(Qt::SizeHorCursor);
    setFixedWidth(8);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !chat_.Panel()) return;
    dragging_ = true;
    // Measured in the host's coordinates, because the strip moves with the panel during the drag
    // and its own coordinates would shift under the pointer.
    startX_ = parentWidget()->mapFromGlobal(e->globalPosition()).x();
    startWidth_ = chat_.Panel()->width();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!dragging_) return;
    const double x = parentWidget()->mapFromGlobal(e->globalPosition()).x();
    // Not stored while dragging; the release writes the final width once.
    chat_.SetWidth(HelperChat::DraggedWidth(startWidth_, static_cast<int>(std::lround(x - startX_)), parentWidget()->width()), false);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    if (!dragging_) return;
    dragging_ = false;
    chat_.SetWidth(chat_.Panel()->width(), true);
  }

 private:
  HelperChat& chat_;
  bool dragging_ = false;
  double startX_ = 0;
  int startWidth_ = 0;
};

}  // namespace

HelperChat::HelperChat(QWidget* host, std::shared_ptr<SupportHelper> session, std::function<void()> onChanged,
                       std::function<void()> onFileButton)
    : host_(host), session_(std::move(session)), onChanged_(std::move(onChanged)), onFileButton_(std::move(onFileButton)) {}

HelperChat::~HelperChat() = default;

// A stored width below MinWidth gives the default, not the minimum: 200 gives 320, while 260 stays
// 260.
int HelperChat::StoredWidth() {
  const int stored = Prefs::ToInt(Prefs::GetNumber(WidthKey, DefaultWidth));
  return stored < MinWidth ? DefaultWidth : stored;
}

// The panel hangs on the right edge, so a drag to the left (negative dx) widens it: 320 with dx
// -50 gives 370, but a host 400 wide stops it at 340. The inner max keeps the upper bound from
// falling below MinWidth, which std::clamp does not allow.
int HelperChat::DraggedWidth(int startWidth, int dx, int hostWidth) {
  return std::clamp(startWidth - dx, MinWidth, std::max(MinWidth, hostWidth - 60));
}

void HelperChat::SetWidth(int width, bool store) {
  width_ = width;
  if (store) Prefs::SetNumber(WidthKey, width);
  Place();
}

void HelperChat::Make() {
  width_ = StoredWidth();
  panel_ = new SupportChatPanel(
      chat_, [this](const std::string& text) { return Send(text); }, nullptr, onFileButton_, true, host_);
  // Starts hidden, so that the Toggle that needed it flips it to visible.
  panel_->hide();
  grip_ = new Grip(host_, *this);
  grip_->hide();
  UpdateNotice();
}

void HelperChat::Place() {
  if (!panel_) return;
  const QRect r = host_->rect();
  panel_->setGeometry(r.width() - Margin - width_, r.top() + Margin, width_, std::max(0, r.height() - 2 * Margin));
  grip_->setGeometry(panel_->x() - 4, panel_->y(), 8, panel_->height());
  // The strip follows the panel's visibility only here, so whoever shows or hides the panel must
  // call Place afterwards.
  grip_->setVisible(panel_->isVisible());
  if (panel_->isVisible()) {
    panel_->raise();
    // Raised last, to stay on top where it overlaps the panel's edge by 4 px.
    grip_->raise();
  }
}

void HelperChat::Toggle(bool focus) {
  if (!panel_) Make();
  panel_->setVisible(!panel_->isVisible());
  Place();
  if (panel_->isVisible()) {
    chat_.Unread = 0;
    Update();
    if (focus) panel_->FocusInput();
  }
  // Closing does not go through Update, so the owner hears of it here; on opening this call
  // follows the one in Update.
  if (onChanged_) onChanged_();
}

bool HelperChat::IsOpen() const { return panel_ && panel_->isVisible(); }

std::string HelperChat::Label() const {
  if (chat_.Unread == 0) return Lang::Tr("채팅");
  return Lang::TrFormat("채팅 ({0})", chat_.Unread);
}

bool HelperChat::Send(const std::string& text) { return session_->Send(SupportChat::Message(text)); }

void HelperChat::OnText(const std::string& text) {
  if (!chat_.AddPeer(text)) return;
  // A line from the peer counts as consent, even when no request was made. The panel then opens
  // without taking the keyboard focus.
  chat_.Granted = true;
  if (!IsOpen()) Toggle(false);
  chat_.Unread = 0;
  Update();
}

void HelperChat::OnAnswer(bool accepted) {
  chat_.Pending = false;
  if (accepted) {
    chat_.Granted = true;
    chat_.AddOwn(Lang::Tr("상대가 채팅을 수락했습니다."));
    if (!IsOpen()) Toggle(true);
  } else {
    // RequestChat returns early on this flag, so a refusal is not followed by another request
    // while it is set.
    chat_.Declined = true;
    chat_.AddOwn(Lang::Tr("상대가 채팅을 거절했습니다."));
  }
  Update();
}

void HelperChat::RequestChat() {
  if (chat_.Granted || chat_.Pending || chat_.Declined) return;
  // Pending is set only if the request went out; after a failure the flags stay as they were and
  // the user can ask again.
  if (session_->Send(nlohmann::json{{ChannelProtocol::TypeKey, AskKind}})) {
    chat_.Pending = true;
    chat_.AddOwn(Lang::Tr("채팅 요청을 보냈습니다."));
    Update();
  } else {
    chat_.AddOwn(Lang::Tr("채팅 요청을 보내지 못했습니다."));
  }
}

void HelperChat::Update() {
  if (panel_) {
    // Granted is tested first, so it wins over a Pending flag that OnText leaves set.
    if (chat_.Granted) {
      panel_->SetSlot(nullptr);
      panel_->SetEnabled(true);
    } else {
      panel_->SetEnabled(false, Q(chat_.Declined  ? Lang::Tr("상대가 채팅을 거절했습니다.")
                                  : chat_.Pending ? Lang::Tr("상대의 답을 기다리는 중…")
                                                  : Lang::Tr("채팅하려면 먼저 요청하세요.")));
      if (!chat_.Declined && !chat_.Pending) {
        auto* ask = new QPushButton(Q(Lang::Tr("채팅 요청")));
        ask->setObjectName("chatAsk");
        QObject::connect(ask, &QPushButton::clicked, ask, [this] { RequestChat(); });
        panel_->SetSlot(ask);
      } else {
        panel_->SetSlot(nullptr);
      }
    }
  }
  if (onChanged_) onChanged_();
}

void HelperChat::UpdateNotice() {
  if (!panel_) return;
  const std::string peer = session_->State().PeerName();
  const QString text = Q(peer.empty() ? Lang::Tr("채팅") : Lang::TrFormat("{0} 님과 채팅", peer));
  if (panel_->Notice() != text) panel_->SetNotice(text);
}

void HelperChat::Reset() {
  // An untouched log skips the clearing and the owner's notification; the panel is hidden either
  // way.
  if (!chat_.Lines().empty() || chat_.Unread > 0 || chat_.Granted || chat_.Pending || chat_.Declined) {
    chat_.Clear();
    if (panel_) Update();
  }
  if (panel_) {
    panel_->hide();
    Place();
  }
}

}  // namespace Pylonar::Companion
