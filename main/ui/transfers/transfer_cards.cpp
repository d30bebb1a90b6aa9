// The transfers panel's card of one batch and its file list.
#include <algorithm>
#include <map>

#include <QCollator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/transfers/transfer_format.h"
#include "main/ui/transfers/transfer_panel.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Activity::Transfers;
using Base::Lang;
using Base::LangCount;
using F = TransferFormat;

namespace {
const QString UpGlyph(QChar(0x2191));
const QString DownGlyph(QChar(0x2193));
const QString CloseGlyph(QChar(0x2715));
const QString FolderGlyph(QChar(0x25A4));
const QString RetryGlyph(QChar(0x21BB));
const QString ChevronRight(QChar(0x25B8));
const QString ChevronDown(QChar(0x25BE));

// Running falls into the default too, so Card asks for this glyph just for batches that have
// ended.
QString GlyphOf(F::BatchState s) {
  switch (s) {
    case F::BatchState::Failed: return QString(QChar(0x2717));
    case F::BatchState::Cancelled: return QString(QChar(0x2298));
    default: return QString(QChar(0x2713));
  }
}

QString GlyphOf(F::FileState s) {
  switch (s) {
    case F::FileState::Failed: return QString(QChar(0x2717));
    case F::FileState::Complete: return QString(QChar(0x2713));
    case F::FileState::InProgress: return QString(QChar(0x25B6));
    default: return QString(QChar(0x25CB));
  }
}

// The index must be a valid palette place: nothing checks it here, and the cast would turn a
// negative one into a huge index. The calls in this file pass values from 4 to 12.
Tone KitTone(int index) { return Ui::Tones()[static_cast<size_t>(index)]; }

// The middle column takes the spare width, so columns 0 and 2 stay at the size of their content.
// Margins start at zero, and FileRow sets its own afterwards.
QGridLayout* ThreeColumns(QWidget* w) {
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(0);
  g->setColumnStretch(1, 1);
  return g;
}

// Built on first use and then shared by the folder and file sorts, so that no comparison has to
// set up a collator. Ignoring case puts "alpha" before "Beta", where plain byte order would do the
// reverse.
QCollator& Culture() {
  static QCollator c = [] {
    QCollator x;
    x.setCaseSensitivity(Qt::CaseInsensitive);
    return x;
  }();
  return c;
}
}  // namespace

// Builds a new widget tree from one snapshot. Nothing in it is updated in place, as Rebuild drops
// the old cards and calls this again. The view belongs to the caller and may be gone when a button
// is clicked, so the handlers capture the id or copies and no reference to it.
QWidget* TransferPanel::Card(const Transfers::View& v) {
  const F::BatchState state = F::StateOf(v);
  const Tone tone = KitTone(F::ToneOf(state));
  auto* card = new CardFrame(12);
  card->fill = Tone(0x14FFFFFF);
  card->border = Tone::Fixed(0);
  // CardOf finds the card again through this property and reads it back with toLongLong, so the
  // name and the type must stay in step with it.
  card->setProperty("batchId", QVariant::fromValue<qlonglong>(v.Id));
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(10, 9, 10, 8);
  stack->setSpacing(0);

  auto* head = new QWidget(card);
  auto* grid = ThreeColumns(head);
  auto* badge = Badge(26, 8, tone, 40, v.Outgoing ? UpGlyph : DownGlyph, 13);
  badge->setObjectName("TransferBadge");
  grid->addWidget(badge, 0, 0, Qt::AlignVCenter);

  auto* mid = new QWidget(head);
  auto* mv = new QVBoxLayout(mid);
  mv->setContentsMargins(9, 0, 6, 0);
  mv->setSpacing(0);
  auto* line = new QWidget(mid);
  auto* lh = new QHBoxLayout(line);
  lh->setContentsMargins(0, 0, 0, 0);
  lh->setSpacing(6);
  std::string title = (v.Outgoing ? "↑ " : "↓ ") + (v.Label.empty() ? Lang::Tr("(이름 없음)") : v.Label);
  auto* titleText = Ui::Text(Q(title), 13, std::nullopt, 600);
  titleText->setMaximumWidth(200);
  titleText->setObjectName("TransferTitle");
  lh->addWidget(titleText);
  auto* chip = new CardFrame(6, line);
  chip->fill = KitTone(4);
  chip->border = Tone::Fixed(0);
  auto* cl = new QHBoxLayout(chip);
  cl->setContentsMargins(6, 1, 6, 1);
  cl->addWidget(Ui::Text(Q(v.Peer.empty() ? F::KindLabel(v.Kind) : v.Peer), 10.5, KitTone(6)));
  lh->addWidget(chip, 0, Qt::AlignVCenter);
  lh->addStretch(1);
  mv->addWidget(line);
  const std::string status = F::StatusText(v, Sys::UnixMs());
  auto* statusText = Ui::Text(Q(status), 11.5, KitTone(state == F::BatchState::Failed ? 12 : 6));
  statusText->setObjectName("TransferStatus");
  if (state == F::BatchState::Failed) statusText->setToolTip(Q(status));
  mv->addWidget(statusText);
  grid->addWidget(mid, 0, 1, Qt::AlignVCenter);

  auto* controls = new QWidget(head);
  auto* ch = new QHBoxLayout(controls);
  ch->setContentsMargins(0, 0, 0, 0);
  ch->setSpacing(2);
  const int64_t id = v.Id;
  // A running batch offers its percentage and a cancel button; an ended one shows its result mark
  // and what can still be done with it. While a batch waits, the percentage is left out.
  if (v.IsRunning()) {
    if (!v.Waiting) {
      auto* pct = Ui::Text(Q(F::Percent(v.Done, v.Total)), 12.5, KitTone(5), 600);
      pct->setObjectName("TransferPercent");
      ch->addWidget(pct);
    }
    if (v.CanCancel) {
      auto* cancel = Ui::GlyphButton(CloseGlyph, Q(Lang::Tr("취소")), 10);
      cancel->setObjectName("TransferCancel");
      connect(cancel, &QToolButton::clicked, this, [this, id] {
        // The queue is changed first, because AfterAction rebuilds the cards from it at once. That
        // replaces the card this button sits on, but Rebuild defers the deletion, so the button
        // still exists when the handler returns.
        Transfers::Cancel(id);
        AfterAction();
      });
      ch->addWidget(cancel);
    }
  } else {
    auto* mark = Ui::IconText(GlyphOf(state), 13, tone);
    mark->setObjectName("TransferMark");
    ch->addWidget(mark);
    const bool failed = state == F::BatchState::Failed;
    // A cancelled batch passes this test as well; a failure or an empty folder hides the button.
    if (!v.Folder.empty() && !failed) {
      auto* open = Ui::GlyphButton(FolderGlyph, Q(Lang::Tr("열기")), 12);
      open->setObjectName("TransferOpen");
      connect(open, &QToolButton::clicked, this, [this, path = v.Folder] {
        if (neighbours_.open) neighbours_.open(path);
      });
      ch->addWidget(open);
    }
    // hostSaved may be unset, so its presence is tested before the call. The answer is taken while
    // the card is built, so a host saved or removed later changes the button at the next rebuild.
    if (v.Outgoing && !v.RemotePath.empty() && !v.RemoteHostId.empty() && !failed && neighbours_.hostSaved &&
        neighbours_.hostSaved(v.RemoteHostId)) {
      auto* remote = Ui::GlyphButton(FolderGlyph, Q(Lang::Tr("원격 폴더 열기")), 12);
      remote->setObjectName("TransferOpenRemote");
      connect(remote, &QToolButton::clicked, this, [this, host = v.RemoteHostId, folder = v.RemotePath] {
        Base::App::Log("Transfers: open remote folder " + folder);
        OpenRemote(host, folder);
      });
      ch->addWidget(remote);
    }
    if (v.CanRetry) {
      auto* retry = Ui::GlyphButton(RetryGlyph, Q(Lang::Tr("다시 시도")), 12);
      retry->setObjectName("TransferRetry");
      connect(retry, &QToolButton::clicked, this, [this, id] {
        Transfers::Retry(id);
        AfterAction();
      });
      ch->addWidget(retry);
    }
    auto* dismiss = Ui::GlyphButton(CloseGlyph, Q(Lang::Tr("목록에서 지우기")), 10);
    dismiss->setObjectName("TransferDismiss");
    connect(dismiss, &QToolButton::clicked, this, [this, id] {
      Transfers::Remove(id);
      AfterAction();
    });
    ch->addWidget(dismiss);
  }
  grid->addWidget(controls, 0, 2, Qt::AlignVCenter);
  stack->addWidget(head);

  if (v.IsRunning()) {
    auto* bar = new Bar(5, card);
    bar->fill = tone;
    bar->SetValue(v.Fraction());
    bar->setObjectName("TransferBar");
    stack->addSpacing(7);
    auto* row = new QHBoxLayout;
    // The left margin lines the bar up with the title: 26 for the badge plus the 9 that mid leaves
    // on its left make 35.
    row->setContentsMargins(35, 0, 0, 0);
    row->addWidget(bar);
    stack->addLayout(row);
  }

  const bool expanded = IsExpanded(v);
  auto* expander = new QPushButton(card);
  expander->setObjectName("TransferExpander");
  expander->setProperty(Ui::StyleClasses::Flat, true);
  expander->setCursor(Qt::PointingHandCursor);
  auto* eh = new QHBoxLayout(expander);
  eh->setContentsMargins(6, 2, 6, 2);
  eh->setSpacing(5);
  eh->addWidget(Ui::IconText(expanded ? ChevronDown : ChevronRight, 9), 0, Qt::AlignVCenter);
  std::string files = LangCount::Tr("파일 {0}개", v.Files);
  // The folder part appears from one named folder on. Twelve files in three folders show both
  // counts; files without a folder show just their own.
  if (int folders = F::FolderCount(v); folders >= 1) files += F::Separator + LangCount::Tr("폴더 {0}개", folders);
  auto* filesText = Ui::Text(Q(files), 11.5, KitTone(6));
  eh->addWidget(filesText);
  // A push button takes its size hint from its own text and icon, not from a layout inside it.
  // Without this minimum the labels would be squeezed, and it has to be set after they were added.
  expander->setMinimumSize(eh->sizeHint());
  // The copied view keeps the running state the card was drawn with, so a click reverses what the
  // user sees even if the batch has ended since.
  connect(expander, &QPushButton::clicked, this, [this, v] { ToggleExpanded(v); });
  auto* er = new QHBoxLayout;
  // 29 here and the 6 inside the button again make 35, which puts the chevron under the title.
  er->setContentsMargins(29, 4, 0, 0);
  er->addWidget(expander, 0, Qt::AlignLeft);
  stack->addLayout(er);
  if (expanded) stack->addWidget(FileList(v));
  return card;
}

// Groups the entries by folder, sorts the groups and the files in each, and adds rows until
// MaxFileRows is reached. Folder headings count as rows too.
QWidget* TransferPanel::FileList(const Transfers::View& v) {
  auto* list = new QWidget;
  list->setObjectName("TransferFiles");
  auto* s = new QVBoxLayout(list);
  s->setContentsMargins(35, 2, 0, 0);
  s->setSpacing(1);
  std::map<std::string, std::vector<const Transfers::ItemView*>> groups;
  // The groups hold pointers into v.Items, so sorting moves no entries. They are needed just
  // during this call, as the rows are built from the texts.
  for (const auto& i : v.Items) groups[i.Folder].push_back(&i);
  std::vector<std::string> order;
  for (const auto& [folder, _] : groups) order.push_back(folder);
  // Files without a folder come first, then the folders by name. Names that differ just in case
  // compare equal, and the stable sort leaves them in the map's byte order: "Docs" before "docs".
  std::stable_sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    if (a.empty() != b.empty()) return a.empty();
    return Culture().compare(Q(a), Q(b)) < 0;
  });
  int rows = 0;
  for (const auto& folder : order) {
    auto& files = groups[folder];
    if (rows >= MaxFileRows) break;
    if (!folder.empty()) {
      auto* heading = new QWidget(list);
      auto* h = new QHBoxLayout(heading);
      h->setContentsMargins(0, rows == 0 ? 0 : 5, 0, 1);
      h->setSpacing(6);
      h->addWidget(Ui::IconText(FolderGlyph, 11, KitTone(11)));
      auto* name = Ui::Text(Q(folder), 11.5, KitTone(5), 600);
      name->setMaximumWidth(230);
      h->addWidget(name);
      // Counted over the whole group, including files that the row limit leaves out below.
      int32_t complete = static_cast<int32_t>(std::count_if(files.begin(), files.end(), [](auto* f) { return f->IsDone(); }));
      h->addWidget(Ui::Text(Q(F::FilesText(complete, static_cast<int32_t>(files.size()))), 10.5, KitTone(6)));
      h->addStretch(1);
      s->addWidget(heading);
      ++rows;
    }
    // Unfinished files go first, so when the limit cuts a long group, the finished ones are
    // dropped before them.
    std::stable_sort(files.begin(), files.end(), [](const Transfers::ItemView* a, const Transfers::ItemView* b) {
      if (a->IsDone() != b->IsDone()) return !a->IsDone();
      return Culture().compare(Q(a->Name), Q(b->Name)) < 0;
    });
    for (const auto* f : files) {
      if (rows >= MaxFileRows) break;
      s->addWidget(FileRow(*f, !folder.empty(), v.IsRunning()));
      ++rows;
    }
  }
  auto note = [&](const std::string& text) {
    auto* t = Ui::Text(Q(text), 11, KitTone(6));
    t->setObjectName("TransferFilesNote");
    s->addWidget(t);
  };
  const int entries = static_cast<int>(v.Items.size());
  if (entries > MaxFileRows) note(LangCount::Tr("외 {0}개 파일", entries - MaxFileRows));
  // A running batch can announce more files than it has entries for: with 10 files and 4 entries
  // this reports 6.
  if (v.IsRunning() && entries < v.Files) note(LangCount::Tr("아직 목록에 없는 파일 {0}개", v.Files - entries));
  if (entries == 0 && v.Files == 0) note(Lang::Tr("파일 목록이 없습니다"));
  return list;
}

// Returns the plain line for most states. A file in progress gets a wrapper that holds the line
// and a thin bar below it.
QWidget* TransferPanel::FileRow(const Transfers::ItemView& item, bool indented, bool running) {
  const F::FileState state = F::StateOf(item, running);
  auto* row = new QWidget;
  row->setObjectName("TransferFileRow");
  auto* grid = ThreeColumns(row);
  grid->setContentsMargins(indented ? 17 : 0, 1, 0, 1);
  grid->addWidget(Ui::IconText(GlyphOf(state), 10.5, KitTone(F::ToneOf(state))), 0, 0);
  const bool lit = state == F::FileState::InProgress || state == F::FileState::Complete;
  auto* name = Ui::Text(Q(item.Name), 11.5, KitTone(lit ? 5 : 6));
  name->setContentsMargins(7, 0, 8, 0);
  name->setToolTip(Q(item.Path));
  grid->addWidget(name, 0, 1);
  std::string size;
  // A negative size means unknown and leaves the column empty. In progress, 512 of 2048 bytes
  // reads "25% · 2.0 KB".
  if (item.Size >= 0)
    size = state == F::FileState::InProgress ? F::Percent(item.Done, item.Size) + F::Separator + F::FormatSize(item.Size)
                                              : F::FormatSize(item.Size);
  grid->addWidget(Ui::Text(Q(size), 10.5, KitTone(6)), 0, 2);
  if (state != F::FileState::InProgress) return row;
  auto* wrap = new QWidget;
  wrap->setObjectName("TransferFileRow");
  auto* v = new QVBoxLayout(wrap);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // The wrapper has taken over the name TransferFileRow, so the inner line is renamed; otherwise a
  // search by name would find this file twice.
  row->setObjectName("TransferFileLine");
  v->addWidget(row);
  auto* bar = new Bar(2.5, wrap);
  // An empty file or an unknown size gives 0 and avoids a division by zero. Bar limits anything
  // above 1.
  bar->SetValue(item.Size < 1 ? 0 : static_cast<double>(item.Done) / static_cast<double>(item.Size));
  auto* br = new QHBoxLayout;
  // The bar starts 18 pixels to the right of the line's own margin: 17 + 18 = 35 when indented, 0
  // + 18 = 18 when not.
  br->setContentsMargins(indented ? 35 : 18, 1, 0, 2);
  br->addWidget(bar);
  v->addLayout(br);
  return wrap;
}

}  // namespace Pylonar::UI
