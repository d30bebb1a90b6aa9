/*
 * Shows the other PC's screen and sends pointer, wheel, key and text input back, in a window that
 * also holds the session's buttons, the chat and the files offered. Session signals become jobs
 * queued through a shared gate, so their work on the widgets runs on the UI thread. State changes
 * and new pictures lead to Refresh, which reads the session again and decides what is shown or
 * enabled; the chat model's signals rebuild the chat list. Places on the picture are fractions
 * from 0 to 1, whatever size it is drawn at.
 */
#include "main/remote/support/ui/helper_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <filesystem>
#include <mutex>
#include <optional>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/remote/support/helper_protocol.h"
#include "main/serve/support/support_protocol.h"
#include "main/rdp/key_map.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/picture_fit.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/tone.h"
#include "main/ui/kit/ui.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;
using UI::Tr;
using UI::Ui;
using Phase = SupportHelper::Phase;

// Pointer button texts of the channel.
constexpr const char* LeftButton = "left";
constexpr const char* RightButton = "right";
constexpr const char* MiddleButton = "middle";
constexpr const char* BackButton = "x1";
constexpr const char* ForwardButton = "x2";
constexpr const char* PressKind = "down";
constexpr const char* MoveKind = "move";
constexpr const char* ReleaseKind = "up";
// One wheel step in Qt's angle units.
constexpr int WheelStep = 120;
// The pen's style on the channel: one pen, no styles to choose.
constexpr int InkStyle = 0;

// Null for a button the channel has no text for; Pointer then drops the event.
const char* ButtonText(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return LeftButton;
    case Qt::RightButton: return RightButton;
    case Qt::MiddleButton: return MiddleButton;
    case Qt::BackButton: return BackButton;
    case Qt::ForwardButton: return ForwardButton;
    default: return nullptr;
  }
}

QColor ToneColour(UI::Tone tone) { return QColor::fromRgba(UI::Tone::Resolve(tone)); }

QString Q(const std::string& text) { return QString::fromStdString(text); }

// "123456789" as "123 456 789".
QString Grouped(const std::string& code) {
  QString out;
  for (size_t i = 0; i < code.size(); ++i) {
    // A space goes in before the places 3, 6, 9 and so on; `i > 0` keeps one from leading.
    // "1234567" gives "123 456 7", so codes of other lengths work too.
    if (i > 0 && i % 3 == 0) out += ' ';
    out += QChar(code[i]);
  }
  return out;
}

QPushButton* Small(QPushButton* b) {
  Ui::Classed(UI::Ui::StyleClasses::Small, b);
  return b;
}

// A button in the accent tone or the plain one.
void ShowPrimary(QPushButton* b, bool on) {
  // A property never set reads as false, the plain look. Returning here spares a restyle each time
  // Refresh runs with nothing changed.
  if (b->property(Ui::StyleClasses::Primary).toBool() == on) return;
  b->setProperty(Ui::StyleClasses::Primary, on);
  // Qt matches style sheet rules against a property when the widget is polished, so a changed
  // property shows only after this unpolish and polish.
  b->style()->unpolish(b);
  b->style()->polish(b);
}
// A switch button shows its state in the accent tone while on.
void ShowChecked(QPushButton* b) { ShowPrimary(b, b->isChecked()); }
QPushButton* Switch(QPushButton* b) {
  b->setCheckable(true);
  QObject::connect(b, &QPushButton::toggled, b, [b] { ShowChecked(b); });
  return b;
}

}  // namespace

// --- The picture.

HelperPicture::HelperPicture(std::shared_ptr<SupportHelper> helper, QWidget* parent)
    : QWidget(parent), helper_(std::move(helper)) {
  setObjectName("HelperPicture");
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt reports moves only while a button is held, and the pointer over there
  // would not follow a plain hover.
  setMouseTracking(true);
  // Qt does not erase the background any more, so paintEvent has to fill the whole widget itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(320, 200);
  // Qt sends composed text to inputMethodEvent only with this attribute set.
  setAttribute(Qt::WA_InputMethodEnabled);
}

void HelperPicture::SetFrame(QImage frame) {
  frame_ = std::move(frame);
  update();
}

void HelperPicture::ClearFrame() {
  frame_ = QImage();
  cursorVisible_ = false;
  marks_.clear();
  // Ends a stroke under way. The counter strokes_ goes on, so a later stroke does not take the
  // number of an earlier one.
  stroke_ = 0;
  update();
}

// The marks here go only once the session has taken the clear, so a refused one leaves them in
// view. A stroke still being drawn loses its mark; Pointer then skips its points until the
// release.
bool HelperPicture::ClearInk() {
  if (!helper_->ClearInk()) return false;
  marks_.clear();
  update();
  return true;
}

void HelperPicture::PaintMarks(QPainter& p, const QRectF& r) const {
  // Marks are kept as fractions, so they stay on the same spot when the window is resized. With r
  // starting at x 100 and 800 wide, 0.25 lands at 300.
  auto at = [&](const QPointF& place) { return QPointF(r.x() + place.x() * r.width(), r.y() + place.y() * r.height()); };
  QPen pen(ToneColour(Ui::DangerTone), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  for (const Mark& mark : marks_) {
    if (mark.Points.empty()) continue;
    if (mark.Shape.empty()) {
      QPainterPath path(at(mark.Points[0]));
      for (size_t i = 1; i < mark.Points.size(); ++i) path.lineTo(at(mark.Points[i]));
      // A path with one point has no line to draw; drawPoint with the round cap leaves a dot for a
      // plain click.
      if (mark.Points.size() == 1) p.drawPoint(at(mark.Points[0]));
      else p.drawPath(path);
      continue;
    }
    // A shape's mark holds two points: where the press was and where the pointer is now.
    const QPointF a = at(mark.Points.front()), b = at(mark.Points.back());
    if (mark.Shape == ChannelProtocol::BoxShape) {
      // A drag up or to the left gives a negative width or height; normalized() swaps the corners.
      p.drawRect(QRectF(a, b).normalized());
    } else if (mark.Shape == ChannelProtocol::OvalShape) {
      p.drawEllipse(QRectF(a, b).normalized());
    } else {
      p.drawLine(a, b);
      // An arrow of a pixel or less has no usable direction, so it gets no head.
      if (mark.Shape == ChannelProtocol::ArrowShape && QLineF(a, b).length() > 1) {
        // Two short strokes back from the tip.
        const double angle = std::atan2(a.y() - b.y(), a.x() - b.x());
        // The angle runs from the tip b back to a, and each stroke leaves it by 0.45 radians,
        // about 26 degrees. For an arrow drawn from left to right the strokes end about 12.6
        // pixels left of the tip, 6.1 above and below it.
        for (double side : {-0.45, 0.45})
          p.drawLine(b, b + QPointF(std::cos(angle + side) * 14, std::sin(angle + side) * 14));
      }
    }
  }
}

void HelperPicture::SetCursor(double x, double y, bool visible) {
  cursor_ = QPointF(std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0));
  cursorVisible_ = visible;
  update();
}

void HelperPicture::SetCursorImage(QImage image, int hotX, int hotY) {
  cursorImage_ = std::move(image);
  // The hot spot is in the cursor image's own pixels; paintEvent scales it together with the
  // image.
  cursorHot_ = QPoint(hotX, hotY);
  update();
}

void HelperPicture::SetStalled(bool stalled, const QString& text) {
  // Refresh calls this after each picture too, so an unchanged state must not cause another
  // repaint.
  if (stalled == stalled_ && text == stalledText_) return;
  stalled_ = stalled;
  stalledText_ = text;
  update();
}

void HelperPicture::SetWaitingText(const QString& big, const QString& small) {
  if (big == waitingBig_ && small == waitingSmall_) return;
  waitingBig_ = big;
  waitingSmall_ = small;
  update();
}

// Painting and pointer input both take the rectangle from here, so a click goes to the spot seen
// under it. Without a picture the whole widget counts, which also keeps the divisions by the
// frame's size away from zero.
QRectF HelperPicture::PictureRect() const {
  if (frame_.isNull() || frame_.width() < 1 || frame_.height() < 1) return rect();
  const UI::VideoRect r = UI::FitVideo(width(), height(), frame_.width(), frame_.height());
  return QRectF(r.left, r.top, r.width, r.height);
}

QPointF HelperPicture::Place(const QPointF& point) const {
  QRectF r = PictureRect();
  if (r.width() <= 0 || r.height() <= 0) return {};
  // Points in the margin beside the picture are moved to its nearest edge. With the picture at x
  // 100 and 800 wide, x 500 gives 0.5 and x 60 gives 0.
  return QPointF(std::clamp((point.x() - r.x()) / r.width(), 0.0, 1.0),
                 std::clamp((point.y() - r.y()) / r.height(), 0.0, 1.0));
}

int HelperPicture::KeyCode(uint32_t x11Keycode) { return Rdp::KeyMap::StreamCode(x11Keycode); }

void HelperPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  // Covers the margins around the picture as well; Qt has not erased them.
  p.fillRect(rect(), ToneColour(Ui::BackgroundTone));
  if (!frame_.isNull()) {
    const QRectF r = PictureRect();
    p.drawImage(r, frame_);
    if (cursorVisible_ && !cursorImage_.isNull()) {
      // The cursor shrinks and grows with the picture. A frame 1920 wide drawn at 960 gives 0.5,
      // so a hot spot 10 pixels into the image moves it back by 5 and its tip stays on the place
      // reported.
      const double scale = r.width() / frame_.width();
      QPointF at(r.x() + cursor_.x() * r.width() - cursorHot_.x() * scale,
                 r.y() + cursor_.y() * r.height() - cursorHot_.y() * scale);
      p.drawImage(QRectF(at, QSizeF(cursorImage_.width() * scale, cursorImage_.height() * scale)), cursorImage_);
    }
    // Marks lie above the cursor and below the dimming, so they darken with a frozen picture.
    PaintMarks(p, r);
    if (stalled_) {
      // A frozen picture is dimmed, with a band that says so.
      p.fillRect(r, QColor(0, 0, 0, 110));
      // At most 420 wide, and on a narrow picture 16 pixels are left free on each side.
      QRectF band(0, 0, std::min(420.0, r.width() - 32), 40);
      band.moveCenter(r.center());
      p.setPen(Qt::NoPen);
      p.setBrush(ToneColour(Ui::CardTone));
      p.drawRoundedRect(band, 10, 10);
      p.setFont(Ui::FontOf(13, 600));
      p.setPen(ToneColour(Ui::WarningTone));
      p.drawText(band, Qt::AlignCenter, stalledText_);
    }
    return;
  }
  // No picture yet: a card in the middle with what is happening.
  QRectF card(0, 0, std::min(460.0, width() - 40.0), waitingBig_.isEmpty() ? 92 : 150);
  card.moveCenter(QRectF(rect()).center());
  p.setPen(QPen(ToneColour(Ui::LineTone), 1));
  p.setBrush(ToneColour(Ui::CardTone));
  p.drawRoundedRect(card, 14, 14);
  QRectF inner = card.adjusted(20, 16, -20, -16);
  // The big line makes the card 150 high. The padding leaves 118 of it, the line takes 60 and the
  // gap 4, so 54 remain for the small text; without it the small text has 60.
  if (!waitingBig_.isEmpty()) {
    p.setFont(Ui::FontOf(30, 700));
    p.setPen(ToneColour(Ui::TextTone));
    p.drawText(QRectF(inner.x(), inner.y(), inner.width(), 60), Qt::AlignCenter, waitingBig_);
    inner.setTop(inner.top() + 64);
  }
  p.setFont(Ui::FontOf(13));
  p.setPen(ToneColour(Ui::SubTone));
  p.drawText(inner, Qt::AlignCenter | Qt::TextWordWrap, waitingSmall_);
}

void HelperPicture::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Qt's logical units, which differ from screen pixels on a scaled display.
  helper_->SetViewSize(width(), height());
}

// One path for press, move and release, tried in this order: a left press where drawing is allowed
// starts a stroke, an open stroke takes what follows, draw mode swallows the rest, and what is
// left goes out as pointing.
void HelperPicture::Pointer(QMouseEvent* e, const char* kind) {
  if (frame_.isNull()) return;
  const QPointF at = Place(e->position());
  // These compare addresses, not text. It works because the three handlers pass these very
  // constants; an equal string from elsewhere might not match.
  const bool press = kind == PressKind, release = kind == ReleaseKind;
  // A left press while drawing is allowed starts a stroke or a shape; its moves and release
  // continue it. What the other side was sent is drawn here too.
  if (press && e->button() == Qt::LeftButton && helper_->DrawAllowed()) {
    // Numbers start at 1, so 0 in stroke_ means that no stroke is open.
    stroke_ = ++strokes_;
    const bool sent = tool_.empty() ? helper_->SendInk(at.x(), at.y(), stroke_, InkStyle, false, true)
                                    : helper_->SendInkShape(stroke_, tool_, at.x(), at.y(), at.x(), at.y(), InkStyle, false, true);
    // A shape starts with the same point twice, because later moves overwrite Points[1]. A pen
    // mark starts with one point and grows. If the send failed there is no mark, and the rest of
    // this stroke is skipped below.
    if (sent) marks_.push_back(Mark{stroke_, tool_, tool_.empty() ? std::vector<QPointF>{at} : std::vector<QPointF>{at, at}});
    update();
    return;
  }
  // Until the left button is released, each event belongs to the stroke, those of other buttons
  // included, and none of them goes out as pointing. That holds even when drawing is disallowed
  // halfway.
  if (stroke_ > 0) {
    const bool last = release && e->button() == Qt::LeftButton;
    // The last mark may not be this stroke's: its first send failed, or the ink was cleared
    // meanwhile. Its points are then dropped.
    if (helper_->DrawAllowed() && !marks_.empty() && marks_.back().Stroke == stroke_) {
      Mark& mark = marks_.back();
      // Goes by the mark's shape, not tool_, so choosing another tool does not change a shape
      // already begun.
      if (mark.Shape.empty()) {
        if (helper_->SendInk(at.x(), at.y(), stroke_, InkStyle, false, last)) mark.Points.push_back(at);
      } else if (helper_->SendInkShape(stroke_, mark.Shape, mark.Points[0].x(), mark.Points[0].y(), at.x(), at.y(), InkStyle,
                                       false, last)) {
        mark.Points[1] = at;
      }
      update();
    }
    // Outside the check above, so the release closes the stroke even when its mark is gone;
    // otherwise later moves would still be taken for it.
    if (last) stroke_ = 0;
    return;
  }
  // In draw mode a hover or another button must not move or click the pointer over there.
  if (helper_->DrawMode()) return;
  // Qt gives a move no button of its own, so moves are sent with the left button's text.
  const char* button = press || release ? ButtonText(e->button()) : LeftButton;
  if (!button) return;
  helper_->SendPoint(kind, button, at.x(), at.y());
}

void HelperPicture::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  Pointer(e, PressKind);
}
void HelperPicture::mouseMoveEvent(QMouseEvent* e) { Pointer(e, MoveKind); }
void HelperPicture::mouseReleaseEvent(QMouseEvent* e) { Pointer(e, ReleaseKind); }

void HelperPicture::wheelEvent(QWheelEvent* e) {
  // Accepted even with no picture, so that the wheel does not go on to a parent widget.
  e->accept();
  if (frame_.isNull()) return;
  const QPoint d = e->angleDelta();
  const bool horizontal = std::abs(d.x()) > std::abs(d.y());
  // Fine wheels send parts of a step; whole steps go out once they add up.
  wheelRest_ += horizontal ? d.x() : d.y();
  // Three events of 50 add up to 150: one step goes out and 30 stays for the next event. Division
  // rounds toward zero, so -150 gives -1 and leaves -30.
  const int steps = wheelRest_ / WheelStep;
  if (steps == 0) return;
  wheelRest_ -= steps * WheelStep;
  helper_->SendWheel(steps, horizontal);
}

void HelperPicture::Key(QKeyEvent* e, bool down) {
  e->accept();
  if (e->isAutoRepeat() && !down) return;  // a held key repeats its press only
  // The scan code names the physical key, so this PC's keyboard layout plays no part. Codes of
  // zero or below are not sent.
  const int code = KeyCode(e->nativeScanCode());
  if (code > 0) helper_->SendKey(code, down);
}

void HelperPicture::keyPressEvent(QKeyEvent* e) { Key(e, true); }
void HelperPicture::keyReleaseEvent(QKeyEvent* e) { Key(e, false); }

void HelperPicture::focusOutEvent(QFocusEvent* e) {
  // Keys held when the focus leaves would stay down on the other PC.
  helper_->ReleaseKeys();
  QWidget::focusOutEvent(e);
}

// Tab goes to the other PC while the picture has the focus.
bool HelperPicture::focusNextPrevChild(bool) { return false; }

void HelperPicture::inputMethodEvent(QInputMethodEvent* e) {
  e->accept();
  // The text being composed stays with the input method; what it commits is typed there.
  const QString text = e->commitString();
  if (!text.isEmpty()) helper_->SendText(text.toStdString());
}

QVariant HelperPicture::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: {
      // The input method's window opens by the other PC's pointer.
      const QRectF r = PictureRect();
      // In the widget's own coordinates, as Qt expects here; the width of 1 and height of 18 stand
      // for a text caret.
      return QRect(QPointF(r.x() + cursor_.x() * r.width(), r.y() + cursor_.y() * r.height()).toPoint(), QSize(1, 18));
    }
    default: return QWidget::inputMethodQuery(query);
  }
}

// --- The window.

// The window as the session's threads see it: cleared when the window goes, so nothing is
// posted to it afterwards.
struct HelperWindow::WindowGate {
  // Held while a job is queued and while the window is cleared, so the window cannot go between
  // the check and the queueing.
  std::mutex m;
  // Null once the window's destructor has begun; a post that finds null does nothing.
  HelperWindow* window = nullptr;
};

HelperWindow::HelperWindow(std::shared_ptr<SupportHelper> helper, QWidget* parent)
    : QWidget(parent), helper_(std::move(helper)) {
  setObjectName(ObjectName);
  // A window opened by itself is deleted on closing. HelperView turns this off for a window whose
  // tab owns it.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Tr("Pylonar 원격 지원 - 돕기"));
  setAutoFillBackground(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Top band: who, how the connection stands, the session's buttons.
  auto* band = new QWidget(this);
  band->setObjectName("HelperBand");
  auto* top = new QHBoxLayout(band);
  top->setContentsMargins(16, 10, 12, 10);
  top->setSpacing(10);
  auto* who = new QVBoxLayout;
  who->setSpacing(2);
  peer_ = Ui::Text(Tr("원격 지원"), 15, Ui::TextTone, 700);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  dot_ = new QLabel(band);
  dot_->setFixedSize(10, 10);
  status_ = Ui::Text({}, 12.5, Ui::SubTone);
  status_->setObjectName("HelperStatus");
  statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
  statusRow->addWidget(status_, 1);
  who->addWidget(peer_);
  who->addLayout(statusRow);
  top->addLayout(who, 1);
  draw_ = Switch(Ui::Button(Tr("그리기"), false));
  draw_->setToolTip(Tr("마우스로 상대의 화면에 그립니다."));
  clip_ = Ui::Button(Tr("클립보드 보내기"), false);
  clip_->setToolTip(Tr("이 PC의 클립보드 텍스트를 상대에게 보냅니다."));
  sendFiles_ = Ui::Button(Tr("파일 보내기"), false);
  ask_ = Ui::Button(Tr("제어 요청"), true);
  ask_->setObjectName("HelperAsk");
  ask_->setToolTip(Tr("상대에게 이 PC를 조작해도 되는지 묻습니다."));
  leave_ = Ui::Button(Tr("나가기"), false);
  Ui::Classed(Ui::StyleClasses::Danger, leave_);
  for (auto* b : {ask_, draw_, clip_, sendFiles_, leave_}) top->addWidget(b);
  outer->addWidget(band);

  // Drawing tools, while drawing: the pen or a shape, and clearing what was drawn.
  inkRow_ = new QWidget(this);
  inkRow_->setObjectName("HelperInk");
  auto* inkLine = new QHBoxLayout(inkRow_);
  inkLine->setContentsMargins(16, 0, 16, 10);
  inkLine->setSpacing(6);
  inkLine->addWidget(Ui::Text(Tr("그리기 도구"), 12.5, Ui::SubTone));
  auto* tools = new QButtonGroup(inkRow_);
  tools->setExclusive(true);
  // The empty text is the pen, the same meaning an empty tool or shape has in Pointer and
  // PaintMarks.
  const std::pair<QString, std::string> toolList[] = {{Tr("펜"), ""},
                                                      {Tr("선"), ChannelProtocol::LineShape},
                                                      {Tr("화살표"), ChannelProtocol::ArrowShape},
                                                      {Tr("사각형"), ChannelProtocol::BoxShape},
                                                      {Tr("원"), ChannelProtocol::OvalShape}};
  for (const auto& [label, shape] : toolList) {
    auto* b = Switch(Small(Ui::Button(label, false)));
    // Checked before the toggled handler below is connected: that handler uses picture_, which is
    // created further down.
    b->setChecked(shape.empty());
    b->setProperty("inkShape", QString::fromStdString(shape));
    tools->addButton(b);
    inkLine->addWidget(b);
    // The shape is copied into the handler, as toolList ends with the constructor. Choosing a tool
    // toggles two buttons in the exclusive group, one off and one on; only the one going on sets
    // the tool.
    connect(b, &QPushButton::toggled, this, [this, shape = shape](bool on) {
      if (on) picture_->SetInkTool(shape);
    });
  }
  inkLine->addSpacing(8);
  clearInk_ = Small(Ui::Button(Tr("모두 지우기"), false));
  clearInk_->setObjectName("HelperClearInk");
  clearInk_->setToolTip(Tr("상대의 화면에 그린 것을 모두 지웁니다."));
  inkLine->addWidget(clearInk_);
  inkLine->addStretch(1);
  outer->addWidget(inkRow_);

  // The start: join by the code, or make a room.
  start_ = new QWidget(this);
  start_->setObjectName("HelperStart");
  auto* startRow = new QHBoxLayout(start_);
  startRow->setContentsMargins(16, 0, 16, 12);
  startRow->setSpacing(8);
  code_ = Ui::Input({}, Tr("상대가 알려 준 9자리 코드"));
  code_->setObjectName("HelperCode");
  // Longer than nine, so a code pasted in groups, "123 456 789" with its 11 characters, is not
  // cut.
  code_->setMaxLength(20);
  code_->setMinimumWidth(220);
  join_ = Ui::Button(Tr("들어가기"), true);
  make_ = Ui::Button(Tr("방 만들기"), false);
  make_->setToolTip(Tr("코드를 만들어 상대에게 알려 줍니다."));
  viewOnly_ = new QCheckBox(Tr("보기만"), start_);
  viewOnly_->setToolTip(Tr("만드는 방에서 상대의 화면을 보기만 합니다."));
  startRow->addWidget(code_);
  startRow->addWidget(join_);
  startRow->addSpacing(12);
  startRow->addWidget(make_);
  startRow->addWidget(viewOnly_);
  startRow->addStretch(1);
  outer->addWidget(start_);

  // The body: the picture, and the side column with the chat and the files offered.
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  picture_ = new HelperPicture(helper_, this);
  body->addWidget(picture_, 1);

  auto* side = new QWidget(this);
  side->setObjectName("HelperSide");
  side->setFixedWidth(SideWidth);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  column->addWidget(Ui::Text(Tr("대화"), 13, Ui::TextTone, 600));
  chatList_ = new QListWidget(side);
  chatList_->setObjectName("HelperChat");
  chatList_->setWordWrap(true);
  chatList_->setSelectionMode(QAbstractItemView::NoSelection);
  chatList_->setFocusPolicy(Qt::NoFocus);
  column->addWidget(chatList_, 1);
  auto* chatRow = new QHBoxLayout;
  chatRow->setSpacing(6);
  chatBox_ = Ui::Input({}, Tr("메시지 입력"));
  chatBox_->setObjectName("HelperChatBox");
  chatBox_->setMaxLength(static_cast<int>(SupportHelper::ChatMax));
  sendChat_ = Small(Ui::Button(Tr("보내기"), true));
  chatRow->addWidget(chatBox_, 1);
  chatRow->addWidget(sendChat_);
  column->addLayout(chatRow);
  filesBox_ = new QWidget(side);
  auto* files = new QVBoxLayout(filesBox_);
  files->setContentsMargins(0, 8, 0, 0);
  files->setSpacing(6);
  files->addWidget(Ui::Text(Tr("받을 파일"), 13, Ui::TextTone, 600));
  filesRows_ = new QVBoxLayout;
  filesRows_->setSpacing(6);
  files->addLayout(filesRows_);
  column->addWidget(filesBox_);
  body->addWidget(side);
  outer->addLayout(body, 1);

  // Controls.
  connect(join_, &QPushButton::clicked, this, [this] {
    // Lines of an earlier session go before the new one can add its own.
    chat_.Clear();
    helper_->Join(code_->text().toStdString());
  });
  // Enter goes through the button, so both ways in share one handler.
  connect(code_, &QLineEdit::returnPressed, join_, &QPushButton::click);
  connect(make_, &QPushButton::clicked, this, [this] {
    chat_.Clear();
    helper_->Make(viewOnly_->isChecked() ? RoomProtocol::ViewOnly : RoomProtocol::FullControl);
  });
  connect(leave_, &QPushButton::clicked, this, [this] { helper_->Leave(""); });
  connect(draw_, &QPushButton::toggled, this, [this](bool on) {
    helper_->SetDrawModeOn(on);
    // Reads the mode back from the session, so the button and the tool row show what it took on.
    Refresh();
  });
  // True marks a send the user asked for; the automatic one below passes false.
  connect(clip_, &QPushButton::clicked, this, [this] { helper_->SendClipboard(true); });
  connect(ask_, &QPushButton::clicked, this, [this] { helper_->AskControl(); });
  connect(clearInk_, &QPushButton::clicked, this, [this] { picture_->ClearInk(); });
  // While the session shares the clipboard, its changes go by themselves (the session sends
  // nothing it just received, nor the same text twice).
  // A copy made in this program's own Qt windows is left alone: reading it back through the
  // system's clipboard would wait on this very thread.
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    connect(clipboard, &QClipboard::dataChanged, this, [this, clipboard] {
      if (!clipboard->ownsClipboard()) helper_->SendClipboard(false);
    });
  // A saved file's line opens the file.
  connect(chatList_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const QString path = item->data(Qt::UserRole).toString();
    if (!path.isEmpty()) OpenSaved(path.toStdString());
  });
  opener_ = [](const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
  connect(sendFiles_, &QPushButton::clicked, this, [this] { ChooseFiles(); });
  connect(sendChat_, &QPushButton::clicked, this, [this] { SendChat(); });
  connect(chatBox_, &QLineEdit::returnPressed, this, [this] { SendChat(); });

  // The session's events: copied on their thread, shown on the UI thread.
  auto gate = std::make_shared<WindowGate>();
  gate->window = this;
  // Queues work for the UI thread and returns without waiting, so a session thread is not held up
  // by painting. The job can keep the plain pointer: Qt drops the events still queued for an
  // object when it is destroyed.
  auto post = [gate](std::function<void(HelperWindow*)> work) {
    std::lock_guard lock(gate->m);
    if (HelperWindow* w = gate->window)
      QMetaObject::invokeMethod(w, [w, work = std::move(work)] { work(w); }, Qt::QueuedConnection);
  };
  // Refresh reads the session when the job runs, not when the signal came, so a late job still
  // shows the current state.
  links_.emplace_back(helper_->Changed.connect([post] { post([](HelperWindow* w) { w->Refresh(); }); }));
  links_.emplace_back(helper_->Notice.connect([post](const std::string& text) {
    post([text](HelperWindow* w) { w->AddNotice(Q(text)); });
  }));
  links_.emplace_back(helper_->ChatReceived.connect([post](const std::string& text) {
    post([text](HelperWindow* w) { w->chat_.AddPeer(text); });
  }));
  // Pictures: only the newest waits for the UI thread.
  auto latest = std::make_shared<std::pair<std::mutex, std::optional<QImage>>>();
  links_.emplace_back(helper_->PictureReady.connect(
      [post, latest](int32_t w, int32_t h, const std::function<bool(uint8_t*, int32_t)>& copy) {
        if (w < 1 || h < 1) return;
        // Format_RGB32 takes four bytes a pixel. The session copies straight into the image, on
        // its own thread, and gets the line length because rows may be padded; if the copy fails,
        // the picture is dropped and the former one stays.
        QImage image(w, h, QImage::Format_RGB32);
        if (image.isNull() || !copy(image.bits(), static_cast<int32_t>(image.bytesPerLine()))) return;
        bool first;
        {
          std::lock_guard lock(latest->first);
          // A full slot means a job is already on its way. If pictures A, B and C come before the
          // UI thread gets to run, A queues the job, B and C only replace the image, and the job
          // shows C. A slow window thus skips pictures and does not build up a queue.
          first = !latest->second;
          latest->second = std::move(image);
        }
        if (first) post([latest](HelperWindow* win) {
            std::optional<QImage> frame;
            {
              std::lock_guard lock(latest->first);
              // Emptying the slot under the lock makes the next picture queue a job of its own.
              frame.swap(latest->second);
            }
            if (frame) win->picture_->SetFrame(std::move(*frame));
            // A picture can arrive after the session has ended; Refresh then clears it again. It
            // also takes down the stalled state once the session has lifted it.
            win->Refresh();
          });
      }));
  links_.emplace_back(helper_->CursorMoved.connect([post](double x, double y, bool visible) {
    post([x, y, visible](HelperWindow* w) { w->picture_->SetCursor(x, y, visible); });
  }));
  links_.emplace_back(helper_->CursorImage.connect([post](const std::vector<uint8_t>& png, int hotX, int hotY) {
    // Decoded before the job is posted, so the UI thread gets a finished image. Data that is no
    // valid PNG leaves the former cursor in place.
    QImage image = QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    if (image.isNull()) return;
    post([image, hotX, hotY](HelperWindow* w) { w->picture_->SetCursorImage(image, hotX, hotY); });
  }));
  links_.emplace_back(helper_->TransferStarted.connect([post](const std::string& key, bool outgoing, const std::string& name) {
    post([key, outgoing, name](HelperWindow* w) { w->chat_.AddFileOnce(key, name, outgoing); });
  }));
  links_.emplace_back(helper_->TransferProgress.connect([post](const std::string& key, int percent) {
    post([key, percent](HelperWindow* w) { w->chat_.SetProgress(key, percent); });
  }));
  // An ended transfer's line takes the end's text (the session's notice says it too).
  links_.emplace_back(helper_->TransferEnded.connect(
      [post](const std::string& key, bool, const std::string& text, const std::optional<std::string>&) {
        post([key, text](HelperWindow* w) { w->chat_.FailFile(key, text); });
      }));
  links_.emplace_back(helper_->FileNote.connect(
      [post](const std::string& text, bool outgoing, const std::optional<std::string>& path) {
        post([text, outgoing, path](HelperWindow* w) { w->chat_.AddFile(text, outgoing, path); });
      }));
  // No post is needed here: the handlers and queued jobs in this window change the chat on the UI
  // thread already.
  links_.emplace_back(chat_.Changed.connect([this] { RefreshChat(); }));
  links_.emplace_back(chat_.LineChanged.connect([this](const SupportChat::Line&) { RefreshChat(); }));
  gate_ = gate;

  resize(1120, 700);
  // Shows the starting state, without waiting for a first signal.
  Refresh();
  RefreshChat();
  code_->setFocus();  // the first thing to do is type the other person's code
}

HelperWindow::~HelperWindow() {
  {
    // Taking the lock waits for a post that is just queueing its job; later ones find null. This
    // comes first, so that nothing new is queued while the rest is taken apart.
    std::lock_guard lock(gate_->m);
    gate_->window = nullptr;
  }
  // The links go before Dispose, so that signals raised while the session ends no longer reach
  // this window.
  links_.clear();
  helper_->Dispose();
}

void HelperWindow::closeEvent(QCloseEvent* e) {
  // Closing only leaves the session. Dispose waits for the destructor, since a window in a tab
  // lives on after it is closed.
  helper_->Leave("");
  QWidget::closeEvent(e);
}

// The line appears in the chat and the box is emptied only after the session has taken the
// message; after a failure the text stays in the box for another try.
void HelperWindow::SendChat() {
  const std::string text = Support::CleanText(chatBox_->text().toStdString(), SupportHelper::ChatMax);
  if (text.empty() || helper_->GetPhase() != Phase::Connected) return;
  if (!helper_->Send(SupportChat::Message(text))) {
    AddNotice(Tr("메시지를 보내지 못했습니다."));
    return;
  }
  chat_.AddSent(text);
  chatBox_->clear();
}

// Opens a path only if it equals one this session saved and IsOpenable accepts it. Otherwise it
// returns false without a word; a notice appears only when the opening itself fails, with the
// file's name and not its folder.
bool HelperWindow::OpenSaved(const std::string& path) {
  bool saved = false;
  for (const auto& [name, target] : helper_->SavedFiles()) saved = saved || target == path;
  if (!saved || !SupportChat::IsOpenable(path)) return false;
  if (opener_ && opener_(path)) return true;
  AddNotice(Q(Lang::TrFormat("{0}을(를) 열지 못했습니다.", std::filesystem::path(path).filename().string())));
  return false;
}

// Only the last line is compared: after a file line made of FileMark and "X" the notice "X" is
// left out, but with another line in between it is shown.
void HelperWindow::AddNotice(const QString& text) {
  if (text.isEmpty()) return;
  const std::string line = text.toStdString();
  // A notice that repeats the file line just ended is not shown twice.
  if (!chat_.Lines().empty() && chat_.Lines().back().Text == SupportChat::FileMark + line) return;
  chat_.AddOwn(line);
}

void HelperWindow::ChooseFiles() {
  QStringList picked = QFileDialog::getOpenFileNames(this, Tr("보낼 파일 고르기"));
  std::vector<std::string> paths;
  for (const QString& p : picked) paths.push_back(p.toStdString());
  // A cancelled dialog gives an empty list, and nothing is sent.
  if (!paths.empty()) helper_->SendFiles(paths);
}

// Derives the whole window from the session's current state, so it can run at any time and as
// often as needed. It also runs after each picture, which is why the steps that repaint, restyle
// or rebuild return early when nothing has changed.
void HelperWindow::Refresh() {
  const Phase phase = helper_->GetPhase();
  const bool connected = phase == Phase::Connected;
  const bool idle = phase == Phase::Idle || phase == Phase::Ended;
  const std::string peer = helper_->PeerName(), label = helper_->LabelText();

  // Who and where.
  QString title = peer.empty() ? Tr("원격 지원") : Q(peer);
  if (!label.empty()) title += QStringLiteral("  ·  ") + Q(label);
  peer_->SetFullText(title);

  // The status line and its dot.
  QString status = Q(helper_->StatusText());
  UI::Tone tone = Ui::AccentTone;
  if (phase == Phase::Idle) {
    status = Tr("상대가 알려 준 코드를 넣거나, 방을 만들어 코드를 알려 주세요.");
    tone = Ui::FaintTone;
  } else if (phase == Phase::Ended) {
    tone = Ui::DangerTone;
  } else if (connected && helper_->Stalled) {
    // A stall is tested before the plain connected case, as it is a connected state too. A pause
    // by the other side is told apart from a picture that just stopped coming.
    status = helper_->SharingPaused ? Tr("상대가 화면 공유를 잠시 멈췄습니다.")
                                    : Tr("화면이 멈췄습니다. 상대의 화면을 기다리는 중입니다.");
    tone = Ui::WarningTone;
  } else if (connected) {
    tone = Ui::OkTone;
    QStringList marks;
    marks << Tr("연결되었습니다.");
    if (helper_->Relayed) marks << Tr("중계 연결");
    // Only one of these three is added. A request for control starts from a view-only session, so
    // it has to be tested before ViewOnly or it would never show.
    if (helper_->ControlAsked) marks << Tr("제어를 요청했습니다. 상대의 답을 기다리는 중입니다");
    else if (helper_->ViewOnly) marks << Tr("보기 전용");
    else if (helper_->InputPaused) marks << Tr("입력이 막혀 있습니다");
    status = marks.join(QStringLiteral("  ·  "));
  } else {
    tone = Ui::WarningTone;
  }
  status_->SetFullText(status);
  status_->SetTone(phase == Phase::Ended ? Ui::DangerTone : Ui::SubTone);
  // A radius of 5 on the label's 10 by 10 makes the dot round.
  dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(ToneColour(tone).name(QColor::HexArgb)));

  // What may be done now.
  // A share view opens one screen; a room session can start again from here.
  start_->setVisible(idle && !helper_->IsShareView());
  leave_->setVisible(!idle);
  draw_->setVisible(connected && (helper_->DrawPermitted || helper_->WatchOnlyPeer));
  {
    // setChecked would otherwise run the toggled handler, which sets the mode and calls Refresh
    // from within Refresh. The block also silences the handler that recolours the button, hence
    // ShowChecked by hand below.
    QSignalBlocker block(draw_);
    draw_->setChecked(helper_->DrawMode());
  }
  ShowChecked(draw_);
  clip_->setVisible(connected && helper_->ClipboardAllowed && !helper_->ViewOnly);
  // A view-only session may ask for control; one question at a time.
  ask_->setVisible(connected && helper_->ViewOnly && !helper_->WatchOnlyPeer);
  ask_->setEnabled(!helper_->ControlAsked);
  ShowPrimary(ask_, !helper_->ControlAsked);
  ask_->setText(helper_->ControlAsked ? Tr("답을 기다리는 중…") : Tr("제어 요청"));
  inkRow_->setVisible(helper_->DrawAllowed());
  // A host below StrokeVersion is not offered the clearing of ink.
  clearInk_->setVisible(helper_->HostVersion() >= ChannelProtocol::StrokeVersion);
  sendFiles_->setVisible(connected && !helper_->ViewOnly);
  chatBox_->setEnabled(connected);
  sendChat_->setEnabled(connected);

  // The picture, or what is happening instead.
  if (!connected && picture_->HasFrame()) picture_->ClearFrame();
  // The texts are set even while a picture covers them, so the right one is there as soon as the
  // picture is cleared.
  if (phase == Phase::Waiting && !helper_->Code().empty()) {
    picture_->SetWaitingText(Grouped(helper_->Code()), Tr("상대에게 이 코드를 알려 주세요. 상대가 코드를 넣으면 연결됩니다."));
  } else if (connected) {
    picture_->SetWaitingText({}, Tr("상대의 화면을 기다리는 중입니다."));
  } else if (idle) {
    // For an ended session `status` still holds the session's own text, so the card gives the same
    // reason as the status line.
    picture_->SetWaitingText({}, phase == Phase::Ended ? status : Tr("연결하면 상대의 화면이 여기에 보입니다."));
  } else {
    picture_->SetWaitingText({}, status);
  }
  picture_->SetStalled(connected && helper_->Stalled, helper_->SharingPaused ? Tr("화면 공유가 멈췄습니다") : Tr("화면이 멈췄습니다"));
  picture_->setCursor(helper_->DrawAllowed() ? Qt::CrossCursor : Qt::ArrowCursor);
  RefreshFiles();
}

void HelperWindow::RefreshFiles() {
  std::vector<SupportHelper::Pending> pending = helper_->PendingFiles();
  filesBox_->setVisible(!pending.empty());
  // Rebuilding on each picture would replace the buttons under the mouse, and a click whose press
  // and release fell on different buttons would be lost.
  if (pending == shownPending_) return;
  shownPending_ = pending;
  while (QLayoutItem* item = filesRows_->takeAt(0)) {
    // takeAt only takes the item out of the layout: the row's widget and the item are deleted
    // separately. deleteLater leaves the widget alive until control is back in the event loop.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& file : pending) {
    auto* row = new QWidget(filesBox_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* text = new QVBoxLayout;
    text->setSpacing(0);
    auto* name = Ui::Text(Q(file.Name), 12.5, Ui::TextTone);
    text->addWidget(name);
    text->addWidget(Ui::Text(Q(Activity::Transfers::FormatBytes(file.Size)), 11.5, Ui::FaintTone));
    line->addLayout(text, 1);
    auto* accept = Small(Ui::Button(Tr("받기"), true));
    auto* decline = Small(Ui::Button(Tr("거절"), false));
    line->addWidget(accept);
    line->addWidget(decline);
    // The file is captured by value, because the list it comes from ends with this method.
    connect(accept, &QPushButton::clicked, this, [this, file] { helper_->Accept(file); });
    connect(decline, &QPushButton::clicked, this, [this, file] { helper_->Decline(file); });
    filesRows_->addWidget(row);
  }
}

void HelperWindow::RefreshChat() {
  // The list is built anew for each change, so no pointer to an item may be kept from one call to
  // the next.
  chatList_->clear();
  for (const auto& line : chat_.Lines()) {
    // A view into the line's own text, valid only while the chat is not changed; the text is
    // copied before the item is made.
    std::string_view raw = line.Text;
    const bool file = raw.starts_with(SupportChat::FileMark);
    // The mark only tells file lines apart in the model; here the bold font does that.
    if (file) raw.remove_prefix(std::strlen(SupportChat::FileMark));
    QString text = Q(std::string(raw));
    // The number is put into the suffix before it is appended, so a "%1" in a file's name is not
    // replaced. At 40 the line ends in "40%"; from 100 on no number is shown.
    if (line.Progress && *line.Progress < 100) text += QStringLiteral("  %1%").arg(*line.Progress);
    auto* item = new QListWidgetItem(text, chatList_);
    if (line.Path) {
      // The itemActivated handler reads the path back from this role; lines without a path give an
      // empty string there and open nothing.
      item->setData(Qt::UserRole, Q(*line.Path));
      item->setToolTip(Tr("두 번 누르면 파일을 엽니다."));
    }
    // The order matters: a notice stays centred and faint whatever else is set, and a file line
    // keeps its bold look on either side.
    if (line.Notice) {
      item->setForeground(ToneColour(Ui::FaintTone));
      item->setTextAlignment(Qt::AlignHCenter);
    } else if (file) {
      QFont bold = chatList_->font();
      bold.setWeight(QFont::DemiBold);
      item->setFont(bold);
      item->setForeground(ToneColour(Ui::TextTone));
      item->setTextAlignment(line.Mine ? Qt::AlignRight : Qt::AlignLeft);
    } else if (line.Mine) {
      item->setForeground(ToneColour(Ui::AccentTone));
      item->setTextAlignment(Qt::AlignRight);
    } else {
      item->setForeground(ToneColour(Ui::TextTone));
    }
  }
  chatList_->scrollToBottom();
}

}  // namespace Pylonar::Companion
