#include "main/ui/webbar/web_remote_bar.h"

#include <algorithm>
#include <set>
#include <thread>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/qt_text.h"
#include "main/ui/desktop/capture_hide.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"

namespace Pylonar::UI {

using Base::Lang;

namespace {

void Log(const std::string& line) { Base::App::Log("remote bar: " + line); }

constexpr const char* Separator = " \u00B7 ";
constexpr const char* PlayersSeparator = ", ";
constexpr const char* BarGlyph = "\u25C9";
constexpr const char* ChatGlyph = "\u2709";
constexpr const char* FilesGlyph = "\u21EA";
constexpr const char* ScopeGlyph = "\u25A3";
constexpr const char* CompactGlyph = "\u25B8";
constexpr const char* CurrentMark = "\u25CF  ";
constexpr const char* OtherMark = "\u25CB  ";
constexpr const char* FilesHold = "remote bar file picker";

QString CompactText(WebRemoteBar::Kind kind) {
  switch (kind) {
    case WebRemoteBar::Kind::Play: return Q(Lang::Tr("함께 놀기"));
    case WebRemoteBar::Kind::Support: return Q(Lang::Tr("원격 지원"));
    case WebRemoteBar::Kind::Gateway: return Q(Lang::Tr("게이트웨이"));
    case WebRemoteBar::Kind::LinkViewer: return Q(Lang::Tr("화면 공유 중"));
    default: return Q(Lang::Tr("웹 원격"));
  }
}

// A switch that is on is filled with the accent, so on and off never look alike.
QString ButtonStyle(const QString& extra = {}) {
  return QString("QPushButton { padding: 4px 10px; border-radius: %1px; %2 }")
      .arg(static_cast<int>(8 * Look::CornerScale()))
      .arg(extra);
}

QString SwitchStyle() {
  return ButtonStyle() + QString(" QPushButton:checked { background: %1; border: 1px solid %1; color: white; }")
                             .arg(Ui::Accent.Color().name(QColor::HexArgb));
}

}  // namespace

struct WebRemoteBar::State {
  Kind kind = Kind::Browser;
  std::string key, name, title, status;
  bool roomFlag = false;
  std::function<void()> end;
  std::function<void(bool)> switchA, switchB, switchC;
  std::function<void(std::vector<std::string>)> files;
  bool a = false, b = true, c = true;
};

// The bar's window: a frameless, always-on-top panel sized to its content.
class BarWindow final : public QWidget {
 public:
  BarWindow(WebRemoteBar* owner, bool support) : owner_(owner), support_(support) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // Without a compositor see-through pixels show black: the panel then fills an opaque
    // window, square, its border line the window's edge.
    composited_ = Chrome::Composited();
    setAttribute(Qt::WA_TranslucentBackground, composited_);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("webRemoteBar");
    auto* outer = new QHBoxLayout(this);
    // Room for the shadow (4 down, blur 22) only where see-through pixels blend.
    const int m = composited_ ? 14 : 0;
    outer->setContentsMargins(m, composited_ ? 6 : 0, m, composited_ ? 22 : 0);
    panel_ = new QFrame;
    panel_->setObjectName("webRemoteBarPanel");
    const int radius = composited_ ? static_cast<int>(12 * Look::CornerScale()) : 0;
    const QColor bg = Ui::Surface.Color(), border = Ui::Brush(Ui::LineTone, 0x99).Color();
    panel_->setStyleSheet(QString("#webRemoteBarPanel { background: %1; border: 1px solid %2; border-radius: %3px; }")
                              .arg(bg.name(QColor::HexArgb), border.name(QColor::HexArgb))
                              .arg(radius));
    if (composited_) {
      auto* shadow = new QGraphicsDropShadowEffect(panel_);
      shadow->setOffset(0, 4);
      shadow->setBlurRadius(22);
      shadow->setColor(QColor(0, 0, 0, 120));
      panel_->setGraphicsEffect(shadow);
    }
    row_ = new QHBoxLayout(panel_);
    row_->setContentsMargins(14, 8, 8, 8);
    row_->setSpacing(8);
    outer->addWidget(panel_);
    // Sized to its content, always.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    motion_ = new WindowMotion(this, [this]() -> QWidget* { return panel_; }, -8);
    ResizeEdges::Attach(this, [this] { Moved(); });
    ScreenFollow::Attach(this, [this] { Place(); });
    // The person watching through a browser should not see the bar over the picture; the
    // support helper sees the support bar on purpose.
    if (!support) CaptureHide::Apply(this);
  }

  QHBoxLayout* Row() const { return row_; }
  // The bar no longer belongs to its owner (it is closing, or the owner ends).
  void Detach() { owner_ = nullptr; }
  QFrame* Panel() const { return panel_; }
  bool dragged = false;
  bool placing = false;

  void Place() {
    if (!owner_) return;
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    // The title gives way when the bar would be wider than the working area allows.
    if (auto* label = findChild<QWidget*>("barLabel")) {
      const int others = std::max(0, sizeHint().width() - label->width());
      const int room = std::max(80, WebRemoteBar::MaxWidth(work.width()) - others);
      const int limit = std::min(WebRemoteBar::TitleMaxWidth, room);
      if (label->maximumWidth() != limit) label->setMaximumWidth(limit);
    }
    auto saved = support_ ? std::nullopt : owner_->saved_;
    const bool onScreen = saved && QGuiApplication::screenAt(*saved) != nullptr;
    QRect area = work;
    if (saved && !onScreen) area = QGuiApplication::primaryScreen()->availableGeometry();
    placing = true;
    move(WebRemoteBar::Placement(area, width(), support_, saved, onScreen));
    placing = false;
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (support_ || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragged = true;
    WindowDrag::Begin(this, e);
  }
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    if (dragged && !placing && owner_) owner_->Dragged(pos());
    Moved();
  }
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    Place();
    Moved();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    if (isVisible()) Place();
    Moved();
  }
  void closeEvent(QCloseEvent* e) override {
    if (motion_->GetState() == WindowMotion::Open && motion_->AnimateClose(e)) return;
    if (owner_) owner_->Ended(this);
    owner_ = nullptr;
    QWidget::closeEvent(e);
  }

 private:
  // The guard learns where the bar is, so the helper's clicks on it count as this PC's.
  void Moved() {
    if (!owner_ || !owner_->n_.setBarRect || !isVisible()) return;
    const double s = devicePixelRatioF();
    const QRect g = frameGeometry();
    owner_->n_.setBarRect(QRect(static_cast<int>(g.x() * s), static_cast<int>(g.y() * s),
                                static_cast<int>(g.width() * s), static_cast<int>(g.height() * s)),
                          static_cast<uintptr_t>(winId()));
  }

  WebRemoteBar* owner_;
  const bool support_;
  bool composited_ = false;
  QFrame* panel_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  WindowMotion* motion_ = nullptr;
};

WebRemoteBar::WebRemoteBar(Neighbours n) : n_(std::move(n)) {
  if (!n_.pickFiles)
    n_.pickFiles = [](QWidget* parent, const QString& title) { return QFileDialog::getOpenFileNames(parent, title); };
}

WebRemoteBar::~WebRemoteBar() {
  blink_.Stop();
  if (window_) {
    BarWindow* w = window_;
    Ended(w);
    w->Detach();
    delete w;
  }
}

int WebRemoteBar::MaxWidth(int workWidth) { return std::max(MinMaxWidth, workWidth - 8); }

QPoint WebRemoteBar::Placement(QRect work, int width, bool support, std::optional<QPoint> saved, bool savedOnScreen) {
  if (!support && saved && savedOnScreen) return *saved;
  const int x = support ? work.left() + (work.width() - width) / 2 : work.left() + work.width() - width - RightGap;
  return {x, work.top()};
}

QWidget* WebRemoteBar::Window() const { return window_; }

std::optional<WebRemoteBar::Kind> WebRemoteBar::CurrentKind() const {
  if (!window_ || !state_) return std::nullopt;
  return state_->kind;
}

std::string WebRemoteBar::Key() const { return window_ && state_ ? state_->key : std::string(); }

QAbstractButton* WebRemoteBar::ButtonNamed(const char* objectName) const {
  return window_ ? window_->findChild<QAbstractButton*>(objectName) : nullptr;
}

bool WebRemoteBar::HasFilesButton() const { return ButtonNamed(FilesName) != nullptr; }

// ---- Show and hide ----

bool WebRemoteBar::ReuseFor(const std::string& key) {
  if (!window_ || !state_ || state_->key != key) return false;
  state_->status.clear();
  Refresh();
  return true;
}

void WebRemoteBar::Show(const std::string& name, std::function<void()> end, bool mode, bool gateway, bool linkViewer) {
  const std::string key = linkViewer ? LinkPrefix + name
                                     : name + (mode ? "|1" : "|0") + (gateway ? "|1" : "|0");
  if (ReuseFor(key)) return;
  const Kind kind = linkViewer ? Kind::LinkViewer : gateway ? Kind::Gateway : mode ? Kind::Alternative : Kind::Browser;
  Open(kind, key, name, false, std::move(end), {}, {}, {}, {});
}

void WebRemoteBar::ShowSupport(const std::string& name, bool roomFlag, std::function<void()> end,
                               std::function<void(bool)> switchA, std::function<void(std::vector<std::string>)> files,
                               std::function<void(bool)> switchB, std::function<void(bool)> switchC) {
  const std::string key = SupportPrefix + name + (roomFlag ? "|1" : "|0");
  if (window_ && state_ && state_->key == key) return;
  Open(Kind::Support, key, name, roomFlag, std::move(end), std::move(switchA), std::move(files), std::move(switchB),
       std::move(switchC));
  Log(std::string("support bar, watch-only ") + (roomFlag ? "on" : "off"));
}

void WebRemoteBar::ShowPlay(const std::string& name, std::function<void()> end) {
  const std::string key = PlayPrefix + name;
  if (ReuseFor(key)) return;
  Open(Kind::Play, key, name, false, std::move(end), {}, {}, {}, {});
}

void WebRemoteBar::Open(Kind kind, const std::string& key, const std::string& name, bool roomFlag,
                        std::function<void()> end, std::function<void(bool)> switchA,
                        std::function<void(std::vector<std::string>)> files, std::function<void(bool)> switchB,
                        std::function<void(bool)> switchC) {
  Close();
  state_ = std::make_unique<State>();
  state_->kind = kind;
  state_->key = key;
  state_->name = name;
  state_->roomFlag = roomFlag;
  state_->end = std::move(end);
  state_->switchA = std::move(switchA);
  state_->switchB = std::move(switchB);
  state_->switchC = std::move(switchC);
  // A support bar's second switch is the helper's control: on while the room gave it.
  if (kind == Kind::Support) state_->b = !roomFlag;
  state_->files = std::move(files);
  switch (kind) {
    case Kind::Play: state_->title = Lang::TrFormat("{0}님과 함께 놀기", name); break;
    case Kind::Support: state_->title = SupportTitle(); break;
    case Kind::Gateway: state_->title = Lang::TrFormat("{0}님이 웹 게이트웨이를 쓰고 있습니다", name); break;
    case Kind::LinkViewer: state_->title = Lang::TrFormat("{0}에서 이 PC를 보고 있습니다", name); break;
    case Kind::Alternative: state_->title = Lang::TrFormat("빠른 웹 원격: {0}", name); break;
    case Kind::Browser: state_->title = Lang::TrFormat("웹 원격: {0}", name); break;
  }

  const bool support = kind == Kind::Support;
  auto* w = new BarWindow(this, support);
  window_ = w;
  auto* row = w->Row();
  row->addWidget(Ui::IconText(BarGlyph, 15, Ui::Accent));
  auto* label = Ui::Text({}, 13);
  label->setObjectName("barLabel");
  label->setMaximumWidth(TitleMaxWidth);
  row->addWidget(label, 1);
  auto button = [&](const char* objectName, const QString& text, const QString& tip) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(ButtonStyle());
    row->addWidget(b);
    return b;
  };
  if (support) {
    QObject::connect(button(ChatName, Q(ChatGlyph), Q(Lang::Tr("채팅"))), &QPushButton::clicked, w,
                     [this] { OnChat(); });
    if (state_->files)
      QObject::connect(button(FilesName, Q(FilesGlyph), Q(Lang::Tr("파일 보내기"))), &QPushButton::clicked, w,
                       [this] { OnFiles(); });
    if (n_.scopes && n_.setScope) {
      auto* scope = button(ScopeName, Q(ScopeGlyph), {});
      const std::string current = n_.scope ? n_.scope() : std::string();
      scope->setToolTip(
          Q(Lang::TrFormat("공유 범위: {0}", n_.scopeLabel ? n_.scopeLabel(current).toStdString() : current)));
      QObject::connect(scope, &QPushButton::clicked, w, [this] { OnScope(); });
    }
    auto addSwitch = [&](char which, const char* objectName, const std::string& text, bool on) {
      auto* s = button(objectName, Q(text), {});
      s->setCheckable(true);
      s->setChecked(on);
      s->setStyleSheet(SwitchStyle());
      QObject::connect(s, &QPushButton::clicked, w, [this, which](bool checked) { OnSwitch(which, checked); });
    };
    if (state_->switchA) addSwitch('a', SwitchAName, Lang::Tr("클립보드 공유"), state_->a);
    if (state_->switchB) addSwitch('b', SwitchBName, Lang::Tr("제어 허용"), state_->b);
    if (state_->switchC) addSwitch('c', SwitchCName, Lang::Tr("화면에 그리기 허용"), state_->c);
  } else {
    auto* compact = button(CompactName, Q(CompactGlyph), Q(compact_ ? Lang::Tr("펼치기") : Lang::Tr("접기")));
    QObject::connect(compact, &QPushButton::clicked, w, [this] { OnCompact(); });
  }
  QObject::connect(button(EndName, Q(Lang::Tr("연결 끊기")), {}), &QPushButton::clicked, w, [this] { OnEnd(); });
  Refresh();
  w->show();
}

void WebRemoteBar::Close() {
  blink_.Stop();
  if (!window_) return;
  BarWindow* w = window_;
  window_ = nullptr;
  if (n_.setBarRect) n_.setBarRect({}, 0);
  w->Detach();
  w->close();
}

void WebRemoteBar::Ended(BarWindow* window) {
  if (window_ == window) {
    window_ = nullptr;
    blink_.Stop();
    if (n_.setBarRect) n_.setBarRect({}, 0);
  }
}

void WebRemoteBar::Hide() { Close(); }

void WebRemoteBar::HideLinkBar() {
  if (CurrentKind() == Kind::LinkViewer) Close();
}

void WebRemoteBar::Dragged(QPoint position) { saved_ = position; }

// ---- Texts ----

QString WebRemoteBar::Title() const {
  std::string title = state_ ? state_->title : std::string();
  if (consoleGuard_) title += Lang::Tr(" (콘솔 보호 중)");
  return Q(title);
}

QString WebRemoteBar::LabelText() const {
  if (!window_ || !state_) return {};
  if (compact_ && state_->kind != Kind::Support) return CompactText(state_->kind);
  QString text = Title();
  if (!state_->status.empty()) text += Separator + Q(state_->status);
  return text;
}

void WebRemoteBar::Refresh() {
  if (!window_) return;
  window_->setWindowTitle(Title());
  if (auto* label = window_->findChild<TextBlock*>("barLabel")) {
    label->SetFullText(LabelText());
    label->updateGeometry();
  }
  if (auto* compact = ButtonNamed(CompactName)) {
    compact->setText(Q(compact_ ? "\u25C2" : CompactGlyph));
    compact->setToolTip(Q(compact_ ? Lang::Tr("펼치기") : Lang::Tr("접기")));
  }
  if (window_->isVisible()) window_->Place();
}

std::string WebRemoteBar::SupportTitle() const {
  // The helper's control is the second switch: the title says whether the helper only views.
  const bool controlling = state_->switchB && state_->b;
  std::string title = controlling ? Lang::TrFormat("{0}님이 이 PC를 제어하고 있습니다", state_->name)
                                  : Lang::TrFormat("{0}님이 이 PC를 보고 있습니다", state_->name);
  if (state_->roomFlag && !controlling) title += Lang::Tr(" (보기 전용)");
  return title;
}

void WebRemoteBar::SetControl(bool on) {
  if (CurrentKind() != Kind::Support || !state_->switchB || state_->b == on) return;
  state_->b = on;
  if (auto* button = ButtonNamed(SwitchBName)) button->setChecked(on);
  state_->title = SupportTitle();
  Refresh();
}

void WebRemoteBar::SetStatus(const std::string& text) {
  if (!window_ || !state_) return;
  state_->status = text;
  Refresh();
}

void WebRemoteBar::SetPlayers(const std::vector<std::string>& names) {
  if (CurrentKind() != Kind::Play || names.empty()) return;
  if (names.size() == 1) {
    state_->title = Lang::TrFormat("{0}님과 함께 놀기", names[0]);
  } else {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : PlayersSeparator) + n;
    state_->title = Base::LangCount::Tr("{0}명과 함께 놀기: {1}", static_cast<int64_t>(names.size()), joined);
  }
  Refresh();
}

void WebRemoteBar::SetConsoleGuard(bool on) {
  consoleGuard_ = on;
  Refresh();
}

// ---- The chat badge ----

void WebRemoteBar::SetChatBadge(int unread, bool requested) {
  auto* chat = ButtonNamed(ChatName);
  if (!chat) return;
  chat->setToolTip(Q(requested     ? Lang::Tr("상대가 채팅을 요청했습니다.")
                     : unread <= 0 ? Lang::Tr("읽지 않은 메시지가 없습니다")
                                   : Base::LangCount::Tr("읽지 않은 메시지 {0}개", unread)));
  blink_.Stop();
  if (unread <= 0 && !requested) {
    chat->setStyleSheet(ButtonStyle());
    chat->setProperty("blinking", false);
    return;
  }
  QPointer<QAbstractButton> target(chat);
  auto paint = [target](bool strong) {
    if (!target) return;
    QColor accent = Ui::Accent.Color();
    accent.setAlpha(strong ? 255 : 114);
    target->setStyleSheet(ButtonStyle(QString("background: %1; color: white;").arg(accent.name(QColor::HexArgb))));
  };
  blinkOn_ = true;
  paint(true);
  chat->setProperty("blinking", true);
  blink_.Start(BlinkMs, BlinkMs, [this, paint] {
    blinkOn_ = !blinkOn_;
    paint(blinkOn_);
  });
}

// ---- Buttons ----

bool WebRemoteBar::Strict(const std::string& what) const { return n_.fromLocalUser && n_.fromLocalUser(what, true); }

void WebRemoteBar::Lenient(const std::string& what) const {
  if (n_.fromLocalUser) n_.fromLocalUser(what, false);
}

void WebRemoteBar::OnEnd() {
  if (!state_) return;
  if (state_->kind == Kind::Support) Lenient("remote bar end");
  auto end = state_->end;
  if (end) end();
  Hide();
}

void WebRemoteBar::OnCompact() {
  compact_ = !compact_;
  Refresh();
}

void WebRemoteBar::OnChat() {
  Lenient("remote bar chat");
  if (n_.toggleChat) n_.toggleChat();
}

void WebRemoteBar::OnFiles() {
  if (!Strict("remote bar files")) {
    Log("a files click that was not this PC's user was ignored");
    return;
  }
  PickAndSend();
}

void WebRemoteBar::PickAndSend() {
  if (!state_ || !state_->files || !window_) return;
  auto sink = state_->files;
  std::function<void()> release = n_.hold ? n_.hold(FilesHold) : nullptr;
  QStringList picked;
  try {
    picked = n_.pickFiles(window_, Q(Lang::Tr("보낼 파일 선택")));
  } catch (const std::exception& e) {
    Log(std::string("the file picker failed: ") + e.what());
  }
  if (release) release();
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& p : picked) {
    if (p.isEmpty()) continue;
    const std::string path = p.toStdString();
    if (seen.insert(path).second) paths.push_back(path);
  }
  if (paths.empty()) return;
  Log("sending " + std::to_string(paths.size()) + " files");
  sink(std::move(paths));
}

void WebRemoteBar::OnScope() {
  if (!Strict("remote bar scope")) {
    Log("a scope click that was not this PC's user was ignored");
    return;
  }
  auto* scope = ButtonNamed(ScopeName);
  if (!scope || !n_.scopes) return;
  QMenu menu(window_);
  const std::string current = n_.scope ? n_.scope() : std::string();
  for (const auto& option : n_.scopes()) {
    auto* action = menu.addAction(Q(option.key == current ? CurrentMark : OtherMark) + option.label);
    const std::string key = option.key;
    const QString label = option.label;
    QPointer<QAbstractButton> target(scope);
    QObject::connect(action, &QAction::triggered, scope, [this, key, label, target] {
      if (!Strict("remote bar scope choice")) return;
      if (target) target->setToolTip(Q(Lang::TrFormat("공유 범위: {0}", label.toStdString())));
      if (auto set = n_.setScope) std::thread([set, key] { set(key); }).detach();
    });
  }
  menu.exec(scope->mapToGlobal(QPoint(0, scope->height())));
}

void WebRemoteBar::OnSwitch(char which, bool on) {
  if (!state_) return;
  auto* button = ButtonNamed(which == 'a' ? SwitchAName : which == 'b' ? SwitchBName : SwitchCName);
  bool& value = which == 'a' ? state_->a : which == 'b' ? state_->b : state_->c;
  // Switching on is this PC's person's alone; switching off is anyone's.
  if (on && !Strict(std::string("remote bar switch ") + which)) {
    if (button) button->setChecked(value);
    return;
  }
  value = on;
  Log(std::string("switch ") + which + (on ? " on" : " off"));
  if (which == 'b') {
    state_->title = SupportTitle();
    Refresh();
  }
  if (auto callback = which == 'a' ? state_->switchA : which == 'b' ? state_->switchB : state_->switchC) callback(on);
}

}  // namespace Pylonar::UI
