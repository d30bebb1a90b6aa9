/*
 * Runs the chat of one support session: it takes in the peer's request and texts, asks the local
 * user to accept, sends replies and shows a floating window on demand. The chat state is held
 * apart from the window, so texts are still recorded while no window is open, and the badge
 * reports them. Start must come first; before it and after Reset, calls on the chat return without
 * effect. Changes to the chat state fire its Changed signal, which redraws the request banner
 * while a window is open.
 */
#include "main/ui/webbar/support_chat_window.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/remote/support/ui/support_chat_panel.h"
#include "main/serve/support/support_chat.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Companion::SupportChat;
using Companion::SupportChatPanel;

namespace {

void Log(const std::string& line) { Base::App::Log("support chat window: " + line); }

constexpr const char* ChatGlyph = "\u2709";
constexpr const char* CloseGlyph = "\u2715";

}  // namespace

// The text key is written only when Text is set, so an accept or decline message carries the type
// key alone, while an empty text still gets its key.
nlohmann::json JsonNodeMessage::ToJson() const {
  nlohmann::json j{{SupportChat::TypeKey, Kind}};
  if (Text) j[SupportChat::TextKey] = *Text;
  return j;
}

// The floating window: a frameless, topmost card with a title row and the chat panel.
class ChatWindow final : public QWidget {
 public:
  ChatWindow(SupportChatWindow* owner, SupportChat& chat) : owner_(owner) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint);
    // Without a compositor the see-through margin around the card would show black: the card
    // then fills an opaque window edge to edge, square, its border line the window's edge.
    const bool composited = Chrome::Composited();
    setAttribute(Qt::WA_TranslucentBackground, composited);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("supportChatWindow");
    setMinimumSize(SupportChatWindow::MinWidth, 260);
    auto* outer = new QVBoxLayout(this);
    // The margin leaves the shadow room to be drawn in; without a compositor there is no shadow
    // and no margin.
    const int margin = composited ? 10 : 0;
    outer->setContentsMargins(margin, margin, margin, margin);
    frame_ = new QFrame;
    frame_->setObjectName("supportChatFrame");
    const QColor bg = Ui::Surface.Color(), border = Ui::Brush(Ui::Accent, 127).Color();
    // HexArgb keeps the alpha in the colour string. The corner radius is cut to whole pixels: a
    // corner scale of 0.25 gives 3.5, so 3.
    frame_->setStyleSheet(QString("#supportChatFrame { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(bg.name(QColor::HexArgb), border.name(QColor::HexArgb))
                              .arg(composited ? static_cast<int>(14 * Look::CornerScale()) : 0));
    if (composited) {
      auto* shadow = new QGraphicsDropShadowEffect(frame_);
      shadow->setOffset(0, 4);
      shadow->setBlurRadius(22);
      shadow->setColor(QColor(0, 0, 0, 110));
      frame_->setGraphicsEffect(shadow);
    }
    auto* dock = new QVBoxLayout(frame_);
    dock->setContentsMargins(14, 12, 14, 12);
    dock->setSpacing(0);
    titleRow_ = new QWidget;
    titleRow_->setCursor(Qt::SizeAllCursor);
    titleRow_->installEventFilter(new DragFilter(titleRow_));
    auto* row = new QHBoxLayout(titleRow_);
    row->setContentsMargins(0, 0, 0, 10);
    auto* glyph = Ui::IconText(ChatGlyph, 15, Ui::Accent);
    glyph->setContentsMargins(0, 0, 8, 0);
    row->addWidget(glyph);
    title_ = Ui::Text({}, 13.5, std::nullopt, 600);
    title_->setObjectName("supportChatTitle");
    row->addWidget(title_, 1);
    auto* close = Ui::GlyphButton(CloseGlyph, Q(Lang::Tr("닫기")), 12);
    close->setObjectName("supportChatClose");
    close->setFocusPolicy(Qt::NoFocus);
    close->setCursor(Qt::ArrowCursor);
    QObject::connect(close, &QToolButton::clicked, this, [this] { this->close(); });
    row->addWidget(close);
    dock->addWidget(titleRow_);
    outer->addWidget(frame_);
    motion_ = new WindowMotion(this, [this]() -> QWidget* { return frame_; }, -6);
    ResizeEdges::Attach(this, QSize(SupportChatWindow::MinWidth, SupportChatWindow::MinHeight), [this](QSize s) {
      if (owner_) owner_->SaveSize(s);
    });
    (void)chat;
  }

  void SetPanel(SupportChatPanel* panel) {
    panel_ = panel;
    // The layout makes the frame the panel's parent, so the panel is destroyed together with the
    // window.
    frame_->layout()->addWidget(panel);
  }
  SupportChatPanel* Panel() const { return panel_; }
  void SetTitle(const QString& text) {
    title_->SetFullText(text);
    setWindowTitle(text);
  }
  bool Closing() const { return motion_->GetState() != WindowMotion::Open; }
  // Once detached, neither a resize nor the final close is reported to the owner.
  void Detach() { owner_ = nullptr; }

 protected:
  // Can run twice for one closing. While the window is open the motion may take the event over,
  // and the method then returns without telling the owner. A close that arrives in another state,
  // or that the motion does not take, reports to the owner and goes on to the base class, after
  // which WA_DeleteOnClose frees the window.
  void closeEvent(QCloseEvent* e) override {
    if (motion_->GetState() == WindowMotion::Open && motion_->AnimateClose(e)) return;
    if (owner_) owner_->Closed(this);
    owner_ = nullptr;
    QWidget::closeEvent(e);
  }

 private:
  SupportChatWindow* owner_;
  QFrame* frame_ = nullptr;
  QWidget* titleRow_ = nullptr;
  TextBlock* title_ = nullptr;
  SupportChatPanel* panel_ = nullptr;
  WindowMotion* motion_ = nullptr;
};

SupportChatWindow::SupportChatWindow(Neighbours n) : n_(std::move(n)) {}

// Deletes the window directly, because close() may only start a motion that would outlast this
// object.
SupportChatWindow::~SupportChatWindow() {
  bannerLink_.disconnect();
  if (window_) {
    ChatWindow* w = window_;
    window_ = nullptr;
    w->Detach();
    delete w;
  }
}

QWidget* SupportChatWindow::Window() const { return window_; }
SupportChatPanel* SupportChatWindow::Panel() const { return window_ ? window_->Panel() : nullptr; }
// A window that is still playing its closing motion counts as not visible, so texts arriving then
// stay unread and Toggle opens a new window.
bool SupportChatWindow::Visible() const { return window_ && window_->isVisible() && !window_->Closing(); }

// Without a fromLocalUser callback the answer is no, so accepting by button, sending from the
// panel and attaching files are all refused.
bool SupportChatWindow::Strict(const std::string& what) const { return n_.fromLocalUser && n_.fromLocalUser(what, true); }

// ---- The session's chat ----

void SupportChatWindow::Start(std::function<bool(const JsonNodeMessage&)> send, std::function<bool()> canSend,
                              std::function<void()> attach) {
  // Drops the previous session's window, chat and callbacks before the new ones are stored; the
  // other way round Reset would clear the new ones.
  Reset();
  chat_ = std::make_unique<SupportChat>();
  send_ = std::move(send);
  canSend_ = std::move(canSend);
  attach_ = std::move(attach);
}

void SupportChatWindow::Reset() {
  bannerLink_.disconnect();
  if (window_) {
    ChatWindow* w = window_;
    window_ = nullptr;
    // Detaching first keeps the close from calling back into Closed() in the middle of the reset.
    w->Detach();
    w->close();
  }
  chat_.reset();
  send_ = nullptr;
  canSend_ = nullptr;
  attach_ = nullptr;
  // Called directly because UpdateBadge does nothing once chat_ is gone.
  if (n_.badge) n_.badge(0, false);
}

void SupportChatWindow::RequestChat() {
  // A request counts only when the chat is neither accepted, declined nor already waiting. After a
  // decline, further requests are ignored for as long as this chat lasts.
  if (!chat_ || chat_->Granted || chat_->Declined || chat_->Pending) return;
  chat_->Pending = true;
  Log("the viewer asks to chat");
  chat_->Changed();
  UpdateBadge();
}

void SupportChatWindow::Receive(const std::string& text) {
  if (!chat_) return;
  if (!chat_->Granted) {
    Log("a chat text before the chat was accepted was dropped");
    return;
  }
  // A text that arrives while the window is showing counts as read at once; otherwise the unread
  // count stands and goes to the badge.
  if (chat_->AddPeer(text) && Visible()) chat_->Unread = 0;
  UpdateBadge();
}

void SupportChatWindow::BeginTransfer(const std::string& key, const std::string& name, bool own) {
  if (chat_) chat_->AddFileOnce(key, name, own);
}

void SupportChatWindow::SetProgress(const std::string& key, int percent) {
  if (chat_) chat_->SetProgress(key, percent);
}

void SupportChatWindow::EndTransfer(const std::string& key, const std::string& text, bool own, const std::string& path) {
  // An empty path means there is no file to point to, and is passed on as no value.
  if (chat_) chat_->FinishFile(key, text, own, path.empty() ? std::nullopt : std::optional<std::string>(path));
}

void SupportChatWindow::CloseTransfer(const std::string& key, const std::string& text) {
  if (chat_) chat_->FailFile(key, text);
}

void SupportChatWindow::AcceptChat() {
  // A repeated accept stops here, so the peer is not told twice. Send also comes through this
  // method, not just the banner's button.
  if (!chat_ || chat_->Granted) return;
  chat_->Granted = true;
  chat_->Pending = false;
  if (send_) send_(JsonNodeMessage{AcceptedKind, std::nullopt});
  Log("chat accepted");
  chat_->AddOwn(Lang::Tr("채팅을 수락했습니다."));
  UpdateBadge();
}

// Clears the waiting request and sets Declined, which makes RequestChat ignore the peer from then
// on. The local user can still open the chat later, because Send accepts it without looking at
// Declined.
void SupportChatWindow::Decline() {
  if (!chat_) return;
  chat_->Pending = false;
  chat_->Declined = true;
  if (send_) send_(JsonNodeMessage{DeclinedKind, std::nullopt});
  Log("chat declined");
  chat_->AddOwn(Lang::Tr("채팅 요청을 거절했습니다."));
  UpdateBadge();
}

bool SupportChatWindow::Send(const std::string& text) {
  if (!chat_ || !canSend_ || !canSend_()) return false;
  // Writing first is an implied accept. The accept message goes out before the text, so the peer
  // learns of it first. When canSend_ says no, the method has already returned and nothing was
  // accepted.
  if (!chat_->Granted) AcceptChat();
  return send_ && send_(JsonNodeMessage{TextKind, text});
}

void SupportChatWindow::UpdateBadge() {
  if (!chat_ || !n_.badge) return;
  // The count is zero while the window is showing; the second argument marks a request still
  // waiting for an answer.
  n_.badge(Visible() ? 0 : static_cast<int>(chat_->Unread), chat_->Pending && !chat_->Granted);
}

// ---- Names ----

void SupportChatWindow::SetNames(const std::string& name, const std::string& secondName) {
  if (name == name_ && secondName == secondName_) return;
  name_ = name;
  secondName_ = secondName;
  if (window_) window_->SetTitle(TitleText());
  // The banner names the asker, so it is rebuilt when a name arrives while the request is still
  // open.
  if (chat_ && chat_->Pending && !chat_->Granted) RenderBanner();
}

QString SupportChatWindow::TitleText() const {
  if (!name_.empty()) return Q(Lang::TrFormat("{0}님과 채팅", name_));
  if (!secondName_.empty()) return Q(Lang::TrFormat("{0}님과 채팅", secondName_));
  return Q(Lang::Tr("채팅"));
}

// ---- The window ----

void SupportChatWindow::Toggle() {
  if (!chat_) return;
  if (Visible()) {
    window_->close();
    return;
  }
  // What is left here is a window in its closing motion or hidden. It is detached before closing,
  // so its end cannot affect the new window.
  if (window_) {
    ChatWindow* old = window_;
    window_ = nullptr;
    old->Detach();
    old->close();
  }
  auto* w = new ChatWindow(this, *chat_);
  window_ = w;
  std::function<void()> onFile;
  if (attach_)
    onFile = [this] {
      // attach_ is tested again at the click, because Reset may have cleared it since the panel
      // was built.
      if (Strict("chat window files") && attach_) attach_();
    };
  auto* panel = new SupportChatPanel(
      *chat_, [this](const std::string& text) { return Send(text); },
      [this] { return Strict("chat window send"); }, onFile, false);
  w->SetPanel(panel);
  w->SetTitle(TitleText());
  bannerLink_ = chat_->Changed.connect([this] { RenderBanner(); });
  RenderBanner();
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  w->setGeometry(Placement(screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080), SavedSize()));
  w->show();
  // Must follow show(): Visible() is true only from then on, and UpdateBadge relies on it to clear
  // the count.
  chat_->Unread = 0;
  UpdateBadge();
  panel->FocusInput();
}

void SupportChatWindow::Closed(ChatWindow* window) {
  // Ignores a window that is no longer the current one, which would otherwise clear the pointer to
  // its successor.
  if (window_ != window) return;
  window_ = nullptr;
  bannerLink_.disconnect();
  UpdateBadge();
}

void SupportChatWindow::RenderBanner() {
  auto* panel = Panel();
  if (!panel || !chat_) return;
  // Also runs when nothing is waiting, and then empties the slot, which is how an answered request
  // leaves the panel.
  if (!chat_->Pending || chat_->Granted) {
    panel->SetSlot(nullptr);
    return;
  }
  auto* box = new QFrame;
  box->setObjectName("supportChatRequest");
  const QColor soft = Ui::Brush(Ui::Accent, 25).Color(), border = Ui::Brush(Ui::Accent, 114).Color();
  box->setStyleSheet(QString("#supportChatRequest { background: %1; border: 1px solid %2; border-radius: %3px; }")
                         .arg(soft.name(QColor::HexArgb), border.name(QColor::HexArgb))
                         .arg(static_cast<int>(10 * Look::CornerScale())));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(12, 8, 8, 8);
  // The helper by name where the session knows it.
  const std::string& asker = !name_.empty() ? name_ : secondName_;
  auto* text = Ui::Text(asker.empty() ? Q(Lang::Tr("상대가 채팅을 요청했습니다."))
                                      : Q(Lang::TrFormat("{0} 님이 채팅을 요청했습니다.", asker)),
                        13, std::nullopt, 600, true);
  text->setObjectName("supportChatRequestText");
  text->setContentsMargins(0, 0, 8, 0);
  row->addWidget(text, 1, Qt::AlignVCenter);
  auto small = [&](const char* name, const QString& label, bool primary) {
    auto* b = Ui::Button(label, primary);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(0);
    b->setFont(Ui::FontOf(12.5));
    b->setStyleSheet("QPushButton { padding: 4px 10px; }");
    if (!primary) Ui::Classed(Ui::StyleClasses::Secondary, b);
    row->addWidget(b);
    return b;
  };
  // The box is the connection's context object, so the handler goes away with the banner. A
  // decline goes through whatever fromLocalUser returns, whereas an accept needs the strict check
  // to pass.
  QObject::connect(small("supportChatDecline", Q(Lang::Tr("거절")), false), &QPushButton::clicked, box, [this] {
    if (n_.fromLocalUser) n_.fromLocalUser("chat decline", false);
    Decline();
  });
  QObject::connect(small("supportChatAccept", Q(Lang::Tr("수락")), true), &QPushButton::clicked, box, [this] {
    if (!Strict("chat accept")) {
      Log("an accept that was not this PC's user was ignored");
      return;
    }
    AcceptChat();
  });
  panel->SetSlot(box);
}

// ---- Placement and size ----

QRect SupportChatWindow::Placement(QRect work, std::optional<QSize> remembered) {
  int width = DefaultWidth, height = 0;
  if (remembered) {
    // Keeps 8 pixels free on both sides. The inner max keeps the upper bound from falling below
    // the lower one on a tiny screen, where std::clamp would be undefined.
    width = std::clamp(remembered->width(), MinWidth, std::max(MinWidth, work.width() - 16));
    // The 94 is the 84 pixels above the window plus 10 below: in a work area 1040 high, a
    // remembered height of 2000 becomes 946 and ends at 1030.
    height = std::clamp(remembered->height(), 260, std::max(260, work.height() - 94));
  } else {
    // With no remembered size the height follows the screen: a work area 500 high gives 390, and
    // from 550 up it stays at 440.
    height = std::clamp(work.height() - 110, 260, 440);
  }
  return QRect(work.x() + work.width() - width - 8, work.y() + 84, width, height);
}

void SupportChatWindow::SaveSize(QSize size) {
  // Stored before the settings check, so the size is still reused by this object when settings
  // cannot be written.
  remembered_ = size;
  if (!n_.settingsWritable) return;
  Prefs::SetNumber(WidthSetting, std::nearbyint(static_cast<double>(size.width())));
  Prefs::SetNumber(HeightSetting, std::nearbyint(static_cast<double>(size.height())));
}

std::optional<QSize> SupportChatWindow::SavedSize() const {
  if (remembered_) return remembered_;
  if (!n_.settingsWritable) return std::nullopt;
  try {
    const int w = Prefs::GetInt(WidthSetting, 0), h = Prefs::GetInt(HeightSetting, 0);
    // A missing setting reads as 0, so unless both numbers are positive the default size is used.
    if (w > 0 && h > 0) return QSize(w, h);
  } catch (const std::exception& e) {
    Log(std::string("the saved size could not be read: ") + e.what());
  }
  return std::nullopt;
}

}  // namespace Pylonar::UI
