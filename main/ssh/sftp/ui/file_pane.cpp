/*
 * Provides the pieces file panels are built from: selection, rows, keys, the sort bar, chips, drag
 * data and the name filter. Pointer events pass through RowWiring, and keys through PaneKeys and
 * KeyCommand; both end in callbacks that the panel supplies, while Picker holds which keys are
 * chosen. The sort order lives in the preferences, and the SortChanged signal makes each ListBar
 * read it again. A drag inside the program travels through two static members that hold data only
 * until StartDrag returns.
 */
#include "main/ssh/sftp/ui/file_pane.h"

#include "main/kit/qt_text.h"
#include "main/ssh/text_pattern.h"
#include "platform/text.h"
#include "main/ssh/sftp/ui/sftp_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/generic.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

void PaintRounded(QWidget* w, UI::Tone tone, double radius) {
  // A fully transparent tone needs no painter at all, which is the case of a row neither selected
  // nor hovered.
  if (tone.Alpha() == 0) return;
  QPainter p(w);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(tone.Color());
  double r = radius * UI::Look::CornerScale();
  p.drawRoundedRect(QRectF(w->rect()), r, r);
}

// The icon of a row, painted: a folder in the folder tone, a page or a linked page muted.
class FileIcon : public QWidget {
 public:
  enum Kind { Folder, File, Link };
  explicit FileIcon(Kind kind) : kind_(kind) { setFixedSize(16, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, 3, 14, 13);
    if (kind_ == Folder) {
      const QColor c = Ui::WarningTone.Color();
      p.setPen(Qt::NoPen);
      // The darker tab is drawn first, so the folder's body covers its lower half.
      p.setBrush(c.darker(125));
      p.drawRoundedRect(QRectF(box.left(), box.top(), 6.5, 4), 1.5, 1.5);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(box.left(), box.top() + 2, box.width(), box.height() - 2), 2, 2);
      return;
    }
    const QColor c = Ui::MutedTone.Color();
    QPen pen(c, 1.3);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPolygonF page;
    // The outline leaves out the top right corner between (10, 2.5) and (13.5, 6); the polyline
    // after it draws the fold there.
    page << QPointF(3, 2.5) << QPointF(10, 2.5) << QPointF(13.5, 6) << QPointF(13.5, 16.5) << QPointF(3, 16.5);
    p.drawPolygon(page);
    p.drawPolyline(QPolygonF() << QPointF(10, 2.5) << QPointF(10, 6) << QPointF(13.5, 6));
    if (kind_ == Link) {
      // A diagonal stroke and a two-sided head at (10.5, 9) form an arrow to the upper right, in
      // the accent tone over the page.
      p.setPen(QPen(Ui::AccentTone.Color(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF() << QPointF(5.5, 14) << QPointF(10.5, 9));
      p.drawPolyline(QPolygonF() << QPointF(7.5, 9) << QPointF(10.5, 9) << QPointF(10.5, 12));
    }
  }

 private:
  Kind kind_;
};

}  // namespace

// ---- Picker ----

std::string Picker::Fold(const std::string& key) const {
  // chosen_ holds folded keys only, so each insert and lookup must go through here. anchor_ and
  // cursor_ keep the key as given.
  return caseSensitive_ ? key : Sys::AsciiLower(key);
}

void Picker::Clear() {
  chosen_.clear();
  anchor_.reset();
  cursor_.reset();
}

// Ctrl toggles one key, Shift selects the range from the anchor, and a plain click selects one
// key. Ctrl wins when both are held. With a, b, c, d and the anchor at b, Shift on d selects b to
// d, and a further Shift on a selects a and b, because a range leaves the anchor in place.
void Picker::Click(const std::vector<std::string>& keys, const std::string& key, Qt::KeyboardModifiers modifiers) {
  if (modifiers & Qt::ControlModifier) {
    std::string f = Fold(key);
    // erase returns 0 when the key was not chosen, and only then is it inserted.
    if (!chosen_.erase(f)) chosen_.insert(f);
    anchor_ = key;
    cursor_ = key;
    return;
  }
  // Is -1 when there is no anchor or it is no longer in the list; a Shift click then acts as a
  // plain one.
  int from = IndexOf(keys, anchor_);
  if ((modifiers & Qt::ShiftModifier) && from >= 0) {
    int to = IndexOf(keys, key);
    chosen_.clear();
    // A clicked key that is not in the list shrinks the range to the anchor alone.
    if (to < 0) to = from;
    for (int i = std::min(from, to); i <= std::max(from, to); ++i) chosen_.insert(Fold(keys[size_t(i)]));
    cursor_ = key;
    return;
  }
  chosen_.clear();
  chosen_.insert(Fold(key));
  anchor_ = key;
  cursor_ = key;
}

// Leaves the anchor and cursor alone, so the arrow keys go on from where they were.
void Picker::SelectAll(const std::vector<std::string>& keys) {
  chosen_.clear();
  for (const auto& k : keys) chosen_.insert(Fold(k));
}

// Only works out the next key; the caller passes it to Click to make the move. At either end the
// clamp returns the same key again.
std::optional<std::string> Picker::Move(const std::vector<std::string>& keys, int step) const {
  if (keys.empty()) return std::nullopt;
  int at = IndexOf(keys, cursor_);
  // Without a cursor in the list, for example after a filter hid it, both directions start at the
  // first key.
  if (at < 0) return keys.front();
  int next = std::clamp(at + step, 0, int(keys.size()) - 1);
  return keys[size_t(next)];
}

int Picker::IndexOf(const std::vector<std::string>& keys, const std::optional<std::string>& key) const {
  if (!key) return -1;
  for (size_t i = 0; i < keys.size(); ++i)
    if (Same(keys[i], *key)) return int(i);
  return -1;
}

// Drops chosen keys that the list no longer has, so a later command cannot act on rows that are
// gone. A stale anchor or cursor may stay, since IndexOf gives -1 for it.
void Picker::KeepOnly(const std::vector<std::string>& keys) {
  std::unordered_set<std::string> keep;
  for (const auto& k : keys) {
    std::string f = Fold(k);
    if (chosen_.count(f)) keep.insert(f);
  }
  chosen_ = std::move(keep);
}

// ---- Rows ----

FileRow::FileRow(bool isFolder, bool isLink, const QString& name, const QString& info) : name_(name) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(8, 5, 8, 5);
  line->setSpacing(0);
  // The folder test comes first, so a link that counts as a folder gets the folder icon.
  auto* icon = new FileIcon(isFolder ? FileIcon::Folder : isLink ? FileIcon::Link : FileIcon::File);
  line->addWidget(icon, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(10, 0, 8, 0);
  column->setSpacing(1);
  auto* title = Ui::Text(name, 13);
  title->setObjectName("name");
  auto* sub = Ui::Text(info, 11, Ui::MutedTone);
  sub->setObjectName("info");
  QFont mono = sub->font();
  // The second family supplies Hangul, which the monospaced font lacks.
  mono.setFamilies({FilePane::MonoFont(), "Noto Sans CJK KR"});
  sub->setFont(mono);
  sub->setToolTip(info);
  column->addWidget(title);
  column->addWidget(sub);
  line->addLayout(column, 1);
}

void FileRow::paintEvent(QPaintEvent*) { PaintRounded(this, fill, 8); }

FileRow* FilePane::Row(bool isFolder, bool isLink, const QString& name, const QString& info) {
  return new FileRow(isFolder, isLink, name, info);
}

void FilePane::Mark(FileRow* row, bool selected, bool hovered) {
  // Selection outranks hovering, so a selected row looks the same under the pointer.
  row->fill = selected ? Ui::AccentTone.WithAlpha(61) : hovered ? Ui::SubtleTone : UI::Tone::Fixed(0);
  row->update();
}

namespace {

// The pointer handling of one row.
class RowWiring : public QObject {
 public:
  // Pressing an unselected row selects it at once. Pressing a selected row without modifiers waits
  // for the release, so that several selected rows can be dragged together. The row is the parent,
  // so the wiring is destroyed with it.
  RowWiring(QWidget* panel, FileRow* row, std::function<bool()> isSelected,
            std::function<void(Qt::KeyboardModifiers)> click, std::function<void()> open,
            std::function<void(QMouseEvent*)> drag, std::function<void()> after)
      : QObject(row), panel_(panel), row_(row), isSelected_(std::move(isSelected)), click_(std::move(click)),
        open_(std::move(open)), drag_(std::move(drag)), after_(std::move(after)) {
    row->installEventFilter(this);
  }

  // Returning true keeps the event from the row and its parents; hover events return false and go
  // on as usual.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Enter: FilePane::Mark(row_, isSelected_(), true); break;
      case QEvent::Leave: FilePane::Mark(row_, isSelected_(), false); break;
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() != Qt::LeftButton) break;
        // A double click is followed by one more release. With both flags cleared, that release
        // does nothing.
        deferred_ = pressed_ = false;
        if (panel_) panel_->setFocus(Qt::MouseFocusReason);
        open_();
        return true;
      }
      case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (panel_) panel_->setFocus(Qt::MouseFocusReason);
        if (m->button() == Qt::LeftButton) {
          // Selecting at once would reduce a multiple selection to this row before it is known
          // whether a drag follows.
          if (isSelected_() && m->modifiers() == Qt::NoModifier) deferred_ = true;
          else click_(m->modifiers());
          pressed_ = true;
          // Kept in the panel's coordinates, the same that the move handler uses, so the distance
          // stays right if the row shifts under the pointer.
          pressAt_ = panel_ ? panel_->mapFromGlobal(m->globalPosition().toPoint()) : m->pos();
        } else if (m->button() == Qt::RightButton) {
          // A right click inside the selection keeps it, so a menu can act on all chosen rows;
          // outside it, the row under the pointer is selected first.
          if (!isSelected_()) click_(Qt::NoModifier);
        }
        after_();
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        if (!pressed_ || !drag_ || !(m->buttons() & Qt::LeftButton)) break;
        QPoint now = panel_ ? panel_->mapFromGlobal(m->globalPosition().toPoint()) : m->pos();
        // The Manhattan length is never below the straight distance, so it decides: a move of (3,
        // 3) counts as 6, although its straight length is about 4.2.
        if ((now - pressAt_).manhattanLength() < FilePane::DragThreshold &&
            std::hypot(double(now.x() - pressAt_.x()), double(now.y() - pressAt_.y())) < FilePane::DragThreshold)
          break;
        // Cleared before the drag starts, so that further moves cannot start a second one and the
        // release cannot narrow the selection.
        pressed_ = deferred_ = false;
        auto* fade = new QGraphicsOpacityEffect(row_);
        fade->setOpacity(0.6);
        // The row takes ownership of the effect, and setting null later deletes it.
        row_->setGraphicsEffect(fade);
        // A drag runs its own event loop, in which the list may be rebuilt and this row deleted,
        // and this object with it. After drag_ only the local pointer is used, no member.
        QPointer<FileRow> row = row_;
        // An exception must not travel through Qt's event delivery, and the row has to lose its
        // faded look in any case.
        try {
          drag_(m);
        } catch (...) {
        }
        if (row) row->setGraphicsEffect(nullptr);
        return true;
      }
      case QEvent::MouseButtonRelease: {
        // True only for a left press on a selected row that became neither a drag nor a double
        // click. The selection is now reduced to that row.
        bool run = deferred_ && pressed_;
        deferred_ = pressed_ = false;
        if (run) {
          click_(Qt::NoModifier);
          after_();
        }
        return true;
      }
      default: break;
    }
    return false;
  }

 private:
  QPointer<QWidget> panel_;
  // A plain pointer is enough because the row owns this object; the panel has no such tie and is
  // held by a QPointer.
  FileRow* row_;
  std::function<bool()> isSelected_;
  std::function<void(Qt::KeyboardModifiers)> click_;
  std::function<void()> open_;
  std::function<void(QMouseEvent*)> drag_;
  std::function<void()> after_;
  bool deferred_ = false, pressed_ = false;
  QPoint pressAt_;
};

}  // namespace

// The click, open and isSelected callbacks are called unchecked and must be set. An empty drag
// turns dragging off, and an empty after is replaced by one that does nothing.
void FilePane::Wire(QWidget* panel, FileRow* row, std::function<bool()> isSelected,
                    std::function<void(Qt::KeyboardModifiers)> click, std::function<void()> open,
                    std::function<void(QMouseEvent*)> drag, std::function<void()> after) {
  new RowWiring(panel, row, std::move(isSelected), std::move(click), std::move(open), std::move(drag),
                after ? std::move(after) : [] {});
}

// ---- Texts ----

QString FilePane::MonoFont() { return "DejaVu Sans Mono"; }

// What is being dragged, for drop targets in this process. Set these before StartDrag, which
// clears both when it ends.
std::vector<std::string> FilePane::DraggedLocal;
QPointer<SftpPanel> FilePane::DraggedRemote;

// One signal for the whole process, created on first use, so that bars in different panels follow
// the same sort order.
boost::signals2::signal<void()>& FilePane::SortChanged() {
  static boost::signals2::signal<void()> signal;
  return signal;
}

QString FilePane::SizeText(int64_t bytes) {
  constexpr int64_t KiB = 1024, MiB = 1048576, GiB = 1073741824;
  if (bytes < KiB) return QString("%1 B").arg(bytes);
  if (bytes < MiB) return QString("%1 KB").arg(double(bytes) / KiB, 0, 'f', 1);
  if (bytes < GiB) return QString("%1 MB").arg(double(bytes) / MiB, 0, 'f', 1);
  return QString("%1 GB").arg(double(bytes) / GiB, 0, 'f', 2);
}

QString FilePane::CountText(int shown, int selected, int64_t selectedBytes) {
  if (selected <= 0) return Q(Base::LangCount::Tr("항목 {0}개", shown));
  return Q(Base::LangCount::Tr("항목 {0}개 · {1}개 선택 ({2})", shown, selected, SizeText(selectedBytes).toStdString()));
}

// ---- Keys ----

std::optional<int> FilePane::KeyCommand(int key, Qt::KeyboardModifiers modifiers, bool fromTextBox) {
  // Keys such as Delete, Backspace and Ctrl+A must edit the text while a text box has the focus.
  if (fromTextBox) return std::nullopt;
  // Drops the keypad flag that Qt sets for keypad keys; otherwise Enter on the keypad would not
  // count as a key without modifiers.
  const Qt::KeyboardModifiers m = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const bool none = m == Qt::NoModifier;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return none ? std::optional<int>(Open) : std::nullopt;
    case Qt::Key_Backspace: return none ? std::optional<int>(Parent) : std::nullopt;
    // The one command that accepts any modifiers.
    case Qt::Key_F5: return Reload;
    case Qt::Key_F2: return none ? std::optional<int>(RenameOne) : std::nullopt;
    case Qt::Key_Delete: return none ? std::optional<int>(DeleteSelection) : std::nullopt;
    case Qt::Key_A: return m == Qt::ControlModifier ? std::optional<int>(SelectAll) : std::nullopt;
    // Ctrl moves like the plain key; the panels pass only Shift on.
    case Qt::Key_Up: return (m & ~(Qt::ShiftModifier | Qt::ControlModifier)) == 0 ? std::optional<int>(Up) : std::nullopt;
    case Qt::Key_Down: return (m & ~(Qt::ShiftModifier | Qt::ControlModifier)) == 0 ? std::optional<int>(Down) : std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<int> FilePane::KeyCommand(QKeyEvent* e) {
  QWidget* focus = QApplication::focusWidget();
  // qobject_cast of null is null, so no focused widget counts as no text box.
  bool textBox = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus);
  return KeyCommand(e->key(), e->modifiers(), textBox);
}

PaneKeys::PaneKeys(QWidget* panel, QLineEdit* filter, Picker& selection, Actions actions)
    : QObject(panel), panel_(panel), filter_(filter), selection_(selection), actions_(std::move(actions)) {
  // The filter box gets its keys itself, so Escape has to be caught before the box handles it.
  filter_->installEventFilter(this);
}

bool PaneKeys::eventFilter(QObject* watched, QEvent* e) {
  if (watched == filter_ && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    ToggleFilter();
    return true;
  }
  return QObject::eventFilter(watched, e);
}

void PaneKeys::ToggleFilter() {
  // isVisibleTo asks whether the box would show along with the panel, so the answer is right even
  // while the panel itself is hidden.
  const bool show = !filter_->isVisibleTo(panel_);
  filter_->setVisible(show);
  if (show) {
    filter_->setFocus(Qt::ShortcutFocusReason);
    return;
  }
  {
    // Clearing the box would send its change signal. It is silenced, and the render call below
    // redraws the list once without the filter.
    QSignalBlocker quiet(filter_);
    filter_->clear();
  }
  actions_.render();
  panel_->setFocus(Qt::OtherFocusReason);
}

bool PaneKeys::Press(QKeyEvent* e) {
  // Tested before commandsOn, so the filter can be opened even while commands are off. If the box
  // is already open it gets the focus instead of being closed.
  if (e->key() == Qt::Key_F && (e->modifiers() & Qt::ControlModifier)) {
    if (filter_->isVisibleTo(panel_)) filter_->setFocus(Qt::ShortcutFocusReason);
    else ToggleFilter();
    e->accept();
    return true;
  }
  // A missing commandsOn means that commands are on.
  if (actions_.commandsOn && !actions_.commandsOn()) return false;
  auto command = FilePane::KeyCommand(e);
  if (!command) return false;
  e->accept();
  Run(*command, e->modifiers());
  return true;
}

// Simple commands without a handler are ignored. Selecting and moving call keys, marks and reveal
// unchecked, so those must be set.
void PaneKeys::Run(int command, Qt::KeyboardModifiers modifiers) {
  auto call = [](const std::function<void()>& fn) {
    if (fn) fn();
  };
  switch (command) {
    case FilePane::Open: call(actions_.open); break;
    case FilePane::Parent: call(actions_.parent); break;
    case FilePane::Reload: call(actions_.reload); break;
    case FilePane::RenameOne: call(actions_.rename); break;
    case FilePane::DeleteSelection: call(actions_.remove); break;
    case FilePane::SelectAll:
      selection_.SelectAll(actions_.keys());
      actions_.marks();
      break;
    case FilePane::Up:
    case FilePane::Down: {
      const auto keys = actions_.keys();
      auto key = selection_.Move(keys, command == FilePane::Up ? -1 : 1);
      // An empty list has nowhere to move to.
      if (!key) break;
      // Only Shift is passed on. With Ctrl, Click would toggle the next row instead of moving to
      // it.
      selection_.Click(keys, *key, modifiers & Qt::ShiftModifier);
      actions_.marks();
      actions_.reveal(*key);
      break;
    }
    default: break;
  }
}

// Maps digit keys to slots 1 to 10: Key_3 gives 3 and Key_0 gives 10. Zero means that the key is
// no slot.
int FilePane::SlotOfKey(int key) {
  if (key >= Qt::Key_1 && key <= Qt::Key_9) return key - Qt::Key_0;
  if (key == Qt::Key_0) return 10;
  return 0;
}

// ---- List bar ----

QCheckBox* FilePane::SmallCheck(const QString& label, bool checked, std::function<void(bool)> onToggle, double size,
                                std::optional<UI::Tone> tone) {
  auto* box = new QCheckBox(label);
  box->setChecked(checked);
  box->setFont(Ui::FontOf(size));
  // The box is drawn at 0.78 of its usual size beside a label of the given size.
  const int side = int(std::lround(16 * 0.78));
  // 16 * 0.78 is 12.48, which rounds to a side of 12 px.
  box->setStyleSheet(QString("QCheckBox::indicator { width: %1px; height: %1px; }").arg(side));
  if (tone) {
    QPalette pal = box->palette();
    pal.setColor(QPalette::WindowText, tone->Color());
    box->setPalette(pal);
  }
  // Connected after setChecked, so the starting state does not reach onToggle as if the user had
  // clicked.
  QObject::connect(box, &QCheckBox::toggled, box, [onToggle](bool on) {
    if (onToggle) onToggle(on);
  });
  return box;
}

ListBar::ListBar(std::function<bool()> getHidden, std::function<void(bool)> setHidden, std::function<void()> changed)
    : changed_(std::move(changed)) {
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(10, 0, 12, 2);
  grid_->setHorizontalSpacing(4);
  grid_->setVerticalSpacing(0);
  sortRow_ = new QWidget;
  sortLayout_ = new QHBoxLayout(sortRow_);
  sortLayout_->setContentsMargins(0, 0, 0, 0);
  sortLayout_->setSpacing(2);
  check_ = FilePane::SmallCheck(Q(Lang::Tr("숨김 항목 표시")), getHidden(),
                                [setHidden, this](bool on) {
                                  // Stored before changed_ runs, so that a list redrawn there
                                  // already sees the new setting.
                                  setHidden(on);
                                  if (changed_) changed_();
                                },
                                11.5, Ui::MutedTone);
  check_->setFixedHeight(24);
  Rebuild();
  Place(false);
  // The signal reaches the bar that was clicked as well, so a click handler need not rebuild its
  // own bar.
  sortConn_ = FilePane::SortChanged().connect([this] {
    Rebuild();
    if (changed_) changed_();
  });
}

void ListBar::Rebuild() {
  // Rebuild can run inside the clicked signal of one of these buttons, through SortChanged.
  // Deleting that button at once would destroy the sender while it is still emitting.
  for (QWidget* b : buttons_) b->deleteLater();
  buttons_.clear();
  while (auto* item = sortLayout_->takeAt(0)) delete item;
  const auto order = UI::FileSortOrder::Parse(Base::Prefs::GetString(UI::FileSortOrder::SettingKey, UI::FileSortOrder::Default));
  struct Def {
    UI::FileSortOrder::Key key;
    const char* word;
    QString label;
    bool descendingByDefault;
  };
  // The last value is the direction a key starts with: names ascending, sizes and times
  // descending, so the largest and the latest come first.
  const Def defs[] = {{UI::FileSortOrder::Key::Name, FilePane::NameKey, Q(Lang::Tr("이름")), false},
                      {UI::FileSortOrder::Key::Size, FilePane::SizeKey, Q(Lang::Tr("크기")), true},
                      {UI::FileSortOrder::Key::Time, FilePane::TimeKey, Q(Lang::Tr("수정한 날짜")), true}};
  for (const Def& d : defs) {
    const bool active = order.key == d.key;
    QString text = d.label;
    // The arrow points down for descending and up for ascending, and only the active key has one.
    if (active) text += order.descending ? QString::fromUtf8(" \xE2\x86\x93") : QString::fromUtf8(" \xE2\x86\x91");
    auto* b = new QPushButton(text);
    b->setObjectName(d.word);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setFixedHeight(22);
    b->setFont(Ui::FontOf(11.5, active ? 600 : 400));
    const QColor fg = (active ? Ui::AccentTone : Ui::MutedTone).Color();
    const QColor bg = active ? Ui::AccentTone.WithAlpha(35).Color() : QColor(Qt::transparent);
    const int radius = int(std::lround(6 * UI::Look::CornerScale()));
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: none; border-radius: %3px; padding: 2px 7px; }")
                         .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb))
                         .arg(radius));
    b->setToolTip(active ? Q(Lang::Tr("누르면 정렬 방향이 바뀝니다"))
                         : Q(Lang::TrFormat("{0} 순으로 정렬", d.label.toStdString())));
    const std::string word = d.word;
    const bool descDefault = d.descendingByDefault;
    QObject::connect(b, &QPushButton::clicked, b, [word, active, descDefault, order] {
      // The active key flips its direction and another key starts with its default. From names
      // ascending, a click on size stores SizeKey with "-", and a second click stores it without.
      bool descending = active ? !order.descending : descDefault;
      // Must be written before the signal is sent, because each bar's Rebuild reads the order from
      // the preferences.
      Base::Prefs::SetString(UI::FileSortOrder::SettingKey, descending ? word + "-" : word);
      FilePane::SortChanged()();
    });
    sortLayout_->addWidget(b);
    buttons_.push_back(b);
  }
  sortLayout_->addStretch(1);
}

// Puts the checkbox under the sort buttons or to their right. Both widgets leave the grid first,
// so neither is held by two cells.
void ListBar::Place(bool below) {
  grid_->removeWidget(sortRow_);
  grid_->removeWidget(check_);
  grid_->addWidget(sortRow_, 0, 0, Qt::AlignVCenter);
  if (below) {
    grid_->addWidget(check_, 1, 0, Qt::AlignLeft);
    check_->setContentsMargins(4, 0, 0, 0);
  } else {
    grid_->addWidget(check_, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    check_->setContentsMargins(0, 0, 0, 0);
  }
  below_ = below;
}

// Moves the checkbox below once the row is too narrow. With buttons of 50, 50 and 90 and a
// checkbox of 120, the need is 196 + 120 + 30 = 346, so a width of 345 puts it below.
void ListBar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  int need = 0;
  for (QWidget* b : buttons_) need += b->sizeHint().width() + 2;
  need += check_->sizeHint().width() + 8 + 22;  // the bar's own margins
  bool below = width() < need;
  // The grid is changed only when the answer changes, so ordinary resizing does not lay it out
  // again each time.
  if (below != below_) Place(below);
}

QWidget* FilePane::FilterRow(QLineEdit* filter) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 0, 12, 8);
  layout->addWidget(filter);
  // Starts hidden; PaneKeys shows it on Ctrl+F.
  filter->setVisible(false);
  return row;
}

QScrollArea* FilePane::ListArea() {
  auto* scroll = new QScrollArea;
  // The content follows the viewport's width, which goes with having no horizontal scroll bar.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

QWidget* FilePane::StatusLine(QWidget* warn, QWidget* message, QWidget* count, int spacing) {
  auto* line = new QWidget;
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(14, 4, 14, 10);
  // A negative spacing keeps the style's own. `warn` may be null, while the other two widgets are
  // required.
  if (spacing >= 0) layout->setSpacing(spacing);
  if (warn) layout->addWidget(warn);
  layout->addWidget(message, 1);
  layout->addWidget(count);
  return line;
}

ListBar* FilePane::MakeListBar(std::function<bool()> getHidden, std::function<void(bool)> setHidden,
                               std::function<void()> changed) {
  return new ListBar(std::move(getHidden), std::move(setHidden), std::move(changed));
}

// ---- Chips ----

FileChip::FileChip(const QString& icon, const QString& label, const QString& tip, bool active, int slot,
                   std::function<void()> click, QMenu* menu)
    : active_(active), label_(label), click_(std::move(click)), menu_(menu) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(24);
  setContentsMargins(2, 2, 2, 2);
  setToolTip(tip);
  // The chip becomes the menu's owner. The flags are passed along because setParent without them
  // would turn the popup into an ordinary child widget.
  if (menu_) menu_->setParent(this, menu_->windowFlags());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(5);
  // Slot 10 is shown as 0, matching the key that SlotOfKey maps to it. Values outside 1 to 10 show
  // no digit.
  if (slot >= 1 && slot <= 10) row->addWidget(Ui::Text(QString::number(slot % 10), 10, Ui::MutedTone, 600));
  row->addWidget(Ui::IconText(icon, 11, active ? Ui::AccentTone : Ui::WarningTone));
  auto* text = Ui::Text(label, 11.5, active ? std::optional<UI::Tone>(Ui::AccentTone) : std::nullopt);
  text->setObjectName("label");
  row->addWidget(text);
}

void FileChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush((active_ ? Ui::AccentTone.WithAlpha(45) : Ui::SubtleTone).Color());
  double r = 8 * UI::Look::CornerScale();
  p.drawRoundedRect(QRectF(rect()).adjusted(2, 0, -2, 0), r, r);
}

void FileChip::mousePressEvent(QMouseEvent* e) { leftPressed_ = e->button() == Qt::LeftButton; }

void FileChip::mouseReleaseEvent(QMouseEvent* e) {
  // Counts as a click only if the left button went down on this chip and came up inside it, so
  // sliding off before the release cancels it.
  bool run = leftPressed_ && e->button() == Qt::LeftButton && rect().contains(e->pos());
  leftPressed_ = false;
  if (run && click_) click_();
}

void FileChip::contextMenuEvent(QContextMenuEvent* e) {
  // popup returns at once instead of waiting for a choice, so the chip must keep the menu alive
  // meanwhile.
  if (menu_) menu_->popup(e->globalPos());
}

FileChip* FilePane::Chip(const QString& icon, const QString& label, const QString& tip, bool active, int slot,
                         std::function<void()> click, QMenu* menu) {
  return new FileChip(icon, label, tip, active, slot, std::move(click), menu);
}

// ---- Drag and drop ----

void FilePane::StartDrag(QWidget* source, const QString& marker) {
  auto* data = new QMimeData;
  data->setData(DragFormat, marker.toUtf8());
  QPointer<QDrag> drag = new QDrag(source);
  drag->setMimeData(data);
  // Blocks until the drop or the cancel, so drop handlers here still find the static members
  // filled. Clearing them afterwards keeps a later drag from picking up old data.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  DraggedLocal.clear();
  DraggedRemote = nullptr;
}

std::optional<QString> FilePane::DragText(const QMimeData* data) {
  // Data without our format, such as files dragged from another program, gives nothing.
  if (!data || !data->hasFormat(DragFormat)) return std::nullopt;
  return QString::fromUtf8(data->data(DragFormat));
}

// Blank text lets each name through, text between slashes is a pattern, and anything else is
// looked for as part of the name. "/^a.*z$/" becomes the pattern "(?i)^a.*z$".
std::function<bool(const std::string&)> FilePane::NameFilter(const std::string& boxText) {
  const std::string text(Sys::TrimAscii(boxText));
  if (text.empty()) return [](const std::string&) { return true; };
  // Needs at least one character between the slashes, so "//" is searched as plain text.
  if (text.size() > 2 && text.front() == '/' && text.back() == '/') {
    std::shared_ptr<Ssh::TextPattern> pattern;
    try {
      // Shared, because a std::function may be copied and the copies should use one compiled
      // pattern.
      pattern = std::make_shared<Ssh::TextPattern>("(?i)" + text.substr(1, text.size() - 2));
    } catch (const std::exception&) {
      // A pattern that does not compile, such as "/[/", matches nothing, so the list is empty
      // until the text is corrected.
      return [](const std::string&) { return false; };
    }
    return [pattern](const std::string& name) {
      try {
        return pattern->Search(name);
      } catch (...) {
        // A search that fails on one name hides that name and does not break the drawing of the
        // list.
        return false;
      }
    };
  }
  // Compared as QString, so case is ignored for letters beyond ASCII too.
  const QString needle = QString::fromStdString(text);
  return [needle](const std::string& name) { return QString::fromStdString(name).contains(needle, Qt::CaseInsensitive); };
}

// Tells a folder with nothing in it from a list whose entries the filter has hidden.
QWidget* FilePane::EmptyLine(bool folderEmpty) {
  auto* line = UI::Ui::Text(QString::fromStdString(folderEmpty ? Base::Lang::Tr("빈 폴더입니다") : Base::Lang::Tr("맞는 항목이 없습니다")),
                            12.5, UI::Ui::MutedTone, std::nullopt, true);
  line->setObjectName("emptyLine");
  line->setAlignment(Qt::AlignHCenter);
  line->setContentsMargins(14, 16, 14, 16);
  return line;
}

}  // namespace Pylonar::Sftp
