/*
 * Shows one phone's folders in a window and runs the phone operations started from it. Show keeps
 * one registered window per phone. Moving to a place changes places_ and then calls Load, which
 * draws a cached listing if there is one, reads the phone through jobs_ and draws again from the
 * result. Render rebuilds the list, crumbs and side pane from places_ and the controls without
 * calling the phone. List items store indexes into rows_, so the two are cleared and filled
 * together.
 */
#include "main/ui/phone/phone_files_window.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/phone/phone_files_job.h"
#include "main/ui/phone/phone_files_shared.h"
#include "platform/clock.h"

namespace Pylonar::UI {

using Base::App;
using Base::Lang;
using Base::Prefs;

using namespace PhoneFilesShared;
using namespace PhoneFilesRows;

namespace {

const QString RefreshGlyph(QChar(0x27F3));
const QString PinOutlineGlyph(QChar(0x2606));
const QString PhoneGlyph(QChar(0x260E));
const QString ChevronGlyph(QChar(0x203A));
const QString SearchGlyph(QChar(0x26B2));

// Open windows by phone id. The map is allocated and never freed, so a window destroyed late
// during program exit can still look itself up in it.
std::map<std::string, QPointer<PhoneFilesWindow>>& Windows() {
  static auto* m = new std::map<std::string, QPointer<PhoneFilesWindow>>;
  return *m;
}

}  // namespace

// ---- services and the registry ----

PhoneFilesWindow* PhoneFilesWindow::Show(const Link::Peer& phone, const Services& services) {
  // A window already open for this phone is restored and raised as it is; the services passed in
  // this time are not used.
  if (auto* open = Find(phone.Id)) {
    open->showNormal();
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* w = new PhoneFilesWindow(phone, services);
  w->setAttribute(Qt::WA_DeleteOnClose);
  // Registered before show, so that Find already answers with this window for whatever runs from
  // there on.
  Windows()[phone.Id] = w;
  w->show();
  Ui::FitWindow(w);
  w->Load();
  return w;
}

PhoneFilesWindow* PhoneFilesWindow::Find(const std::string& phoneId) {
  auto it = Windows().find(phoneId);
  if (it == Windows().end()) return nullptr;
  // The QPointer turns null when its window is destroyed by another route; such an entry is
  // removed on lookup.
  if (!it->second) {
    Windows().erase(it);
    return nullptr;
  }
  return it->second;
}

size_t PhoneFilesWindow::OpenCount() {
  size_t n = 0;
  // Entries whose window is gone are counted as zero and left in place for Find to remove.
  for (auto& [id, w] : Windows()) n += w ? 1 : 0;
  return n;
}

// ---- the window ----

PhoneFilesWindow::PhoneFilesWindow(Link::Peer phone, Services services, QWidget* parent)
    : QWidget(parent), phone_(std::move(phone)), services_(std::move(services)), places_(phone_.Id) {
  // The callbacks below capture this and reach members when called, not now. list_ and search_ are
  // made only in BuildLayout, so no callback that uses them may run earlier.
  const auto& svc = services_;
  PhoneFilesJobs::Host jobs;
  jobs.phoneId = phone_.Id;
  // A borrowed pointer: services_ holds the owning one for this window.
  jobs.calls = svc.calls.get();
  jobs.listEmpty = [this] { return list_->count() == 0; };
  jobs.inFolder = [this] { return places_.InFolder(); };
  jobs.reload = [this] { Load(); };
  jobs.openFile = svc.openFile;
  jobs.showInFolder = svc.showInFolder;
  jobs.openFolder = svc.openFolder;
  jobs_ = std::make_unique<PhoneFilesJobs>(std::move(jobs));
  PhoneFilesSide::Host side;
  side.owner = this;
  side.places = &places_;
  side.busy = [this] { return jobs_->Busy(); };
  // A place chosen in the side pane goes through EnterPlace, which sets or clears the pin base
  // outright, whereas Navigate uses Enter and its rules for keeping the base.
  side.enter = [this](const std::string& path, bool pinned) {
    places_.EnterPlace(path, pinned);
    search_->clear();
    Load();
  };
  side.upload = [this](const std::vector<std::string>& paths) { Upload(paths); };
  side.uploadFolder = [this](const std::string& folder) { UploadReceivedFolder(folder); };
  side.status = [this](const QString& text) { jobs_->SetStatus(text); };
  side.openFile = svc.openFile;
  side.showInFolder = svc.showInFolder;
  side.openFolder = svc.openFolder;
  side.recycle = svc.recycle;
  side_ = std::make_unique<PhoneFilesSide>(std::move(side));
  // The label falls back in two steps: without a displayName service the phone's own name is used,
  // and an empty name gives way to the id.
  const std::string name = svc.displayName ? svc.displayName(phone_) : phone_.Name;
  setWindowTitle(Q(Lang::TrFormat("{0}의 파일", name.empty() ? phone_.Id : name)));
  resize(980, 600);
  setMinimumSize(480, 360);
  setObjectName("PhoneFilesWindow");
  // Needs jobs_ and side_, whose widgets it places, and the window title, which it copies into the
  // header; these therefore come first.
  BuildLayout();
  // The places view until the first load: no search and no pin there.
  searchRow_->hide();
  pin_->hide();
  RenderCrumbs();
}

// The entry is erased only if it is this window's or already null. After a close has unregistered
// this window, Show may have registered a new one for the same phone before the deferred deletion
// gets here, and that entry must stay.
PhoneFilesWindow::~PhoneFilesWindow() {
  jobs_->Stop();
  auto it = Windows().find(phone_.Id);
  if (it != Windows().end() && (it->second == this || !it->second)) Windows().erase(it);
}

void PhoneFilesWindow::closeEvent(QCloseEvent* e) {
  // Deletion on close happens later, from the event loop. Jobs are stopped and the entry removed
  // now, so that a Show in between opens a new window instead of raising one that is going away.
  jobs_->Stop();
  auto it = Windows().find(phone_.Id);
  if (it != Windows().end() && it->second == this) Windows().erase(it);
  QWidget::closeEvent(e);
}

// Creates the widgets from top to bottom and connects the signals at the end, after saved settings
// have been put into the controls, so that restoring them neither writes settings nor calls
// Render.
void PhoneFilesWindow::BuildLayout() {
  setAutoFillBackground(true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setContentsMargins(18, 14, 18, 8);
  header->setSpacing(8);
  header->addWidget(Ui::IconText(PhoneGlyph, 16, Ui::AccentTone));
  auto* title = Ui::Text(windowTitle(), 16, std::nullopt, 600);
  header->addWidget(title, 1);
  root->addLayout(header);

  // Tool row.
  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(14, 0, 18, 8);
  tools->setSpacing(4);
  up_ = Ui::GlyphButton(UpGlyph, Tr("위로"), 15);
  up_->setObjectName("phoneFilesUp");
  refresh_ = Ui::GlyphButton(RefreshGlyph, Tr("새로 고침"), 15);
  refresh_->setObjectName("phoneFilesRefresh");
  pin_ = Ui::GlyphButton(PinOutlineGlyph, Tr("고정"), 15);
  pin_->setObjectName("phoneFilesPin");
  for (auto* b : {up_, refresh_, pin_, side_->Toggle()}) tools->addWidget(b);
  tools->addStretch(1);
  hidden_ = new QCheckBox(Tr("숨김 파일 보기"));
  hidden_->setFont(Ui::FontOf(13));
  hidden_->setChecked(Prefs::GetBool(ShowHiddenKey, false));
  tools->addWidget(hidden_);
  tools->addSpacing(10);
  // The saved key makes a round trip through ParseSort and SortName, which turns an unknown value
  // into "name", a key the box contains.
  sort_ = Ui::Combo({{"name", Tr("이름순")}, {"modified", Tr("수정한 날짜순")}, {"size", Tr("크기순")}},
                    SortName(ParseSort(Prefs::GetString(SortKey, "name"))));
  sort_->setMinimumWidth(120);
  tools->addWidget(sort_);
  root->addLayout(tools);

  // Breadcrumbs.
  auto* crumbScroll = new QScrollArea;
  crumbScroll->setFrameShape(QFrame::NoFrame);
  crumbScroll->setWidgetResizable(true);
  crumbScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbScroll->setFixedHeight(30);
  crumbScroll->viewport()->setAutoFillBackground(false);
  crumbs_ = new QWidget;
  crumbs_->setAutoFillBackground(false);
  auto* cl = new QHBoxLayout(crumbs_);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(2);
  crumbScroll->setWidget(crumbs_);
  auto* crumbRow = new QHBoxLayout;
  crumbRow->setContentsMargins(14, 0, 18, 8);
  crumbRow->addWidget(crumbScroll);
  root->addLayout(crumbRow);

  // Search row.
  searchRow_ = new QWidget;
  auto* sr = new QHBoxLayout(searchRow_);
  sr->setContentsMargins(14, 0, 18, 8);
  search_ = Ui::Input({}, Tr("이 폴더에서 찾기 (Enter: 하위 폴더까지)"));
  search_->setObjectName("phoneFilesSearch");
  sr->addWidget(search_, 1);
  auto* searchButton = Ui::Button(Tr("찾기"), false, SearchGlyph);
  sr->addSpacing(8);
  sr->addWidget(searchButton);
  root->addWidget(searchRow_);

  // Body: the side pane and the card with the list.
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(side_->Pane());
  card_ = new QWidget;
  card_->setObjectName("phoneFilesCard");
  card_->setAcceptDrops(true);
  card_->setStyleSheet(QString("#phoneFilesCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
                           .arg(Ui::CardTone.Color().name(QColor::HexArgb), Ui::LineTone.Color().name(QColor::HexArgb))
                           .arg(12 * Look::CornerScale()));
  auto* stack = new QStackedLayout(card_);
  // StackAll keeps both pages visible, so the overlay of jobs_ shares the list's area instead of
  // replacing the list.
  stack->setStackingMode(QStackedLayout::StackAll);
  list_ = new QListWidget;
  list_->setObjectName("phoneFilesList");
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setStyleSheet("QListWidget { background: transparent; }");
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The list declines drops so that a drag over it falls through to card_, its parent, which
  // accepts them.
  list_->setAcceptDrops(false);
  stack->addWidget(list_);
  stack->addWidget(jobs_->Overlay());
  auto* cardBox = new QHBoxLayout;
  cardBox->setContentsMargins(14, 0, 14, 0);
  cardBox->addWidget(card_);
  body->addLayout(cardBox, 1);
  root->addLayout(body, 1);

  // Bottom column.
  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(18, 8, 18, 14);
  bottom->setSpacing(8);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  struct A {
    const char* name;
    QString label;
    QString glyph;
    bool primary;
    std::function<void()> run;
  };
  const std::vector<A> list = {
      {"phoneFilesDownload", Tr("내려받기"), QString(QChar(0x2193)), true, [this] { Download(); }},
      {"phoneFilesUpload", Tr("올리기"), QString(QChar(0x2191)), false, [this] { PickUpload(); }},
      {"phoneFilesNewFolder", Tr("새 폴더"), QString(QChar(0x002B)), false, [this] { NewFolder(); }},
      {"phoneFilesRename", Tr("이름 바꾸기"), QString(QChar(0x270E)), false, [this] { Rename(); }},
      {"phoneFilesDelete", Tr("삭제"), QString(QChar(0x2715)), false, [this] { Delete(); }},
  };
  for (const auto& a : list) {
    auto* b = Ui::Button(a.label, a.primary, a.glyph);
    b->setObjectName(a.name);
    // The action is copied into the handler because the table is local to this method. Busy is
    // tested on the click, so a running operation blocks the action even if the button still
    // reacts.
    connect(b, &QPushButton::clicked, this, [this, run = a.run] {
      if (!jobs_->Busy()) run();
    });
    actions->addWidget(b);
    // jobs_ gets to know the action buttons here.
    jobs_->AddAction(b);
  }
  jobs_->AddTo(bottom);
  bottom->addLayout(actions);
  root->addLayout(bottom);

  // Wiring.
  connect(up_, &QToolButton::clicked, this, [this] {
    if (!jobs_->Busy()) GoUp();
  });
  connect(refresh_, &QToolButton::clicked, this, [this] {
    if (!jobs_->Busy()) Load();
  });
  connect(pin_, &QToolButton::clicked, this, [this] {
    if (places_.Current()) TogglePin(*places_.Current());
  });
  // Sorting and the hidden-names switch work on entries already read, so a redraw is enough and
  // the phone is not asked again.
  connect(sort_, &QComboBox::currentIndexChanged, this, [this] {
    Prefs::SetString(SortKey, Ui::ComboKey(sort_));
    Render();
  });
  connect(hidden_, &QCheckBox::clicked, this, [this](bool on) {
    Prefs::SetBool(ShowHiddenKey, on);
    Render();
  });
  connect(searchButton, &QPushButton::clicked, this, [this] {
    if (!jobs_->Busy()) SearchDeep();
  });
  // Typing filters the folder's own listing as the text changes. Deep hits belong to the text
  // searched before, so the first edit discards them. textEdited fires for the person's typing
  // only; search_->clear() in the code does not come through here.
  connect(search_, &QLineEdit::textEdited, this, [this] {
    places_.SetDeep({});
    Render();
  });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    // Headings carry -1, and the range check also turns away an index that no longer fits rows_.
    const int i = item->data(Qt::UserRole).toInt();
    if (i >= 0 && size_t(i) < rows_.size()) OpenRow(rows_[size_t(i)]);
  });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    auto* item = list_->itemAt(at);
    if (!item) return;
    const int i = item->data(Qt::UserRole).toInt();
    if (i >= 0 && size_t(i) < rows_.size()) ShowRowMenu(rows_[size_t(i)], list_->viewport()->mapToGlobal(at));
  });
  // Installed on the application, so it sees events of other windows' widgets too; Qt removes it
  // when this object is destroyed.
  qApp->installEventFilter(this);
}

// ---- Render ----

void PhoneFilesWindow::Render() {
  // Clearing the list also destroys the row widgets. rows_ goes with it, since the items' indexes
  // would otherwise point at the wrong rows.
  list_->clear();
  rows_.clear();
  RenderCrumbs();
  side_->Render();
  const auto& places = places_;
  const bool folder = places.InFolder();
  searchRow_->setVisible(folder);
  pin_->setVisible(folder);
  const auto pins = places.Pins();
  // folder is tested first because Current() holds no value in the places view and must not be
  // dereferenced there.
  const bool pinned = folder && std::find(pins.begin(), pins.end(), *places.Current()) != pins.end();
  pin_->setText(pinned ? PinGlyph : PinOutlineGlyph);
  pin_->setToolTip(pinned ? Tr("고정 풀기") : Tr("고정"));
  pin_->setStyleSheet(pinned ? QString("QToolButton { color: %1; }").arg(Ui::AccentTone.Color().name()) : QString());

  const bool showHidden = hidden_->isChecked();
  const std::string filter = S(search_->text().trimmed());
  std::vector<Row> rows;
  const auto& deep = places.Deep();
  // Rows come from one of three sources: the hits of a deep search, the folder's listing narrowed
  // by the search text, or the storage roots in the places view. Hits are not matched against the
  // text again.
  if (folder && deep) {
    for (const auto& hit : deep->Hits) {
      // A hit counts as hidden when any part of its relative path starts with a dot: "a/.b/c.txt"
      // is left out because of ".b", though the file's own name is ordinary.
      bool hiddenSegment = false;
      size_t start = 0;
      while (start <= hit.RelPath.size()) {
        size_t end = hit.RelPath.find('/', start);
        if (HiddenName(hit.RelPath.substr(start, end == std::string::npos ? std::string::npos : end - start))) hiddenSegment = true;
        if (end == std::string::npos) break;
        start = end + 1;
      }
      if (hiddenSegment && !showHidden) continue;
      Row r{hit.Item.Name, Client::Join(deep->Path, hit.RelPath), hit.Item.IsDir, hit.Item.Size, hit.Item.Modified};
      auto slash = hit.RelPath.rfind('/');
      // The note tells where below the searched folder the hit lies: "a/b/c.txt" gets "a/b". A hit
      // directly in the folder has no slash and no note.
      if (slash != std::string::npos) r.Note = hit.RelPath.substr(0, slash);
      rows.push_back(r);
    }
  } else if (folder) {
    const QString needle = Q(filter);
    for (const auto& e : places.Listing()) {
      if (HiddenName(e.Name) && !showHidden) continue;
      if (!filter.empty() && !Q(e.Name).contains(needle, Qt::CaseInsensitive)) continue;
      rows.push_back({e.Name, Client::Join(*places.Current(), e.Name), e.IsDir, e.Size, e.Modified});
    }
  } else {
    // Roots leave size and date at zero, so AddRowItem shows them by name alone.
    for (const auto& r : places.Roots()) rows.push_back({r.Name.empty() ? r.Path : r.Name, r.Path, true});
  }
  // Sorted before any pin is drawn, so the chosen order applies to these rows while pins keep the
  // order of the settings.
  Order(rows, ParseSort(Ui::ComboKey(sort_)));

  // Headings appear only when there are pins to set apart; without them the roots stand alone.
  if (!folder && !pins.empty()) {
    AddHeader(Tr("고정한 폴더"));
    for (const auto& p : pins) {
      Row r;
      r.Name = places.PinTitle(p);
      r.Path = p;
      r.IsDir = true;
      // A pin outside the known roots stays listed but faded, and OpenRow refuses it.
      r.Available = places.RootOf(p) != nullptr;
      r.Note = places.DisplayPath(p) + (r.Available ? std::string() : kSep + Lang::Tr("지금은 열 수 없음"));
      r.Pinned = true;
      AddRowItem(r);
    }
    AddHeader(Tr("저장소"));
  }
  if (!rows.empty()) {
    if (folder && deep && deep->Truncated) jobs_->SetStatus(Tr("찾은 것이 더 있습니다. 찾을 말을 더 자세히 적어 보세요."));
    for (const auto& r : rows) AddRowItem(r);
  } else if (folder) {
    // The same empty list has two meanings: a search or filter that matched nothing, or a folder
    // with nothing to show.
    jobs_->SetStatus((deep || !filter.empty()) ? Tr("맞는 항목이 없습니다.") : Tr("빈 폴더입니다."));
  } else {
    jobs_->SetStatus(Tr("휴대폰에서 저장소를 찾지 못했습니다."));
  }
  // Comes last, when the row count that listEmpty reports and the status text are settled.
  jobs_->UpdateOverlay();
}

void PhoneFilesWindow::AddHeader(const QString& text) {
  auto* item = new QListWidgetItem(list_);
  // Without flags the heading can be neither selected nor activated, and the -1 keeps it apart
  // from real rows for code that reads the index.
  item->setFlags(Qt::NoItemFlags);
  item->setData(Qt::UserRole, -1);
  auto* label = Ui::Text(text, 11.5, Ui::MutedTone, 600);
  label->setContentsMargins(6, 8, 6, 2);
  item->setSizeHint(label->sizeHint() + QSize(0, 10));
  list_->setItemWidget(item, label);
}

void PhoneFilesWindow::AddRowItem(const Row& row) {
  // The row goes in first so that size minus one is its own index. The item also carries the path,
  // by which SelectRows finds it again after a redraw has changed the indexes.
  rows_.push_back(row);
  auto* item = new QListWidgetItem(list_);
  item->setData(Qt::UserRole, int(rows_.size() - 1));
  item->setData(Qt::UserRole + 1, Q(row.Path));
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(4, 3, 4, 3);
  const Kind kind = row.Pinned ? Kind{PinGlyph, Ui::HighlightTone, false} : FileIcon(row.Name, row.IsDir);
  // Rows that cannot be opened, and dot names, are drawn faded.
  const double opacity = !row.Available ? 0.5 : HiddenName(row.Name) ? 0.6 : 1.0;
  // Applied to each colour rather than to the widget: an unavailable pin halves the alpha, so the
  // box's 35 becomes 17, and a dot name keeps 60 percent, giving 21. Unavailable takes precedence
  // when both hold.
  auto faded = [opacity](Tone t) { return t.WithAlpha(uint8_t(t.Alpha() * opacity)); };
  w->setProperty("opacity", opacity);
  auto* box = new QWidget;
  box->setObjectName("glyphBox");
  box->setFixedSize(30, 30);
  box->setStyleSheet(QString("#glyphBox { background: %1; border-radius: %2px; }")
                         .arg(kind.Colour.WithAlpha(uint8_t(35 * opacity)).Color().name(QColor::HexArgb))
                         .arg(8 * Look::CornerScale()));
  auto* bl = new QHBoxLayout(box);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(Ui::IconText(kind.Glyph, 14, faded(kind.Colour)), 0, Qt::AlignCenter);
  h->addWidget(box);
  h->addSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->addWidget(Ui::Text(Q(row.Name), 13.5, faded(Ui::TextTone)));
  QStringList parts;
  // The second line joins whatever is known: the note, the date unless it is zero, and the size
  // for files. With none of them the line is left out.
  if (row.Note && !row.Note->empty()) parts << Q(*row.Note);
  if (QString d = DateText(row.Modified); !d.isEmpty()) parts << d;
  if (!row.IsDir) parts << Q(Activity::Transfers::FormatBytes(row.Size));
  if (!parts.isEmpty()) texts->addWidget(Ui::Text(parts.join(kSep), 11.5, faded(Ui::MutedTone)));
  h->addLayout(texts, 1);
  item->setSizeHint(QSize(0, 44));
  list_->setItemWidget(item, w);
}

void PhoneFilesWindow::RenderCrumbs() {
  // The cast relies on BuildLayout having given crumbs_ a QHBoxLayout.
  auto* l = static_cast<QHBoxLayout*>(crumbs_->layout());
  while (auto* it = l->takeAt(0)) {
    // Deferred deletion keeps an old crumb alive until control returns to the event loop, so a
    // redraw started from one does not destroy it in the middle of its event.
    if (auto* w = it->widget()) w->deleteLater();
    delete it;
  }
  if (!places_.Current()) {
    l->addWidget(Ui::Text(Tr("저장소"), 13, Ui::MutedTone));
  } else {
    // The root as the first crumb, then one crumb per folder below it.
    const std::string& p = *places_.Current();
    const auto* root = places_.RootOf(p);
    std::vector<std::pair<std::string, std::string>> crumbs;  // (text, path)
    // With root "/s" named "Phone" and path "/s/a/b", at starts at 2 and the crumbs are Phone for
    // "/s", a for "/s/a" and b for "/s/a/b". Without a known root the first segment stands in for
    // it, and a path with no further slash becomes a single crumb.
    size_t at = root ? root->Path.size() : p.find('/', 1);
    crumbs.push_back({places_.RootLabel(p), at == std::string::npos ? p : p.substr(0, at)});
    while (at != std::string::npos && at < p.size()) {
      if (p[at] == '/') ++at;
      size_t next = p.find('/', at);
      const std::string seg = p.substr(at, next == std::string::npos ? std::string::npos : next - at);
      // The crumb's path is cut from the start of p up to this segment's end. Doubled or trailing
      // slashes give an empty segment and no crumb.
      if (!seg.empty()) crumbs.push_back({seg, next == std::string::npos ? p : p.substr(0, next)});
      at = next;
    }
    for (size_t i = 0; i < crumbs.size(); ++i) {
      const QString text = Q(crumbs[i].first);
      // The last crumb is the folder already shown, so it is plain bold text without a target
      // path.
      if (i + 1 == crumbs.size()) {
        l->addWidget(Ui::Text(text, 13, Ui::TextTone, 600));
      } else {
        auto* crumb = Ui::Text(text, 13, Ui::MutedTone);
        crumb->setCursor(Qt::PointingHandCursor);
        crumb->setContentsMargins(4, 2, 4, 2);
        // The label itself has no click action; the property tells which folder it leads to.
        crumb->setProperty("crumbPath", Q(crumbs[i].second));
        l->addWidget(crumb);
        l->addWidget(Ui::IconText(ChevronGlyph, 10, Ui::MutedTone));
      }
    }
  }
  l->addStretch(1);
}

void PhoneFilesWindow::ShowRowMenu(const Row& row, const QPoint& at) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  auto add = [&](const QString& text, std::function<void()> run) {
    auto* a = menu->addAction(text);
    // row and run are captured by value, because a Render while the menu is open empties rows_,
    // where the row came from.
    connect(a, &QAction::triggered, this, [this, row, run] {
      if (jobs_->Busy()) return;
      // The download, rename and delete callbacks carry no row of their own. The selection is
      // therefore narrowed to the row the menu was opened on, replacing any larger selection made
      // before.
      SelectRows({row.Path});
      run();
    });
    return a;
  };
  // An unavailable pin cannot be opened but can still be unpinned through its menu.
  if (row.Available) add(Tr("열기"), [this, row] { OpenRow(row); });
  if (!row.IsDir) add(Tr("내려받기"), [this] { Download(); });
  if (row.IsDir) {
    const bool pinned = places_.Pinned(row.Path);
    add(pinned ? Tr("고정 풀기") : Tr("고정"), [this, row] { TogglePin(row.Path); });
  }
  // In the places view the rows are roots and pins, so renaming and deleting are offered only
  // inside a folder.
  if (places_.InFolder() && !row.Pinned) {
    menu->addSeparator();
    add(Tr("이름 바꾸기"), [this] { Rename(); });
    add(Tr("삭제"), [this] { Delete(); });
  }
  menu->popup(at);
}

// Matches by path, because indexes change whenever the list is rebuilt. Paths that are not in the
// list are ignored, and an empty argument just clears the selection.
void PhoneFilesWindow::SelectRows(const std::vector<std::string>& paths) {
  list_->clearSelection();
  for (int i = 0; i < list_->count(); ++i) {
    auto* item = list_->item(i);
    const std::string p = S(item->data(Qt::UserRole + 1).toString());
    if (item->data(Qt::UserRole).toInt() >= 0 && std::find(paths.begin(), paths.end(), p) != paths.end())
      item->setSelected(true);
  }
}

// Returns copies, so the result stays usable after a redraw has emptied rows_.
std::vector<PhoneFilesWindow::Row> PhoneFilesWindow::SelectedRows() const {
  std::vector<Row> out;
  for (auto* item : list_->selectedItems()) {
    const int i = item->data(Qt::UserRole).toInt();
    if (i >= 0 && size_t(i) < rows_.size()) out.push_back(rows_[size_t(i)]);
  }
  return out;
}

// ---- navigation ----

void PhoneFilesWindow::Navigate(const std::string& path) {
  // The place is changed before Load, which takes its target from places_.
  places_.Enter(path);
  search_->clear();
  Load();
}

void PhoneFilesWindow::GoUp() {
  if (!places_.Current()) return;
  // The first step up only leaves the search: with text typed in a folder, one press brings back
  // its full listing and the next goes to the parent. The listing is still in memory, so Render
  // suffices.
  if (places_.Deep() || !search_->text().isEmpty()) {
    places_.SetDeep({});
    search_->clear();
    Render();
    return;
  }
  // Up returns false where there is nowhere to go, and then nothing is read again.
  if (places_.Up()) Load();
}

void PhoneFilesWindow::OpenRow(const Row& row) {
  if (!row.Available || jobs_->Busy()) return;
  // row may refer into rows_, which Load empties when it draws a cached listing, so it must not be
  // read after Navigate returns.
  if (row.IsDir) Navigate(row.Path);
  else OpenFile(row);
}

// ---- Load ----

void PhoneFilesWindow::Load(std::function<void()> then) {
  // Notes the place this load is for, so that the completion handler can tell whether the person
  // has moved on. path is a copy for the same reason: current_ may change while the phone answers.
  places_.StartLoad();
  const auto path = places_.Current();
  if (path) {
    // A folder read before appears at once from the cache; the phone is still asked, and its
    // answer replaces these rows.
    if (const auto* cached = places_.Cached(*path)) {
      places_.SetListing(*cached);
      Render();
    }
  }
  const int64_t started = Sys::TickMs();
  // Carries the result from the work function to the completion handler. Both hold the shared
  // pointer, so it lives as long as either needs it.
  auto job = std::make_shared<Job>();
  auto calls = services_.calls;
  const auto phone = phone_;
  // The work function captures copies and not this, so it does not depend on the window's members
  // while it waits for the phone.
  jobs_->Run(Tr("불러오는 중…"), [calls, phone, path, job] {
    // ErrorText passes the text of a logic_error through unchanged, so it is already translated
    // here.
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    if (!path) {
      job->roots = calls->PhoneFilesCall<std::vector<Client::Root>>(
          phone, [](Link::PylonarLink::Channel& ch) { return Client::Roots(ch); });
    } else {
      job->listing = calls->PhoneFilesCall<Client::Listing>(
          phone, [&](Link::PylonarLink::Channel& ch) { return Client::List(ch, *path); });
    }
  }, true, [this, job, path, started, then](bool ok) {
    if (!ok) {
      // The place asked for is drawn (crumbs, rows) with the failure kept in the status line.
      const QString failure = jobs_->StatusText();
      Render();
      jobs_->SetStatus(failure);
      jobs_->UpdateOverlay();
      return;
    }
    App::Log("Phone files: loaded " + (path ? std::string("a folder") : std::string("the storage list")) + " in " +
             std::to_string(Sys::TickMs() - started) + " ms");
    // Kept before the check below, because the listing is right for its own folder even when
    // another one is shown by now.
    if (path) places_.Keep(*path, job->listing.Entries);
    // A late answer must not replace the rows of another place: if the person left "/a" for "/b"
    // during the load, the answer for "/a" stops here, having only filled the cache.
    if (!places_.StillLoading(path)) return;
    if (path) places_.SetListing(job->listing.Entries);
    else places_.SetRoots(job->roots);
    // A places view with one root and no pins offers no choice, so that root is entered directly.
    // Navigate starts a load of its own, which does the drawing, hence the return.
    if (!path && places_.Roots().size() == 1 && places_.Pins().empty()) {
      Navigate(places_.Roots()[0].Path);
      return;
    }
    Render();
    jobs_->SetStatus(Q(jobs_->SlowNote().value_or("")));
    jobs_->UpdateOverlay();
    // Runs after the rows are in place, so the callback can work on them, for instance through
    // SelectRows. A failed or outdated load does not reach it.
    if (then) then();
  });
}

}  // namespace Pylonar::UI
