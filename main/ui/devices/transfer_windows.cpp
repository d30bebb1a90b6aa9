/*
 * Shows transfers outside the main window's layout, each window deciding for itself when to appear
 * and go. TransferFloat takes the panel into a tool window the first time it is needed, then works
 * out visibility and place again on events of the main window and the panel. MiniTransfer::Open
 * subscribes to started batches and creates cards; each card polls its batch by id, rewrites its
 * texts and closes itself. The open cards share one list, which a card joins in its constructor
 * and leaves in its destructor, and whose order sets the stacking.
 */
#include "main/ui/devices/transfer_windows.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/security/pin_lock.h"
#include "main/ui/devices/transfer_text.h"
#include "main/ui/lock/lock_screen.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/window_helpers.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Activity::Transfers;
using Base::Lang;

namespace {

const QString UpGlyph(QChar(0x2191));
const QString DownGlyph(QChar(0x2193));
const QString DoneGlyph(QChar(0x2713));
const QString FailedGlyph(QChar(0x2717));
const QString CloseGlyph(QChar(0x2715));
const QString StopGlyph(QChar(0x25A0));

// A rounded bar in one tone (the progress track and its fill, the icon tile).
class Bar : public QWidget {
 public:
  Bar(Tone tone, double radius, QWidget* parent = nullptr) : QWidget(parent), tone_(tone), radius_(radius) {}
  void SetTone(Tone t) {
    tone_ = t;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone_.Color());
    // Scaled at each paint, so a changed corner scale shows at the next repaint.
    double r = radius_ * Look::CornerScale();
    p.drawRoundedRect(rect(), r, r);
  }

 private:
  Tone tone_;
  double radius_;
};

// The card of a small transfer window: margin 10 for its shadow, radius 14, card tone, a line.
// Without a compositing manager the see-through margin would show black: the card then fills
// its window, square, with no shadow.
class MiniCard : public QWidget {
 public:
  static constexpr int ShadowMargin = 10;
  explicit MiniCard(QWidget* parent) : QWidget(parent), margin_(Chrome::Composited() ? ShadowMargin : 0) {
    setAttribute(Qt::WA_TranslucentBackground, margin_ > 0);
  }
  int Margin() const { return margin_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (margin_ == 0) {
      p.fillRect(rect(), Ui::CardTone.Color());
      p.setPen(QPen(Ui::LineTone.Color(), 1));
      // The half-pixel inset keeps the whole 1-pixel line inside the widget; on the bare edge half
      // of it would be cut off.
      p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
      return;
    }
    double r = 14 * Look::CornerScale();
    QRectF box = QRectF(rect()).adjusted(margin_, margin_, -margin_, -margin_);
    // The drop shadow (offset 0,4, soft over about 22 px), then the card.
    p.setPen(Qt::NoPen);
    // Stacked layers make the softness: margin 10 gives i = 10, 8, 6, 4, 2, five rectangles of
    // alpha 120 / 5 / 2 = 12 each. They overlap more towards the card, so the shadow darkens
    // there. Margin 0 has returned above, which also keeps the division from meeting zero.
    for (int i = margin_; i > 0; i -= 2) {
      p.setBrush(QColor(0, 0, 0, 120 / (margin_ / 2) / 2));
      p.drawRoundedRect(box.adjusted(-i, -i + 4, i, i + 4), r + i, r + i);
    }
    p.setBrush(Ui::CardTone.Color());
    p.setPen(QPen(Ui::LineTone.Color(), 1));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  }

 private:
  const int margin_;
};

// Holds plain pointers and owns none: an entry is valid because the card's destructor erases it.
// The order of entries is the order of opening, which Place relies on.
std::vector<MiniTransfer*>& List() {
  static std::vector<MiniTransfer*> list;
  return list;
}
}  // namespace

// ---- TransferFloat ----

TransferFloat::Spot TransferFloat::PlaceFor(QSize window, QSize panel, bool bottom, int titleBarBottom) {
  // For a 1000 x 700 window and a 300 x 200 panel the bottom corner is 682, 482. At the top, with
  // the title bar ending at 40, it is 688, 46 and the top padding is 0: 12 points of padding there
  // would start the window at 34, over the title bar.
  if (bottom) return {window.width() - 18 - panel.width(), window.height() - 18 - panel.height(), 12};
  return {window.width() - 12 - panel.width(), 6 + titleBarBottom, 0};
}

TransferFloat::TransferFloat(MainWindow* window, QWidget* panel) : main_(window), panel_(panel) {
  // Both are watched because either can change the outcome: the main window by moving, hiding or
  // being minimised, the panel by being toggled or resized.
  if (main_) main_->installEventFilter(this);
  if (panel_) panel_->installEventFilter(this);
}

TransferFloat::~TransferFloat() {
  // The panel became a child of the floating window, so deleting that window would delete the
  // panel too; it is taken out first. The pointer is already null when the main window, the parent
  // of the floating window, was destroyed earlier.
  if (transferWindow_) {
    if (panel_) panel_->setParent(nullptr);
    delete transferWindow_;
  }
}

bool TransferFloat::eventFilter(QObject* o, QEvent* e) {
  switch (e->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Move:
    case QEvent::Resize:
      if (o == main_ || o == panel_) RefreshTransferWindow();
      break;
    default:
      break;
  }
  // The event is only observed, so the watched widget still handles it.
  return QObject::eventFilter(o, e);
}

void TransferFloat::RefreshTransferWindow() {
  // Moving and showing the panel below sends it events that come back here through eventFilter;
  // the flag stops that recursion. Each path past this line must reach the reset at the end, or no
  // later refresh would do anything.
  if (!main_ || !panel_ || refreshing_) return;
  refreshing_ = true;
  // The panel counts as shown unless it was hidden itself (its window may not be up yet).
  bool shown = !panel_->isHidden();
  // While the app is locked the panel stays hidden: its file names are not for whoever is at the PC.
  if (shown && main_->isVisible() && !main_->isMinimized() && !Security::AppLock::Locked()) {
    if (!transferWindow_) {
      // The main window as parent keeps this tool window above it and destroys it along with it.
      auto* w = new QWidget(main_, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
      w->setObjectName("TransferWindow");
      // The see-through padding around the panel needs a compositing manager; without one
      // it would show black, so the window is then the panel alone.
      pad_ = Chrome::Composited() ? 12 : 0;
      w->setAttribute(Qt::WA_TranslucentBackground, pad_ > 0);
      w->setAttribute(Qt::WA_ShowWithoutActivating);
      w->setFont(main_->font());
      auto* box = new QVBoxLayout(w);
      box->setContentsMargins(0, 0, 0, 0);
      auto* border = new QWidget(w);
      auto* pad = new QVBoxLayout(border);
      pad->setContentsMargins(pad_, pad_, pad_, pad_);
      // Adding the panel to the layout gives it a new parent, which also hides it; that is why it
      // is shown again below.
      pad->addWidget(panel_);
      box->addWidget(border);
      // The window keeps to its layout's size hint, so it grows and shrinks with the panel.
      box->setSizeConstraint(QLayout::SetFixedSize);
      border_ = border;
      transferWindow_ = w;
      panel_->show();
      LockScreen::HideWhileLocked(w);
    }
    if (!transferWindow_->isVisible()) {
      // Placed before it is shown, so that it does not flash up elsewhere, and again below, where
      // the size may have settled and where an already visible window is moved too.
      PlaceTransferWindow();
      transferWindow_->show();
    }
    PlaceTransferWindow();
  } else if (transferWindow_ && transferWindow_->isVisible()) {
    // The window is kept, hidden, with the panel in it: the panel's own shown state stays as
    // its owner set it, and the next refresh shows the window again at its corner.
    transferWindow_->hide();
  }
  refreshing_ = false;
}

void TransferFloat::PlaceTransferWindow() {
  if (!transferWindow_ || !main_ || !panel_) return;
  // A missing setting, or a value other than Bottom, means the top corner.
  bool bottom = Base::Prefs::GetString(PositionKey, "top") == Bottom;
  QWidget* title = main_->Title().Bar();
  // The bar's lower edge in the main window's points; a hidden or absent bar counts as 0, which
  // leaves the panel 6 points below the window's top.
  int titleBottom = title && title->isVisible() ? title->mapTo(main_, QPoint(0, title->height())).y() : 0;
  // Applies pending layout changes now; the panel's size read next could otherwise be stale.
  if (transferWindow_->layout()) transferWindow_->layout()->activate();
  QSize panel = panel_->size();
  Spot s = PlaceFor(main_->size(), panel, bottom, titleBottom);
  int top = pad_ ? s.top : 0;
  if (border_) border_->layout()->setContentsMargins(pad_, top, pad_, pad_);
  // The window starts further left and up than the panel by exactly the margins set above, so the
  // panel itself lands on the computed spot.
  transferWindow_->move(main_->mapToGlobal(QPoint(s.x - pad_, s.y - top)));
}

void TransferFloat::ShowTransfers() {
  // The Show event already refreshes through the filter; the call below covers a panel that was
  // not hidden.
  if (panel_ && panel_->isHidden()) panel_->show();
  RefreshTransferWindow();
}

// ---- MiniTransfer ----

const std::vector<MiniTransfer*>& MiniTransfer::OpenWindows() { return List(); }

boost::signals2::connection MiniTransfer::Open(MainWindow* window, Neighbours neighbours) {
  // The subscription may outlive the main window, so the callbacks hold a guarded pointer and
  // check it when they run.
  QPointer<MainWindow> main(window);
  return Transfers::Started().connect([main, neighbours](int64_t id) {
    // The signal handler itself touches no widget. The window's state and the open cards are
    // looked at when the posted call runs, not when the batch started.
    UiTimer::Post([main, neighbours, id] {
      if (!main) return;
      if (main->isVisible() && !main->isMinimized()) return;
      for (auto* w : List())
        if (w->BatchId() == id) return;
      auto* card = new MiniTransfer(main, id, neighbours);
      card->show();
      // A card that opens while the app is locked shows once it is unlocked.
      LockScreen::HideWhileLocked(card);
    });
  });
}

MiniTransfer::MiniTransfer(MainWindow* window, int64_t batchId, Neighbours neighbours)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      main_(window),
      batchId_(batchId),
      neighbours_(std::move(neighbours)) {
  setObjectName("MiniTransfer");
  setWindowTitle("Pylonar transfer");
  // Cards are created without a parent or owner; closing one is what frees it, so callers must not
  // keep the pointer past close().
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedWidth(Width);
  if (window) setFont(window->font());
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSizeConstraint(QLayout::SetFixedSize);
  auto* card = new MiniCard(this);
  // The window must be see-through just when the card inside leaves a shadow margin, so both
  // follow the same value.
  setAttribute(Qt::WA_TranslucentBackground, card->Margin() > 0);
  card->setFixedWidth(Width);
  card->setCursor(Qt::PointingHandCursor);
  outer->addWidget(card);
  auto* dock = new QHBoxLayout(card);
  const int m = card->Margin();
  // The shadow margin is added to the inner spacing: with margin 10 the left side is 24, without
  // it 14.
  dock->setContentsMargins(m + 14, m + 12, m + 8, m + 14);
  dock->setSpacing(0);

  auto* tile = new Bar(Ui::AccentTone.WithAlpha(40), 10, card);
  tile->setFixedSize(34, 34);
  auto* tileBox = new QVBoxLayout(tile);
  tileBox->setContentsMargins(0, 0, 0, 0);
  icon_ = Ui::IconText(UpGlyph, 16, Ui::HighlightTone);
  icon_->setAlignment(Qt::AlignCenter);
  tileBox->addWidget(icon_, 0, Qt::AlignCenter);
  dock->addWidget(tile, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(12, 0, 0, 0);
  texts->setSpacing(0);
  title_ = Ui::Text({}, 13, Ui::TextTone, 600);
  detail_ = Ui::Text({}, 11.5, Ui::MutedTone);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  track_ = new Bar(Ui::LineTone, 2, card);
  track_->setFixedHeight(4);
  // A child of the track outside any layout, so Refresh can set its width freely.
  fill_ = new Bar(Ui::HighlightTone, 2, track_);
  fill_->setGeometry(0, 0, 4, 4);
  texts->addSpacing(8);
  texts->addWidget(track_);
  dock->addLayout(texts, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  auto* closeButton = Ui::GlyphButton(CloseGlyph, Q(Lang::Tr("닫기")), 12, Ui::MutedTone);
  auto* stopButton = Ui::GlyphButton(StopGlyph, Q(Lang::Tr("전송 중지")), 12, Ui::MutedTone);
  closeButton->setObjectName("MiniClose");
  stopButton->setObjectName("MiniStop");
  buttons->addWidget(closeButton);
  buttons->addWidget(stopButton);
  dock->addLayout(buttons);
  dock->setAlignment(buttons, Qt::AlignVCenter);
  close_ = closeButton;
  stop_ = stopButton;
  connect(closeButton, &QToolButton::clicked, this, [this] { close(); });
  // Cancelling leaves the card open; a later Refresh picks up how the batch ended.
  connect(stopButton, &QToolButton::clicked, this, [this] { Transfers::Cancel(batchId_); });

  ScreenFollow::Attach(this, [] { PlaceAll(); });
  // Joined before the first sizing, so that PlaceAll, called from resizeEvent, already counts this
  // card.
  List().push_back(this);
  Refresh();
  adjustSize();
  timer_.Start(RefreshMs, RefreshMs, [this] { Refresh(); });
}

MiniTransfer::~MiniTransfer() {
  // The timer stops and the entry goes before the others are placed, so PlaceAll does not touch
  // this half-destroyed card and the remaining ones close the gap.
  timer_.Stop();
  std::erase(List(), this);
  PlaceAll();
}

QString MiniTransfer::TitleText() const { return title_->FullText(); }
QString MiniTransfer::DetailText() const { return detail_->FullText(); }
QWidget* MiniTransfer::StopButton() const { return stop_; }
QWidget* MiniTransfer::CloseButton() const { return close_; }
int MiniTransfer::FillWidth() const { return fill_->width(); }

void MiniTransfer::Refresh() {
  std::optional<Transfers::View> view;
  for (auto& v : Transfers::Views())
    if (v.Id == batchId_) view = std::move(v);
  // A batch that is no longer listed has nothing left to show, so its card goes at once, without
  // the usual waiting time.
  if (!view) {
    close();
    return;
  }
  std::string t = view->Label.empty() ? Lang::Tr("파일 전송") : view->Label;
  // The path is used only when the one item is really there; a batch of one file with no item
  // listed yet falls back to the count.
  std::string lead = view->Files == 1 && view->Items.size() == 1 ? view->Items[0].Path
                                                                  : Base::LangCount::Tr("파일 {0}개", view->Files);
  stop_->setVisible(view->IsRunning() && view->CanCancel);
  int trackWidth = track_->width();
  if (view->IsRunning()) {
    icon_->SetFullText(view->Outgoing ? UpGlyph : DownGlyph);
    icon_->SetTone(Ui::HighlightTone);
    title_->SetFullText(Q(view->Outgoing ? Lang::TrFormat("{0} 보내는 중", t) : Lang::TrFormat("{0} 받는 중", t)));
    // An unknown total of 0 would divide by zero, so it reads as 0%. The waiting text depends on
    // Done alone: 5 of 1000 already shows 0%.
    int64_t p = view->Total >= 1 ? view->Done * 100 / view->Total : 0;
    detail_->SetFullText(Q(view->Done != 0 ? lead + TransferText::Separator + std::to_string(p) + "%"
                                           : lead + TransferText::Separator + Lang::Tr("기다리는 중")));
    // Never narrower than its height of 4, so the round ends stay whole: on a 200-point track a
    // quarter gives 50, one hundredth gives 2 and is raised to 4.
    fill_->setFixedSize(std::max(4, static_cast<int>(trackWidth * view->Fraction())), 4);
    static_cast<Bar*>(fill_)->SetTone(Ui::HighlightTone);
    return;
  }
  // The time on screen counts from the first refresh that saw the end, not from the end itself,
  // and later refreshes must not restart it.
  if (!endSeen_) {
    endSeen_ = true;
    endSeenAt_ = Sys::TickMs();
  }
  bool failed = view->Error.has_value();
  icon_->SetFullText(failed ? FailedGlyph : DoneGlyph);
  icon_->SetTone(failed ? Ui::DangerTone : Ui::HighlightTone);
  if (failed) {
    title_->SetFullText(Q(view->Outgoing ? Lang::TrFormat("{0} 보내기 실패", t) : Lang::TrFormat("{0} 받기 실패", t)));
    detail_->SetFullText(Q(view->Error->empty() ? Lang::Tr("전송하지 못했습니다") : *view->Error));
  } else {
    title_->SetFullText(Q(view->Outgoing ? Lang::TrFormat("{0} 보내기 완료", t) : Lang::TrFormat("{0} 받기 완료", t)));
    std::vector<std::string> paths;
    for (const auto& i : view->Items) paths.push_back(i.Path);
    // The larger value covers a total that was unknown: total 0 with 2048 done reports 2048 bytes.
    detail_->SetFullText(Q(TransferText::FileSummary(paths, Transfers::FormatBytes(std::max(view->Total, view->Done)))));
  }
  fill_->setFixedSize(std::max(4, trackWidth), 4);
  static_cast<Bar*>(fill_)->SetTone(failed ? Ui::DangerTone : Ui::HighlightTone);
  int64_t shown = failed ? FailedShownMs : DoneShownMs;
  // A card under the pointer stays past its time and closes at the first refresh after the pointer
  // has left.
  if (Sys::TickMs() - endSeenAt_ > shown && !underMouse()) close();
}

void MiniTransfer::Place() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  if (height() <= 0) return;
  int below = 0;
  // Adds up the cards opened earlier, which lie below this one. With three cards 90 high and an
  // area ending at 1040, the third gets 1040 - (180 + 90 + 6) = 764.
  for (auto* w : List()) {
    if (w == this) break;
    below += w->height();
  }
  QRect area = screen->availableGeometry();
  move(area.x() + area.width() - (width() + 6), area.y() + area.height() - (below + height() + 6));
}

void MiniTransfer::PlaceAll() {
  for (auto* w : List()) w->Place();
}

void MiniTransfer::mousePressEvent(QMouseEvent* e) {
  // Remembers that the left button went down on this card; a release alone does not count as a
  // click.
  leftPressed_ = e->button() == Qt::LeftButton;
  QWidget::mousePressEvent(e);
}

void MiniTransfer::mouseReleaseEvent(QMouseEvent* e) {
  bool left = leftPressed_ && e->button() == Qt::LeftButton;
  leftPressed_ = false;
  if (!left) return;
  // Copied before close(), which schedules the card's deletion, so that the steps after it do not
  // depend on the card's members.
  QPointer<MainWindow> main = main_;
  auto show = neighbours_.showTransfers;
  close();
  if (main) main->BringToFront();
  if (show) show();
}

void MiniTransfer::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A changed height shifts the cards stacked above, so all are placed, not just this one.
  PlaceAll();
}

}  // namespace Pylonar::UI
