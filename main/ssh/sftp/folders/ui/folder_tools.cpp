/*
 * Runs the folder shortcuts of a two-sided transfer window: saved local places, ten numbered slots
 * per side, and pairs of a local and a remote folder. Edits to these lists load them through
 * FolderLists for the host, change them, save them and redraw the bar, so the stored lists hold
 * the state and not the widgets. In memory, active_ is the pair in use and following_ marks a
 * navigation made by this code, so that it is not answered by a move on the other side. The
 * constructor builds the rails and buttons; Attach must follow it to connect the panels' signals,
 * which drive the redraws and, with linking on, the moves of the opposite panel.
 */
#include "main/ssh/sftp/folders/ui/folder_tools.h"

#include <algorithm>
#include <filesystem>

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/folders/ui/folder_cell.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/folder_bookmarks.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/text.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;
using L = FolderLists;

namespace {

using UI::Q;

const QString StarGlyph = QString::fromUtf8("\xE2\x98\x86");      // ☆
const QString StarredGlyph = QString::fromUtf8("\xE2\x98\x85");   // ★
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");    // ▸
const QString RenameGlyph = QString::fromUtf8("\xE2\x9C\x8E");    // ✎
const QString RemoveGlyph = QString::fromUtf8("\xE2\x9C\x95");    // ✕
const QString KeepGlyph = QString::fromUtf8("\xE2\x8A\x95");      // ⊕
const QString AddPairGlyph = QStringLiteral("+");
const QString LinkGlyph = QString::fromUtf8("\xE2\x87\x84");      // ⇄
constexpr const char* SlotSeparator = "  ";
constexpr const char* EmptyMark = "—";
constexpr const char* TipSeparator = " · ";
constexpr const char* Joiner = "+";

// Numbers slots and pairs the way the keyboard does: 3 gives \"3\" and 10 gives \"0\", the key
// after 9.
QString Digit(int n) { return QString::number(n % 10); }

}  // namespace

FolderTools::FolderTools(Window window) : w_(std::move(window)), shared_(std::make_shared<Shared>()) {
  // Posted results from worker threads reach this object only through the shared block, so self
  // must be set before any work is spawned.
  shared_->self = this;
  // Prompt and Present are replaceable functions; these are the defaults, which show real dialogs.
  Prompt = [this](const QString& title, const QString& label, const QString& initial) {
    return UI::Dialogs::Prompt(w_.Owner, title, label, initial, Q(Lang::Tr("확인")));
  };
  Present = [](UI::Modal* dialog) {
    dialog->ShowModal();
    // Deletion waits for the event loop, so the dialog's click handlers can still read its widgets
    // after closing it.
    dialog->deleteLater();
  };
  // Either bar may be absent, and a layout the window has already set is left alone.
  if (w_.PlacesBar && !w_.PlacesBar->layout()) new UI::FlowLayout(w_.PlacesBar, 4);
  if (w_.PairsBar && !w_.PairsBar->layout()) {
    auto* v = new QVBoxLayout(w_.PairsBar);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
  }
  auto rail = [] {
    auto* r = new QWidget;
    auto* v = new QVBoxLayout(r);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    return r;
  };
  // Created without a parent, for the window to place. The destructor deletes those that still
  // have none.
  localRail_ = rail();
  remoteRail_ = rail();
  auto button = [this](Side side, const QString& tip) {
    auto* b = new QToolButton;
    b->setToolTip(tip);
    b->setFont(Ui::FontOf(12, 600));
    b->setMinimumHeight(22);
    b->setAutoRaise(true);
    // The menu is built at each click, so it shows the slots and the current folder as they are at
    // that moment.
    QObject::connect(b, &QToolButton::clicked, b, [this, side, b] { Ui::Menu(SlotMenu(side), b, Ui::BelowRight); });
    return b;
  };
  localButton_ = button(Side::Local, Q(Lang::Tr("이 PC 폴더 칸")));
  remoteButton_ = button(Side::Remote, Q(Lang::Tr("서버 폴더 칸")));
}

FolderTools::~FolderTools() {
  // Comes first, so that results posted from now on find no object to act on.
  shared_->self = nullptr;
  // Drops the signal handlers, which capture this, before the members they use are destroyed.
  conns_.clear();
  // The rails and buttons the window did not place are still ours.
  for (QWidget* w : std::initializer_list<QWidget*>{localRail_, remoteRail_, localButton_, remoteButton_})
    if (w->parent() == nullptr) delete w;
}

// Connects the panels and draws everything once, since no signal may have fired yet to do so. The
// connections are kept in conns_ and end with this object.
void FolderTools::Attach() {
  conns_.emplace_back(w_.Local->PathChanged.connect([this](const std::string&) {
    RenderPlaces();
    RenderPairs();
    FollowLocal();
    RenderSlots();
  }));
  // RenderPairs is not called here because FollowRemote does it as its first step.
  conns_.emplace_back(w_.Remote->FolderChanged.connect([this](const std::string& folder) {
    RenderSlots();
    FollowRemote(folder);
  }));
  // The connection decides whether the remote side has a folder at all, and with it the current
  // slot, the current pair and whether a pair can be added. Places depend on the local folder only
  // and are not redrawn.
  conns_.emplace_back(w_.Remote->ConnectionChanged.connect([this] {
    RenderSlots();
    RenderPairs();
  }));
  RenderPlaces();
  RenderSlots();
  RenderPairs();
}

void FolderTools::Status(const QString& text) const {
  if (w_.Status) w_.Status(text);
}

bool FolderTools::RemoteConnected() const { return w_.Remote && w_.Remote->Connected(); }

// ---- Local places ----

QMenu* FolderTools::TwoActionMenu(std::function<void()> first, std::function<void()> second) {
  // The menu has no parent, so ownership passes to the caller. It is also the context of both
  // connections, which end when it is deleted.
  auto* menu = new QMenu;
  QObject::connect(menu->addAction(RenameGlyph + "  " + Q(Lang::Tr("이름 바꾸기"))), &QAction::triggered, menu,
                   std::move(first));
  QObject::connect(menu->addAction(RemoveGlyph + "  " + Q(Lang::Tr("삭제"))), &QAction::triggered, menu,
                   std::move(second));
  menu->setFont(Ui::FontOf(12));
  return menu;
}

void FolderTools::RenderPlaces() {
  if (!w_.PlacesBar) return;
  QLayout* bar = w_.PlacesBar->layout();
  UI::ClearLayout(bar, UI::ClearedControls::LeaveParent);
  const auto places = L::LoadPlaces(w_.Host);
  // The position of the place that holds the local folder, or empty when it is not a saved place.
  // It picks the star's look and marks at most one chip, because an empty optional equals no
  // index.
  const auto current = L::PlaceAt(places, w_.Local->Folder());
  QToolButton* star =
      current ? Ui::GlyphButton(StarredGlyph, Q(Lang::Tr("장소에서 빼기")), 14,
                                UI::Tone::Fixed(Ui::ParseColour(StarColour).value_or(0xFFF5B301u)))
              : Ui::GlyphButton(StarGlyph, Q(Lang::Tr("이 폴더를 장소에 추가")), 14);
  star->setObjectName("placeStar");
  star->setContentsMargins(2, 2, 2, 2);
  QObject::connect(star, &QToolButton::clicked, star, [this] { TogglePlace(); });
  bar->addWidget(star);
  // The chip menus carry a position, not the place itself, so the bar must be redrawn after every
  // change to the list. RenamePlace and RemovePlace check the position against the stored list
  // once more.
  for (size_t i = 0; i < places.size(); ++i) {
    const std::string path = places[i].Path;
    bar->addWidget(FilePane::Chip(FolderGlyph, Q(L::PlaceName(places[i].Name)), Q(path), current == i, 0,
                                  [this, path] { w_.Local->Navigate(path); },
                                  TwoActionMenu([this, i] { RenamePlace(i); }, [this, i] { RemovePlace(i); })));
  }
}

void FolderTools::TogglePlace() {
  L::SavePlaces(w_.Host, L::TogglePlace(L::LoadPlaces(w_.Host), w_.Local->Folder()));
  RenderPlaces();
}

void FolderTools::RenamePlace(size_t position) {
  auto places = L::LoadPlaces(w_.Host);
  if (position >= places.size()) return;
  auto answer = Prompt(Q(Lang::Tr("장소 이름 바꾸기")), Q(places[position].Path), Q(L::PlaceName(places[position].Name)));
  if (!answer || answer->trimmed().isEmpty()) return;
  // Loaded again because the list may have changed while the prompt was open; saving the earlier
  // copy would undo such a change. The position is checked a second time for the same reason.
  places = L::LoadPlaces(w_.Host);
  if (position >= places.size()) return;
  places[position].Name = answer->trimmed().toStdString();
  L::SavePlaces(w_.Host, places);
  RenderPlaces();
}

void FolderTools::RemovePlace(size_t position) {
  auto places = L::LoadPlaces(w_.Host);
  if (position >= places.size()) return;
  places.erase(places.begin() + static_cast<std::ptrdiff_t>(position));
  L::SavePlaces(w_.Host, places);
  RenderPlaces();
}

// ---- Folder slots ----

std::string FolderTools::SideFolder(Side side) const {
  // An empty string stands for \"no folder\", as on the remote side without a connection; callers
  // use it to disable or skip storing.
  if (side == Side::Local) return w_.Local->Folder();
  return RemoteConnected() ? w_.Remote->Folder() : std::string();
}

// Goes to the folder kept in slot n, or fills the slot with the current folder if it is empty.
// Slots count from 1 to 10 and sit at index n - 1, so slot 10, labelled 0, is held[9].
void FolderTools::GoToSlot(Side side, int n) {
  if (n < 1 || n > 10) return;
  auto held = L::LoadSlots(w_.Host, side);
  const std::string path = held[n - 1];
  // A filled slot is never overwritten here: a remote one without a connection simply does
  // nothing.
  if (!path.empty()) {
    if (side == Side::Local)
      w_.Local->Navigate(path);
    else if (RemoteConnected())
      w_.Remote->Navigate(path);
    return;
  }
  const std::string folder = SideFolder(side);
  if (folder.empty()) return;
  held[n - 1] = folder;
  L::SaveSlots(w_.Host, side, held);
  RenderSlots();
  Status(Q(Lang::TrFormat("{0}번 칸에 {1} 폴더를 넣었습니다.", n % 10, folder)));
}

// Replaces whatever the slot holds, unlike GoToSlot. n must be 1 to 10, which the menu loops
// guarantee. With no current folder it returns before saving, so the stored slot stays as it was.
void FolderTools::KeepInSlot(Side side, int n) {
  auto list = L::LoadSlots(w_.Host, side);
  list[n - 1] = SideFolder(side);
  if (list[n - 1].empty()) return;
  L::SaveSlots(w_.Host, side, list);
  RenderSlots();
}

void FolderTools::ClearSlot(Side side, int n) {
  auto list = L::LoadSlots(w_.Host, side);
  list[n - 1].clear();
  L::SaveSlots(w_.Host, side, list);
  RenderSlots();
}

// Returns whether the key combination belongs to the folder tools, not whether anything moved:
// Shift+5 with two pairs does nothing and still returns true.
bool FolderTools::KeyCommand(Qt::KeyboardModifiers modifiers, int n) {
  // Digits from the numeric keypad carry an extra flag, which would make the exact comparisons
  // below fail. Those comparisons also reject combinations such as Ctrl+Shift.
  modifiers &= ~Qt::KeypadModifier;
  if (modifiers == Qt::ControlModifier) {
    GoToSlot(Side::Local, n);
    return true;
  }
  if (modifiers == Qt::AltModifier) {
    GoToSlot(Side::Remote, n);
    return true;
  }
  if (modifiers == Qt::ShiftModifier) {
    const auto pairs = L::LoadPairs(w_.Host);
    // Pairs count from 1, so Shift+3 uses pairs[2].
    if (n >= 1 && static_cast<size_t>(n) <= pairs.size()) UsePair(pairs[n - 1]);
    return true;
  }
  return false;
}

QMenu* FolderTools::SlotMenu(Side side) {
  const auto held = L::LoadSlots(w_.Host, side);
  const std::string folder = SideFolder(side);
  const QString modifier = side == Side::Local ? LocalModifier : RemoteModifier;
  auto* menu = new QMenu;
  menu->setFont(Ui::FontOf(12));
  for (int n = 1; n <= 10; ++n) {
    const std::string& path = held[n - 1];
    auto* a = menu->addAction(Digit(n) + SlotSeparator + (path.empty() ? Q(Lang::Tr("(비어 있음)")) : Q(path)));
    // The remainder maps slot 1 to Key_1 and slot 10 to Key_0, in step with the label from Digit.
    a->setShortcut(QKeySequence((side == Side::Local ? Qt::CTRL : Qt::ALT) | (Qt::Key_0 + n % 10)));
    a->setShortcutVisibleInContextMenu(true);
    QFont f = Ui::FontOf(12, !path.empty() && !folder.empty() && L::SameFolder(side, path, folder) ? 600 : 400);
    a->setFont(f);
    a->setToolTip(modifier + Joiner + Digit(n));
    QObject::connect(a, &QAction::triggered, menu, [this, side, n] { GoToSlot(side, n); });
  }
  menu->setToolTipsVisible(true);
  menu->addSeparator();
  QMenu* keep = menu->addMenu(KeepGlyph + "  " + Q(Lang::Tr("현재 폴더를 칸에 넣기")));
  // Without a current folder there is nothing to keep, so the whole submenu is disabled.
  keep->setEnabled(!folder.empty());
  for (int n = 1; n <= 10; ++n) {
    const std::string& path = held[n - 1];
    QObject::connect(keep->addAction(Digit(n) + SlotSeparator + (path.empty() ? QString(EmptyMark) : Q(path))),
                     &QAction::triggered, menu, [this, side, n] { KeepInSlot(side, n); });
  }
  // The submenu for clearing appears only if some slot is filled, and lists just the filled ones.
  if (std::any_of(held.begin(), held.end(), [](const std::string& s) { return !s.empty(); })) {
    QMenu* clear = menu->addMenu(RemoveGlyph + "  " + Q(Lang::Tr("칸 비우기")));
    for (int n = 1; n <= 10; ++n) {
      if (held[n - 1].empty()) continue;
      QObject::connect(clear->addAction(Digit(n) + SlotSeparator + Q(held[n - 1])), &QAction::triggered, menu,
                       [this, side, n] { ClearSlot(side, n); });
    }
  }
  return menu;
}

void FolderTools::RenderSlots() {
  RenderRail(Side::Local);
  RenderRail(Side::Remote);
}

// Rebuilds one side's rail from the stored slots and updates that side's button, whose text and
// colour show the current slot.
void FolderTools::RenderRail(Side side) {
  QWidget* rail = Rail(side);
  QLayout* layout = rail->layout();
  UI::ClearLayout(layout, UI::ClearedControls::LeaveParent);
  const auto held = L::LoadSlots(w_.Host, side);
  const std::string folder = SideFolder(side);
  const auto current = L::CurrentSlot(held, side, folder);

  QToolButton* button = SlotButton(side);
  // CurrentSlot counts from 0, so index 9 becomes slot 10 and the button shows the digit 0.
  button->setText(QString(SlotMark) + (current ? Digit(static_cast<int>(*current) + 1) : QString()));
  // HexArgb is needed for the background, because the plain colour name leaves out the alpha and
  // would give a solid fill.
  button->setStyleSheet(current ? QString("QToolButton { background: %1; color: %2; border-radius: 6px; }")
                                      .arg(Ui::HighlightTone.WithAlpha(45).Color().name(QColor::HexArgb),
                                           Ui::HighlightTone.Color().name())
                                : QString("QToolButton { color: %1; }").arg(Ui::MutedTone.Color().name()));
  button->setProperty("current", current.has_value());

  const QString modifier = side == Side::Local ? LocalModifier : RemoteModifier;
  for (int n = 1; n <= 10; ++n) {
    const std::string path = held[n - 1];
    const bool empty = path.empty();
    // Tested for each cell on its own, so two slots that hold the same folder are both
    // highlighted, while the button can name only one.
    const bool isCurrent = !empty && !folder.empty() && L::SameFolder(side, path, folder);
    std::optional<UI::Tone> fill;
    if (isCurrent)
      fill = Ui::HighlightTone.WithAlpha(45);
    else if (!empty)
      fill = Ui::SubtleTone;
    const UI::Tone outline = isCurrent ? Ui::HighlightTone.WithAlpha(178) : Ui::LineTone;
    // The menu is made when it is asked for, so it tests the current folder at that time. The
    // captured empty flag is as old as the cell, which is replaced whenever a slot is changed
    // here.
    auto* cell = new FolderCell(fill, outline, [this, side, n] { GoToSlot(side, n); }, [this, side, n, empty] {
      auto* m = new QMenu;
      auto* keep = m->addAction(KeepGlyph + "  " + Q(Lang::Tr("현재 폴더를 이 칸에 넣기")));
      keep->setEnabled(!SideFolder(side).empty());
      QObject::connect(keep, &QAction::triggered, m, [this, side, n] { KeepInSlot(side, n); });
      if (!empty)
        QObject::connect(m->addAction(RemoveGlyph + "  " + Q(Lang::Tr("이 칸 비우기"))), &QAction::triggered, m,
                         [this, side, n] { ClearSlot(side, n); });
      return m;
    });
    cell->Current = isCurrent;
    cell->setFixedSize(40, 38);
    // Named by digit like the label, so the tenth cell is slot0.
    cell->setObjectName(QString("slot%1").arg(n % 10));
    auto* v = new QVBoxLayout(cell);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(0);
    v->addStretch();
    const UI::Tone digitTone = empty ? Ui::MutedTone : isCurrent ? Ui::HighlightTone : Ui::TextTone;
    auto* digit = Ui::Text(Digit(n), 12, digitTone, empty ? 400 : 600);
    digit->setAlignment(Qt::AlignCenter);
    v->addWidget(digit, 0, Qt::AlignHCenter);
    if (!empty) {
      auto* label = Ui::Text(Q(L::SlotLabel(path)), 9, isCurrent ? Ui::HighlightTone : Ui::SubTone);
      label->setMaximumWidth(36);
      label->setAlignment(Qt::AlignCenter);
      v->addWidget(label, 0, Qt::AlignHCenter);
    }
    v->addStretch();
    if (empty) {
      auto* effect = new QGraphicsOpacityEffect(cell);
      effect->setOpacity(0.55);
      cell->setGraphicsEffect(effect);
    }
    cell->setToolTip(empty ? Q(Lang::TrFormat("{0}번 칸 — 비어 있음: 누르면 지금 폴더를 넣습니다", n % 10))
                           : Q(path) + TipSeparator + modifier + Joiner + Digit(n));
    layout->addWidget(cell);
  }
  auto* hint = new QWidget;
  auto* hv = new QVBoxLayout(hint);
  hv->setContentsMargins(0, 6, 0, 0);
  hv->setSpacing(0);
  auto* mod = Ui::Text(modifier, 10, Ui::MutedTone, 600);
  auto* digits = Ui::Text(DigitsText, 10, Ui::MutedTone, 400);
  hv->addWidget(mod, 0, Qt::AlignHCenter);
  hv->addWidget(digits, 0, Qt::AlignHCenter);
  hint->setToolTip(side == Side::Local
                       ? Q(Lang::Tr("Ctrl과 숫자로 이 PC 쪽 칸으로 갑니다. 빈 칸은 지금 폴더를 기억합니다."))
                       : Q(Lang::Tr("Alt와 숫자로 서버 쪽 칸으로 갑니다. 빈 칸은 지금 폴더를 기억합니다.")));
  layout->addWidget(hint);
  if (auto* box = qobject_cast<QVBoxLayout*>(layout)) box->addStretch();
}

// ---- Folder pairs ----

void FolderTools::RenderPairs() {
  if (!w_.PairsBar) return;
  auto* bar = qobject_cast<QVBoxLayout*>(w_.PairsBar->layout());
  UI::ClearLayout(bar, UI::ClearedControls::LeaveParent);
  // Narrow is an optional callback; without it the wide form is drawn.
  const bool narrow = w_.Narrow && w_.Narrow();
  const auto pairs = L::LoadPairs(w_.Host);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Pair& pair = pairs[i];
    // A pair is current only if both sides are in its folders. The connection is tested before the
    // remote path is compared, so a disconnected panel highlights no pair.
    const bool current = L::SamePlace(pair.Local, w_.Local->Folder()) && RemoteConnected() &&
                         L::SameRemotePath(pair.Remote, w_.Remote->Folder());
    // Only the first ten pairs get a digit, the tenth being 0; later ones show a marker, and their
    // tip names no Shift key.
    const QString label = i < 10 ? Digit(static_cast<int>(i) + 1) : QString(PairMarker);
    // The click keeps its own copy of the pair, since the list is local to this call, while the
    // menu uses the position, which the redraw after each edit keeps in step.
    auto* chip = new FolderCell(current ? Ui::HighlightTone.WithAlpha(45) : Ui::SubtleTone,
                                current ? std::optional<UI::Tone>(Ui::HighlightTone.WithAlpha(153)) : std::nullopt,
                                [this, pair] { UsePair(pair); },
                                [this, i] { return TwoActionMenu([this, i] { RenamePair(i); }, [this, i] { DeletePair(i); }); });
    chip->Current = current;
    chip->setObjectName(QString("pair%1").arg(i));
    auto* row = new QHBoxLayout(chip);
    const UI::Tone tone = current ? Ui::AccentTone : Ui::MutedTone;
    if (narrow) {
      chip->setFixedSize(36, 26);
      row->setContentsMargins(0, 0, 0, 0);
      auto* t = Ui::Text(label, 12, tone, 600);
      t->setAlignment(Qt::AlignCenter);
      row->addWidget(t);
    } else {
      chip->setFixedHeight(26);
      row->setContentsMargins(7, 0, 7, 0);
      row->setSpacing(4);
      auto* t = Ui::Text(label, 11, tone, 600);
      t->setFixedWidth(12);
      t->setAlignment(Qt::AlignCenter);
      row->addWidget(t);
      row->addWidget(Ui::Text(Q(pair.Name), 11.5, current ? std::optional<UI::Tone>(Ui::AccentTone) : std::nullopt), 1);
    }
    // The narrow chip shows just the digit, so the tip has to carry the name and both paths.
    QString tip = Q(pair.Name) + TipSeparator + Q(pair.Local) + PairSeparator + Q(pair.Remote);
    if (i < 10) tip += QString(TipSeparator) + "Shift+" + label;
    chip->setToolTip(tip);
    bar->addWidget(chip, 0, narrow ? Qt::AlignHCenter : Qt::Alignment());
  }
  // The same condition as the guard in AddPair, so the button is enabled only when a click could
  // lead to a prompt.
  const bool canAdd = RemoteConnected() && !w_.Remote->Folder().empty();
  const QString addTip = Q(Lang::Tr("지금 두 폴더를 짝으로 기억합니다"));
  QWidget* add = nullptr;
  if (narrow) {
    auto* b = Ui::GlyphButton(AddPairGlyph, addTip, 13);
    QObject::connect(b, &QToolButton::clicked, b, [this] { AddPair(); });
    add = b;
  } else {
    auto* b = Ui::Button(Q(Lang::Tr("짝 추가")), false, AddPairGlyph);
    b->setToolTip(addTip);
    b->setFixedHeight(24);
    b->setFont(Ui::FontOf(11));
    QObject::connect(b, &QPushButton::clicked, b, [this] { AddPair(); });
    add = b;
  }
  add->setObjectName("addPair");
  add->setEnabled(canAdd);
  bar->addWidget(add, 0, narrow ? Qt::AlignHCenter : Qt::Alignment());
  const QString linkTip = Q(Lang::Tr("짝 안에서 한쪽 폴더를 옮기면")) + TipSeparator +
                          Q(Lang::Tr("다른 쪽도 같은 하위 폴더로 옮깁니다"));
  QWidget* link = nullptr;
  if (narrow) {
    const bool on = L::Linked();
    auto* b = Ui::GlyphButton(LinkGlyph, linkTip, 13, on ? std::optional<UI::Tone>(Ui::AccentTone) : std::nullopt);
    if (on)
      b->setStyleSheet(QString("QToolButton { background: %1; border-radius: 6px; }")
                           .arg(Ui::HighlightTone.WithAlpha(45).Color().name(QColor::HexArgb)));
    // The glyph button has no checked state of its own; its highlight is set while drawing, hence
    // the redraw after the switch. The wide form's check box shows its state itself.
    QObject::connect(b, &QToolButton::clicked, b, [this] {
      L::SetLinked(!L::Linked());
      RenderPairs();
    });
    link = b;
  } else {
    auto* box = FilePane::SmallCheck(Q(Lang::Tr("함께 이동")), L::Linked(), [](bool on) { L::SetLinked(on); }, 11.5,
                                     std::nullopt);
    box->setToolTip(linkTip);
    link = box;
  }
  link->setObjectName("linkedBrowsing");
  bar->addWidget(link, 0, narrow ? Qt::AlignHCenter : Qt::Alignment());
  bar->addStretch();
}

void FolderTools::AddPair() {
  if (!RemoteConnected() || w_.Remote->Folder().empty()) return;
  const std::string local = w_.Local->Folder(), remote = w_.Remote->Folder();
  std::string initial = L::LastPart(local);
  // A local folder without a last part gives no name, so the suggestion comes from the remote
  // folder instead.
  if (initial.empty()) initial = Ssh::FolderBookmarks::DefaultName(remote);
  auto answer = Prompt(Q(Lang::Tr("폴더 짝 추가")), Q(local) + PairSeparator + Q(remote), Q(initial));
  if (!answer || answer->trimmed().isEmpty()) return;
  Pair pair{answer->trimmed().toStdString(), local, remote};
  // The new pair is active at once, because both panels already stand in its folders.
  active_ = pair;
  L::SavePairs(w_.Host, L::WithPair(L::LoadPairs(w_.Host), pair));
  RenderPairs();
}

void FolderTools::UsePair(const Pair& pair) {
  // Set before either panel moves, since the signal handlers read the active pair during the
  // navigation.
  active_ = pair;
  // Keeps FollowLocal from answering the local move by navigating the remote panel, which the line
  // after next does anyway. The remote move needs no such guard: FollowRemote stops once it finds
  // the local panel already in the pair's folder.
  following_ = true;
  w_.Local->Navigate(pair.Local);
  following_ = false;
  w_.Remote->Navigate(pair.Remote);
  RenderPairs();
}

void FolderTools::RenamePair(size_t position) {
  auto pairs = L::LoadPairs(w_.Host);
  if (position >= pairs.size()) return;
  auto answer = Prompt(Q(Lang::Tr("폴더 짝 이름 바꾸기")), Q(pairs[position].Local) + PairSeparator + Q(pairs[position].Remote),
                       Q(pairs[position].Name));
  if (!answer || answer->isEmpty()) return;
  // The prompt can stay open for long, so the list is loaded and the position checked afresh
  // before the name is written.
  pairs = L::LoadPairs(w_.Host);
  if (position >= pairs.size()) return;
  pairs[position].Name = answer->trimmed().toStdString();
  L::SavePairs(w_.Host, pairs);
  RenderPairs();
}

void FolderTools::DeletePair(size_t position) {
  auto pairs = L::LoadPairs(w_.Host);
  if (position >= pairs.size()) return;
  // Ends linked browsing for a deleted pair that equals the active one. It must come before the
  // erase, after which this position holds the next pair or none.
  if (active_ && *active_ == pairs[position]) active_.reset();
  pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(position));
  L::SavePairs(w_.Host, pairs);
  RenderPairs();
}

// Moves the remote panel to the same subfolder when the local one moves inside the active pair.
// With the pair /home/u/site and /srv/www/, going to /home/u/site/css gives the relative path css
// and the target /srv/www/css.
void FolderTools::FollowLocal() {
  if (following_ || !L::Linked() || !active_ || !RemoteConnected()) return;
  auto rel = L::RelativeUnder(active_->Local, w_.Local->Folder(), '/');
  // No value means the folder lies outside the pair, and the remote panel stays put; an empty path
  // means the pair's own folder.
  if (!rel) return;
  std::string target = active_->Remote;
  if (!rel->empty()) {
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // Trailing slashes are gone by now except for the root itself, which gets no second one: / and
    // css give /css.
    target = (target == "/" ? target : target + "/") + *rel;
  }
  if (target == w_.Remote->Folder()) return;
  // Held during the move so that a remote folder change reported meanwhile does not send the local
  // panel back.
  following_ = true;
  w_.Remote->Navigate(target);
  following_ = false;
}

void FolderTools::FollowRemote(const std::string& folder) {
  // Stands before the guards, as the highlighted pair can change even when nothing is to be
  // followed.
  RenderPairs();
  if (following_ || !L::Linked() || !active_) return;
  auto rel = L::RelativeUnder(active_->Remote, folder, '/');
  if (!rel) return;
  std::string target = active_->Local;
  // Joined as a file system path, because the target is a folder on this PC and not on the server.
  if (!rel->empty()) target = (std::filesystem::path(target) / *rel).string();
  if (L::SamePlace(target, w_.Local->Folder())) return;
  std::error_code ec;
  // With the error code, a folder that cannot be examined counts as missing and raises no
  // exception. The local panel then stays where it is and the status names the folder.
  if (!std::filesystem::is_directory(target, ec)) {
    Status(Q(Lang::TrFormat("이 PC에 {0} 폴더가 없습니다.", target)));
    return;
  }
  // Setting the local folder fires PathChanged, and FollowLocal would otherwise answer it by
  // moving the remote panel.
  following_ = true;
  w_.Local->Navigate(target);
  following_ = false;
}

}  // namespace Pylonar::Sftp
