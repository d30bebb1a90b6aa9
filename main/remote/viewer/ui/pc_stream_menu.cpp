/*
 * Turns a snapshot of the stream's state into a list of plain rows and draws those rows as widgets
 * in a scrolling pop-up. ShowAt calls Fill, which asks the `facts` action for the state, lets
 * StreamMenuRows decide which rows exist, and builds chips and buttons that call back through
 * `actions_`. The window list is filled later: its button asks through `listWindows`, and the
 * answer comes in through ShowWindows. `listButton_` and `windowList_` belong to the current set
 * of rows, so Fill clears them before it builds new ones.
 */
#include "main/remote/viewer/ui/pc_stream_menu.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/pc_stream_request.h"
#include "main/kit/flow_layout.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/kit/cut_report.h"
#include "platform/text.h"

namespace Pylonar::Companion {
namespace {

namespace P = StreamProtocol;
using Json = nlohmann::json;
using Base::Lang;
using UI::Ui;
using Row = StreamMenuRow;

using UI::Q;

Row Header(std::string text) { return Row{Row::Header, {}, std::move(text)}; }

Row Choice(const char* id, std::string caption, std::vector<Row::Option> options, Json current) {
  Row r{Row::Choice, id, caption};
  r.Options = std::move(options);
  r.Current = std::move(current);
  return r;
}

// For labels that read the same in each language, so they skip Lang::Tr.
Row::Option Fixed(std::string label, Json value) { return {std::move(label), std::move(value)}; }

// One choice chip: the current one highlighted; pressing another one picks it.
class Chip : public QWidget {
 public:
  Chip(const QString& text, bool current, std::function<void()> picked)
      : text_(text), current_(current), picked_(std::move(picked)) {
    setCursor(Qt::PointingHandCursor);
    setFont(Ui::FontOf(12, current ? 600 : 400));
    setAccessibleName(text);
    setFocusPolicy(Qt::TabFocus);
  }
  // The text plus 22 across and 8 down, for the padding and the outline; a text 40 wide and 15
  // high gives 62 by 23.
  QSize sizeHint() const override {
    const QFontMetrics m(font());
    return {m.horizontalAdvance(text_) + 20 + 2, m.height() + 6 + 2};
  }
  bool Current() const { return current_; }
  QString Text() const { return text_; }
  // Pressing the current chip does nothing, so a setting is not picked again with the value it
  // already has. The highlight does not move here either: `current_` is fixed when the chip is
  // built, and a new pick shows once Fill runs again.
  void Press() {
    if (!current_ && picked_) picked_();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from the edge, so the 1-pixel outline falls on whole pixels and is not cut
    // off at the border.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = std::min(12.0, r.height() / 2);
    const UI::Tone line = current_ ? Ui::HighlightTone : (underMouse() ? Ui::SubTone : Ui::LineTone);
    p.setPen(QPen(line.Color(), 1));
    p.setBrush(current_ ? Ui::HighlightTone.WithAlpha(56).Color() : Ui::SubtleTone.Color());
    p.drawRoundedRect(r, radius, radius);
    p.setPen((current_ ? Ui::HighlightTone : Ui::TextTone).Color());
    UI::CutReport::Painted(p, this, rect(), Qt::AlignCenter, text_);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  // The press is the chip's (it must not reach the pop-up, which would take it for a press
  // outside and close).
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Counts only when released inside the chip, so dragging off it before letting go cancels the
    // press.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Press();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return)
      Press();
    else
      QWidget::keyPressEvent(e);
  }

 private:
  QString text_;
  bool current_;
  std::function<void()> picked_;
};

}  // namespace

// Builds the model without touching a widget. Each choice's values must have the same JSON type as
// its Current, since Fill highlights a chip by comparing the two.
std::vector<Row> StreamMenuRows(const StreamMenuFacts& f) {
  std::vector<Row> rows;
  rows.push_back(Header(Lang::Tr("화질")));
  rows.push_back(Choice("bitrate", Lang::Tr("비트레이트"),
                        {{Lang::Tr("자동"), 0},
                         Fixed("10 Mbit/s", 10000),
                         Fixed("20 Mbit/s", 20000),
                         Fixed("40 Mbit/s", 40000),
                         Fixed("80 Mbit/s", 80000)},
                        f.Bitrate));
  rows.push_back(Choice("height", Lang::Tr("해상도 제한"),
                        {{Lang::Tr("제한 없음"), 0}, Fixed("1080p", 1080), Fixed("1440p", 1440), Fixed("2160p", 2160)},
                        f.Height));
  std::vector<Row::Option> fps = {{Lang::Tr("자동"), 0}, Fixed("60", 60), Fixed("120", 120)};
  // Before a stream runs its limit is unknown, so the higher rates are offered as well; once it
  // runs they need a MaxFps above 120.
  if (!f.Running || f.MaxFps > 120) {
    fps.push_back(Fixed("144", 144));
    fps.push_back(Fixed("165", 165));
  }
  rows.push_back(Choice("fps", Lang::Tr("프레임 속도"), std::move(fps), f.Fps));
  rows.push_back(Choice("mode", Lang::Tr("스트림 모드"),
                        {{Lang::Tr("빠르게"), 0}, {Lang::Tr("균형"), 1}, {Lang::Tr("화질 우선"), 2}}, f.Mode));
  std::vector<Row::Option> codecs = {{Lang::Tr("자동"), PcStreamMenu::AutoCodec}, Fixed("H.264", P::H264)};
  if (f.HevcOk) codecs.push_back(Fixed("HEVC", P::Hevc));
  if (f.Av1Ok) codecs.push_back(Fixed("AV1", P::Av1));
  // Automatic and H.264 are in the list from the start, so more than two entries means this PC
  // decodes another codec. Without one the row is left out. An empty stored codec is matched to
  // the automatic chip, which would otherwise not be highlighted.
  if (codecs.size() > 2)
    rows.push_back(
        Choice("codec", Lang::Tr("코덱"), std::move(codecs), f.Codec.empty() ? PcStreamMenu::AutoCodec : f.Codec));
  if (f.Running) {
    const std::string codec = Sys::AsciiUpper(f.StreamCodec);
    // Kbps is divided as an integer, so 19500 reads as 19 Mbit/s.
    Row facts{Row::Hint,
              {},
              codec + "  ·  " + std::to_string(f.StreamWidth) + "×" + std::to_string(f.StreamHeight) + "  ·  " +
                  std::to_string(f.Kbps / 1000) + " Mbit/s  ·  " + std::to_string(f.StartFps) + " fps"};
    rows.push_back(std::move(facts));
  }
  rows.push_back(Header(Lang::Tr("화면")));
  // A lone monitor gets a row only when "all monitors" is offered beside it; otherwise there would
  // be nothing to choose.
  if (f.MonitorCount > 1 || (f.AllMonitorsOffered && f.MonitorCount > 0)) {
    std::vector<Row::Option> monitors;
    if (f.AllMonitorsOffered) monitors.push_back({Lang::Tr("모든 모니터"), 0});
    // Monitors count from 1, and the value 0 is the default choice. When "all monitors" is offered
    // it takes 0 and the monitors keep 1, 2, 3. When it is not, monitor 1 takes 0, giving 0, 2, 3,
    // so that the default still highlights a chip.
    for (int i = 1; i <= f.MonitorCount; ++i)
      monitors.push_back(
          Fixed(Lang::TrFormat("모니터 {0}", std::to_string(i)), !f.AllMonitorsOffered && i == 1 ? 0 : i));
    rows.push_back(Choice("monitor", Lang::Tr("모니터"), std::move(monitors), f.MonitorChoice));
  }
  if (f.Running) rows.push_back(Row{Row::Windows, {}, Lang::Tr("그 PC의 창 하나만 보거나 화면 전체로 돌아갑니다.")});
  if (f.Running && f.GamesOffered) rows.push_back(Row{Row::Button, PcStreamMenu::GamesRow, Lang::Tr("게임 고르기…")});
  rows.push_back(Header(Lang::Tr("소리")));
  rows.push_back(Choice("sound", Lang::Tr("소리 재생"),
                        {{Lang::Tr("여기와 그 PC에서"), ""},
                         {Lang::Tr("여기서만"), StreamChoices::OnlyHere},
                         {Lang::Tr("끄기"), StreamChoices::NoSound}},
                        f.Sound));
  rows.push_back(Header(Lang::Tr("클립보드")));
  rows.push_back(Choice("clipboard", Lang::Tr("클립보드 공유"), {{Lang::Tr("켜기"), true}, {Lang::Tr("끄기"), false}},
                        f.Clipboard));
  if (f.Running && f.UsbOffered) {
    rows.push_back(Header("USB"));
    rows.push_back(Row{Row::Button, PcStreamMenu::UsbRow, Lang::Tr("USB 장치…")});
  }
  rows.push_back(Header(Lang::Tr("키보드")));
  rows.push_back(Choice("shortcuts", Lang::Tr("단축키"),
                        {{Lang::Tr("키에 적힌 글자대로"), PcStreamMenu::ShortcutsByLetter},
                         {Lang::Tr("키 자리대로"), PcStreamMenu::ShortcutsByPlace}},
                        f.Shortcuts));
  // Key combinations need a running stream to go to, so the row is absent before that.
  if (f.Running) {
    Row keys{Row::Keys, {}, Lang::Tr("키 보내기")};
    keys.KeyButtons = {{"Win", {347}},  {"Alt+Tab", {18, 9}}, {"Alt+F4", {18, 115}},
                       {"Esc", {27}},   {"Win+D", {347, 68}}, {"Ctrl+Shift+Esc", {17, 16, 27}},
                       {"PrtSc", {300}}};
    rows.push_back(std::move(keys));
  }
  rows.push_back(Row{Row::Hint, {}, Lang::Tr("해상도, 코덱, 모니터, 소리와 클립보드는 다시 연결하면서 바뀝니다.")});
  return rows;
}

PcStreamMenu::PcStreamMenu(QWidget* parent, Actions actions)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), actions_(std::move(actions)) {
  setObjectName("pcStreamMenu");
  auto* outer = new QVBoxLayout(this);
  // Leaves one pixel free on each side for the frame line that paintEvent draws; the scroll area
  // would cover it otherwise.
  outer->setContentsMargins(1, 1, 1, 1);
  scroll_ = new QScrollArea(this);
  QScrollArea* scroll = scroll_;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // The viewport and the content stay unfilled so the background painted by paintEvent shows
  // through behind the rows.
  scroll->viewport()->setAutoFillBackground(false);
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(16, 12, 16, 14);
  column_->setSpacing(2);
  // 412 in all: 380 for the rows and 16 for each side margin. A fixed width lets Fill work out the
  // height of wrapped texts before the menu is shown.
  content_->setFixedWidth(380 + 32);
  scroll->setWidget(content_);
  outer->addWidget(scroll);
}

void PcStreamMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::RaisedTone.Color());
  p.setPen(QPen(Ui::LineTone.Color(), 1));
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Throws the current rows away and builds new ones from fresh facts, then sizes the menu to them.
// It may run from inside a chip's own press, through `pick`, so old widgets are only scheduled for
// deletion.
void PcStreamMenu::Fill() {
  // The old rows go once this pass ends (a chip that was pressed is still on the stack).
  listButton_ = nullptr;
  // Both pointers are cleared before their widgets go. They stay null when the new rows have no
  // window block, and ShowWindows then ignores an answer that arrives late.
  windowList_ = nullptr;
  while (QLayoutItem* item = column_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once, because deleteLater leaves the widget in place until control is back in
      // the event loop and it would show among the new rows.
      w->hide();
      w->deleteLater();
    }
    // takeAt hands over the layout item, which has to be freed here; the widget it held is
    // separate and is freed by deleteLater.
    delete item;
  }
  // With no `facts` action the default facts are used, which describe a stream that is not
  // running.
  rows_ = StreamMenuRows(actions_.facts ? actions_.facts() : StreamMenuFacts{});
  bool first = true;
  for (const Row& row : rows_) {
    if (row.Type == Row::Header) {
      auto* h = Ui::Text(Q(row.Text), 12, Ui::HeadTone, 600);
      h->setContentsMargins(0, first ? 0 : 12, 0, 4);
      column_->addWidget(h);
    } else if (row.Type == Row::Button) {
      // The USB devices panel opens over the view once the menu is gone.
      auto* b = Ui::Button(Q(row.Text), false);
      b->setProperty("small", true);
      b->setObjectName(Q(std::string("menu-") + row.Id));
      // The id is copied, since `rows_` is replaced by the next Fill. The action is posted and not
      // called here, so it runs after the pop-up has closed and this click has been handled.
      connect(b, &QPushButton::clicked, this, [this, id = row.Id] {
        hide();
        QPointer<QWidget> view = parentWidget();
        if (id == GamesRow) {
          // The posted call holds its own copy of the action and so does not depend on the menu
          // still existing.
          if (actions_.pickGame) UI::UiTimer::Post([pick = actions_.pickGame] { pick(); });
          return;
        }
        // The view can be destroyed before the posted call runs. The QPointer is null by then, and
        // the panel is not opened.
        UI::UiTimer::Post([view, open = actions_.openUsb] {
          if (view && open) open(view);
        });
      });
      auto* line = new QWidget;
      auto* l = new QHBoxLayout(line);
      l->setContentsMargins(0, 6, 0, 4);
      l->addWidget(b);
      l->addStretch(1);
      column_->addWidget(line);
    } else if (row.Type == Row::Windows) {
      AddWindowsBlock(row.Text);
    } else if (row.Type == Row::Hint) {
      auto* h = Ui::Text(Q(row.Text), 11.5, Ui::Secondary, 400, true);
      h->setContentsMargins(0, 8, 0, 0);
      column_->addWidget(h);
    } else {
      // Choice and Keys rows share this branch: a caption with a wrapping line of chips or buttons
      // under it.
      auto* caption = Ui::Text(Q(row.Text), 12, Ui::Secondary);
      caption->setContentsMargins(0, 6, 0, 3);
      column_->addWidget(caption);
      auto* chips = new QWidget;
      auto* flow = new UI::FlowLayout(chips, 6);
      flow->setContentsMargins(0, 0, 0, 4);
      if (row.Type == Row::Choice) {
        for (const auto& o : row.Options) {
          const std::string id = row.Id;
          const Json value = o.Value;
          // A stored value that matches none of the options, such as a bit rate of 15000, leaves
          // the row without a highlighted chip, and each of its chips can then be pressed.
          flow->addWidget(new Chip(Q(o.Label), o.Value == row.Current, [this, id, value] {
            if (actions_.pick) actions_.pick(id, value);
          }));
        }
      } else {
        for (const auto& k : row.KeyButtons) {
          auto* b = Ui::Button(Q(k.Label), false);
          b->setProperty("small", true);
          const std::vector<int32_t> codes = k.Codes;
          // The menu stays open after a key combination, so several can be sent in a row.
          connect(b, &QPushButton::clicked, this, [this, codes] {
            if (actions_.keys) actions_.keys(codes);
          });
          flow->addWidget(b);
        }
      }
      column_->addWidget(chips);
    }
    first = false;
  }
  column_->addStretch(1);
  // As tall as the rows, up to 640; as wide as the rows and a scroll bar.
  column_->activate();
  // heightForWidth takes wrapped lines into account, but gives -1 when nothing in the layout
  // depends on width; the size hint is used then. Rows 420 high give a menu area of 420, while
  // rows 900 high give 640 and scroll.
  const int h = std::min(content_->heightForWidth(content_->width()) > 0 ? content_->heightForWidth(content_->width())
                                                                         : content_->sizeHint().height(),
                         640);
  scroll_->setFixedHeight(h);
  // Room for the scroll bar is kept even when the rows fit, so the bar does not cover the right
  // side of the fixed-width content.
  scroll_->setFixedWidth(content_->width() + scroll_->verticalScrollBar()->sizeHint().width());
  adjustSize();
}

// Adds the two buttons and an empty container below them. The container stays empty until
// ShowWindows puts the PC's answer in it, and another Fill drops that list again.
void PcStreamMenu::AddWindowsBlock(const std::string& caption) {
  auto* text = Ui::Text(Q(caption), 12, Ui::Secondary, 400, true);
  text->setContentsMargins(0, 6, 0, 3);
  column_->addWidget(text);
  auto* line = new QWidget;
  auto* flow = new UI::FlowLayout(line, 6);
  flow->setContentsMargins(0, 6, 0, 0);
  listButton_ = Ui::Button(Q(Lang::Tr("창 목록")), false);
  listButton_->setProperty("small", true);
  connect(listButton_, &QPushButton::clicked, this, [this] {
    // Stays disabled until ShowWindows enables it, so a second request cannot be made from here
    // while the first waits for its answer.
    listButton_->setEnabled(false);
    if (actions_.listWindows) actions_.listWindows();
  });
  auto* whole = Ui::Button(Q(Lang::Tr("화면 전체")), false);
  whole->setProperty("small", true);
  connect(whole, &QPushButton::clicked, this, [this] {
    if (actions_.pickWindow) actions_.pickWindow(0);
    hide();
  });
  flow->addWidget(listButton_);
  flow->addWidget(whole);
  column_->addWidget(line);
  windowList_ = new QWidget;
  auto* list = new QVBoxLayout(windowList_);
  list->setContentsMargins(0, 4, 0, 0);
  list->setSpacing(2);
  column_->addWidget(windowList_);
}

// Replaces the list shown before, so repeated answers do not pile up. An empty answer puts a line
// of text in place of the buttons.
void PcStreamMenu::ShowWindows(const std::vector<ListedWindow>& windows) {
  if (!windowList_) return;
  if (listButton_) listButton_->setEnabled(true);
  auto* list = static_cast<QVBoxLayout*>(windowList_->layout());
  while (QLayoutItem* item = list->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (windows.empty()) {
    auto* h = Ui::Text(Q(Lang::Tr("보낼 수 있는 창이 없습니다.")), 11.5, Ui::Secondary, 400, true);
    list->addWidget(h);
  }
  for (const auto& w : windows) {
    const QString text = Q(w.Title.empty() ? w.Program : w.Title);
    auto* b = Ui::Button(text, false);
    b->setProperty("small", true);
    b->setToolTip(Q(w.Program));
    b->setStyleSheet("text-align: left; padding: 4px 8px;");
    // Copied for the click handler, because `windows` belongs to the caller and may be gone when
    // the button is pressed.
    const uint64_t id = w.Id;
    connect(b, &QPushButton::clicked, this, [this, id] {
      if (actions_.pickWindow) actions_.pickWindow(id);
      hide();
    });
    list->addWidget(b);
  }
  // The menu grows with the list, up to its limit.
  column_->activate();
  const int h = std::min(content_->sizeHint().height(), 640);
  scroll_->setFixedHeight(h);
  adjustSize();
}

// Fill comes first because the position depends on the width and height it sets.
void PcStreamMenu::ShowAt(QWidget* anchor) {
  Fill();
  const QPoint bottomRight = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() + 4));
  // With the anchor's right edge at 1900 and a menu 430 wide, the left edge lands at 1470.
  QPoint at(bottomRight.x() - width(), bottomRight.y());
  if (QScreen* s = anchor->screen()) {
    const QRect area = s->availableGeometry();
    // std::clamp needs its lower bound to be no greater than its upper one. The inner max ensures
    // that when the menu is wider than the screen, and the menu then starts at the left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    // A menu that would run past the bottom is moved up, even over its anchor: with the area
    // ending at 1079 and a height of 640, a y of 500 becomes 439.
    at.setY(std::min(at.y(), std::max(area.top(), area.bottom() - height())));
  }
  move(at);
  show();
}

}  // namespace Pylonar::Companion
