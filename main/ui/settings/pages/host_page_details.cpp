// The details dialog of one installed game: what the library knows of it, its show switch, its
// cover (a picture file cropped to the cover, a picture of the online search, or the own cover
// removed), opening its folder and, for games added by hand, taking it out of the library.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/serve/games/game_library.h"
#include "main/ui/games/cover_cropper.h"
#include "main/ui/games/cover_picture.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/host_page.h"
#include "platform/files.h"

namespace Pylonar::UI {

namespace {

// Builds a modal dialog around one shared state object that its buttons, its worker threads and
// their results posted back to the UI thread work on. Clicks start on the UI thread, slow work
// (storing a cover, searching) goes to a detached thread, and the outcome returns through
// UiTimer::Post. A closed dialog may still have such work running, so the state is shared and
// refers to widgets through pointers that turn null with them. After a cover is stored or
// forgotten, the stored state is read again and then the caller's change callback runs.
constexpr uint8_t CoverAlpha = 35;
constexpr double DimmedTile = 0.35;
constexpr int MinTerm = 2;

// The texts of the cover's state.
QString Unusable() { return Tr("이 그림은 표지로 쓸 수 없습니다. 16×16 픽셀보다 큰 JPEG 또는 PNG 그림을 고르세요."); }

// A scroll area that shows the dialog's card through it.
void Transparent(QScrollArea* scroll) {
  // The style rule reaches the scroll area and the content widget, which is a child of the
  // viewport. The viewport between them is not matched, so its own background fill is switched off
  // separately below.
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
}

// A picture of the search as a button; the cover cell inside paints it.
class CoverTile : public QAbstractButton {
 public:
  // Strong focus lets the Tab key reach a picture as well as a click.
  CoverTile() { setFocusPolicy(Qt::StrongFocus); }

 protected:
  // QAbstractButton leaves painting pure virtual, so an override is needed even though the child
  // picture does the drawing.
  void paintEvent(QPaintEvent*) override {}
};

// One search result. Its position in Details::tiles is the index its click hands to Pick, so
// entries are appended or cleared together, not removed singly.
struct Tile {
  QPointer<CoverTile> button;
  QPointer<CoverPicture> picture;
  HostCoverHit hit;
};

// The state of one open dialog, held by shared_ptr. Worker threads carry a reference merely to
// pass it on to a UI post, so the fields are read and written on the UI thread without a lock. The
// widgets belong to their Qt parents, and each QPointer must be tested before use, because a post
// can arrive after the dialog is gone.
struct Details {
  std::shared_ptr<HostPageServices> s;
  HostGame game;
  std::function<void()> changed;
  QPointer<Modal> dialog;
  QPointer<CoverPicture> cover;
  QPointer<TextBlock> coverStatus;
  QPointer<QPushButton> remove;
  // The online search.
  QPointer<QWidget> searchPanel;
  QPointer<QLineEdit> searchBox;
  QPointer<QPushButton> searchButton;
  QPointer<TextBlock> searchStatus;
  QPointer<QWidget> results;
  QPointer<QScrollArea> resultsScroll;
  // A plain pointer that does not turn null when the layout goes. Code that can run after closing
  // must first test a QPointer of the same panel, such as `results` or `resultsScroll`.
  FlowLayout* resultsLayout = nullptr;
  std::vector<Tile> tiles;
  // `searching` lasts from the start of a search to its closing post, `picking` from a click on a
  // result to the end of storing it. The search button is enabled when both are false.
  bool searching = false, picking = false;
  int found = 0;

  void Changed() const {
    if (changed) changed();
  }
};

void SetCoverStatus(const std::shared_ptr<Details>& d, const QString& text) {
  if (d->coverStatus) d->coverStatus->SetFullText(text);
}

// Shows picture, text and remove button from what the library says now, not from what the dialog
// last did. When the lookup throws, `c` keeps its defaults and the cover counts as not found.
void RefreshCover(const std::shared_ptr<Details>& d) {
  HostCover c;
  try {
    if (d->s->findCover) c = d->s->findCover(d->game.id);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Covers: the cover of ") + d->game.id + " cannot be looked at: " + e.what());
  }
  if (d->cover) d->cover->SetPicture(HostPage::CoverImage(*d->s, d->game.id));
  if (c.found && c.own) {
    SetCoverStatus(d, Tr("직접 고른 표지입니다. 기기의 게임 목록에 이 그림이 보입니다."));
  } else if (c.found) {
    SetCoverStatus(d, Tr("자동으로 찾은 표지입니다. 다른 그림으로 바꿀 수 있습니다."));
  } else if (!d->game.art.empty()) {
    SetCoverStatus(d, Tr("아직 표지가 없습니다. 기기에는 런처가 주는 그림이 보입니다."));
  } else {
    SetCoverStatus(d, Tr("아직 표지가 없습니다. 그림 파일을 고르거나 온라인에서 찾아보세요."));
  }
  // Removing is offered for the person's own cover; one found automatically leaves the button
  // hidden.
  if (d->remove) d->remove->setVisible(c.found && c.own);
}

// Reads a picked file; empty when it cannot be read or is larger than a cover may come from.
std::string ReadPicture(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The size is checked before reading, so an oversized file is not loaded into memory. An empty
  // file also ends as an empty string, which the caller treats like an unusable one.
  if (ec || size > CoverPicture::MaxBytes) return {};
  return Sys::ReadWholeFile(path).value_or(std::string());
}

// Stores a cover on a worker thread and hands whether it was stored to `done` on the UI thread;
// an error counts as not stored and is logged with `what`.
void StoreOffThread(std::function<bool()> store, std::string what, std::function<void(bool)> done) {
  // The callbacks are moved into the thread, as it is detached and outlives this call.
  std::thread([store = std::move(store), what = std::move(what), done = std::move(done)] {
    bool ok = false;
    try {
      ok = store();
    } catch (const std::exception& e) {
      Base::App::Log("Covers: the " + what + " was not stored: " + e.what());
    }
    // `done` runs on failure too, which callers need in order to reset their state, as Pick does
    // with `picking`.
    UiTimer::Post([done, ok] { done(ok); });
  }).detach();
}

// Picking and cropping happen on the UI thread; storing the cut picture is left to a worker. Each
// stage can end the whole operation, with the stored cover left as it was.
void Choose(const std::shared_ptr<Details>& d) {
  if (!d->s->pickPicture || !d->s->storeCover || !d->dialog) return;
  const QString title = Tr("그림 파일 고르기");
  const auto path = d->s->pickPicture(d->dialog, title);
  if (!path || path->empty()) return;
  const std::string bytes = ReadPicture(*path);
  if (bytes.empty()) return SetCoverStatus(d, Unusable());
  bool failed = false;
  const auto cut = CoverCropper::CropCover(d->dialog, bytes, Q(d->game.name), &failed);
  if (!cut) {
    // No cut without `failed` ends quietly and keeps the current status text; with `failed` the
    // picture itself was unusable.
    if (failed) SetCoverStatus(d, Unusable());
    return;
  }
  // The function is copied out so that the worker calls its own copy and does not reach into the
  // shared state.
  auto store = d->s->storeCover;
  StoreOffThread(
      [store, id = d->game.id, cover = *cut] { return store(id, cover); }, "chosen cover of " + d->game.id,
      [d](bool ok) {
        if (!ok) return SetCoverStatus(d, Unusable());
        RefreshCover(d);
        d->Changed();
      });
}

void ForgetCover(const std::shared_ptr<Details>& d) {
  if (d->s->forgetCover) d->s->forgetCover(d->game.id);
  // The library is asked again instead of assuming there is no cover, so the text and picture
  // match whatever remains.
  RefreshCover(d);
  d->Changed();
}

// ---- The online search ----

void SetSearchStatus(const std::shared_ptr<Details>& d, const QString& text) {
  if (d->searchStatus) d->searchStatus->SetFullText(text);
}

void EnableSearch(const std::shared_ptr<Details>& d) {
  if (d->searchButton) d->searchButton->setEnabled(!d->searching && !d->picking);
}

// With a picked index, that tile stays opaque with a ring of 3 and the others are dimmed: for
// three tiles and index 1, tiles 0 and 2 get 0.35. Without one, every tile returns to full opacity
// and no ring.
void ShowTiles(const std::shared_ptr<Details>& d, std::optional<size_t> picked) {
  for (size_t i = 0; i < d->tiles.size(); ++i) {
    const Tile& t = d->tiles[i];
    if (!t.picture) continue;
    t.picture->SetOpacity(!picked || *picked == i ? 1.0 : DimmedTile);
    t.picture->SetRing(Ui::AccentTone, picked && *picked == i ? 3 : 0);
  }
}

void Pick(const std::shared_ptr<Details>& d, size_t index) {
  // A second click while a picture is being stored is ignored, as is an index beyond the current
  // tiles.
  if (d->picking || index >= d->tiles.size() || !d->s->pickCover) return;
  d->picking = true;
  EnableSearch(d);
  ShowTiles(d, index);
  SetSearchStatus(d, Tr("표지를 저장하는 중…"));
  auto pick = d->s->pickCover;
  // The address is copied here because `tiles` belongs to the UI thread and a new search clears
  // it.
  const std::string url = d->tiles[index].hit.url;
  StoreOffThread([pick, id = d->game.id, url] { return pick(id, url); }, "picked cover of " + d->game.id, [d](bool ok) {
    d->picking = false;
    EnableSearch(d);
    if (ok) {
      RefreshCover(d);
      d->Changed();
      // The panel is hidden but its tiles are kept, so opening it again shows the same results.
      if (d->searchPanel) d->searchPanel->hide();
      return;
    }
    ShowTiles(d, std::nullopt);
    SetSearchStatus(d, Tr("그림을 내려받지 못했습니다. 다른 그림을 고르거나 나중에 다시 해 보세요."));
  });
}

// The tiles take the height of their rows, up to 300 (then they scroll).
void FitResults(const std::shared_ptr<Details>& d) {
  if (!d->resultsScroll || !d->resultsLayout) return;
  // The viewport may not have its real width yet, so at least 300 is assumed when the rows are
  // measured.
  const int width = std::max(d->resultsScroll->viewport()->width(), 300);
  const int rows = d->tiles.empty() ? 0 : d->resultsLayout->heightForWidth(width);
  // One row of tiles 156 high fits. Two rows need at least 312, so the area stops at 300 and
  // scrolls.
  d->resultsScroll->setFixedHeight(std::min(rows, 300));
}

// Runs on the UI thread for each reported hit. Testing `results` first covers a dialog closed in
// the meantime, when the layout pointer can no longer be used.
void AddTile(const std::shared_ptr<Details>& d, const HostCoverHit& hit) {
  if (!d->results || !d->resultsLayout) return;
  const QImage preview = CoverPicture::Decode(hit.preview);
  if (preview.isNull()) return;
  // Counted after decoding, so a search whose previews are all unreadable ends with the "nothing
  // found" text.
  ++d->found;
  SetSearchStatus(d, Q(Base::Lang::TrFormat("그림 {0}개를 찾았습니다. 표지로 쓸 그림을 누르세요.", static_cast<int64_t>(d->found))));
  auto* button = new CoverTile;
  button->setObjectName("gameCoverTile");
  button->setFixedSize(104, 156);
  // The service's name is shown as text, never as markup.
  button->setToolTip("<qt>" + Q(hit.title).toHtmlEscaped() + "</qt>");
  button->setAccessibleName(Q(hit.title));
  button->setCursor(Qt::PointingHandCursor);
  auto* picture = new CoverPicture(QSize(104, 156), 6, Ui::Subtle, button);
  picture->SetPicture(preview);
  // Taken before the push, so it is the position the new tile is about to get: 0 for the first.
  const size_t index = d->tiles.size();
  d->tiles.push_back({button, picture, hit});
  // The click handler holds a weak reference, so a tile does not keep the state alive; if the
  // state is gone, the click does nothing.
  std::weak_ptr<Details> weak = d;
  QObject::connect(button, &QAbstractButton::clicked, button, [weak, index] {
    if (auto self = weak.lock()) Pick(self, index);
  });
  d->resultsLayout->addWidget(button);
  FitResults(d);
}

void Search(const std::shared_ptr<Details>& d) {
  // Enter reaches this function even while the button is disabled, so the flag is tested here too.
  // It stays set until the closing post, which keeps the tiles of two searches from mixing.
  if (d->searching || !d->searchBox || !d->s->searchCovers) return;
  const std::string term = d->searchBox->text().trimmed().toStdString();
  // Measured as QString rather than UTF-8 bytes: a single Hangul syllable takes 3 bytes but has
  // size 1, and is refused.
  if (QString::fromStdString(term).size() < MinTerm) {
    SetSearchStatus(d, Tr("두 글자 이상 입력하세요."));
    return;
  }
  d->searching = true;
  EnableSearch(d);
  // The entries and their widgets are dropped together, and FitResults then gives the empty area
  // height 0.
  d->tiles.clear();
  if (d->resultsLayout) d->resultsLayout->Clear();
  FitResults(d);
  SetSearchStatus(d, Tr("표지를 찾는 중…"));
  d->found = 0;
  auto search = d->s->searchCovers;
  std::thread([d, search, term] {
    bool failed = false;
    try {
      // Hits arrive on the worker thread, and widgets may be touched on the UI thread alone, so
      // each hit is copied into a post of its own.
      search(term, [d](const HostCoverHit& hit) { UiTimer::Post([d, hit] { AddTile(d, hit); }); });
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Covers: the search failed: ") + e.what());
      failed = true;
    }
    // Posted after every tile of this search.
    UiTimer::Post([d, failed] {
      d->searching = false;
      EnableSearch(d);
      // A failure replaces the count even if some tiles arrived, and those tiles remain usable.
      // After a success with tiles, the count from AddTile stays.
      if (failed) {
        SetSearchStatus(d, Tr("표지를 찾지 못했습니다. 인터넷 연결을 확인하고 다시 해 보세요."));
      } else if (d->found == 0) {
        SetSearchStatus(d, Tr("이 이름으로 찾은 표지가 없습니다. 이름을 바꿔 다시 찾아보세요."));
      }
    });
  }).detach();
}

// Enter in the search box searches and goes no further (it would answer the dialog).
class EnterSearches : public QObject {
 public:
  EnterSearches(QObject* parent, std::function<void()> search) : QObject(parent), search_(std::move(search)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        search_();
        // Returning true ends the handling of the key here; other keys go on to the search box as
        // usual.
        return true;
      }
    }
    return QObject::eventFilter(watched, e);
  }

 private:
  std::function<void()> search_;
};

QWidget* SearchPanel(const std::shared_ptr<Details>& d) {
  auto* panel = new QWidget;
  panel->setObjectName("gameCoverSearch");
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  d->searchBox = Ui::Input(Q(d->s->searchTerm ? d->s->searchTerm(d->game.name) : d->game.name), Tr("게임 이름으로 표지 찾기"));
  d->searchBox->setObjectName("gameCoverSearchBox");
  d->searchBox->setMinimumWidth(300);
  d->searchButton = Ui::Button(Tr("찾기"), true);
  d->searchButton->setObjectName("gameCoverSearchButton");
  top->addWidget(d->searchBox, 1);
  top->addWidget(d->searchButton);
  v->addLayout(top);
  d->searchStatus = Ui::Text(QString(), 12.5, Ui::SubTone, std::nullopt, true);
  d->searchStatus->setObjectName("gameCoverSearchStatus");
  v->addWidget(d->searchStatus);
  auto* results = new QWidget;
  results->setObjectName("gameCoverResults");
  d->resultsLayout = new FlowLayout(results, 8);
  d->resultsLayout->setContentsMargins(0, 0, 0, 0);
  d->results = results;
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // No height until FitResults has tiles to measure, so an empty result area takes no room.
  scroll->setFixedHeight(0);
  Transparent(scroll);
  scroll->setWidget(results);
  d->resultsScroll = scroll;
  v->addWidget(scroll);
  std::weak_ptr<Details> weak = d;
  auto search = [weak] {
    if (auto self = weak.lock()) Search(self);
  };
  QObject::connect(d->searchButton, &QPushButton::clicked, panel, search);
  // The filter is a child of the box it watches and is deleted with it.
  d->searchBox->installEventFilter(new EnterSearches(d->searchBox, search));
  // Hidden explicitly, so it stays closed when the dialog is shown, until OpenSearch shows it.
  panel->hide();
  d->searchPanel = panel;
  return panel;
}

void OpenSearch(const std::shared_ptr<Details>& d) {
  if (!d->searchPanel) return;
  d->searchPanel->show();
  if (d->searchBox) d->searchBox->setFocus();
  // The first opening searches at once with the prefilled name. Later openings keep existing
  // tiles, and search again if there are none.
  if (d->tiles.empty()) Search(d);
}

// ---- The dialog ----

QWidget* Fact(const QString& label, const std::string& value) {
  auto* text = Ui::Text(Q(value), 13, Ui::Strong, std::nullopt, true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return Ui::Field(label, text);
}

bool FolderExists(const std::string& folder) {
  // With an error code, a path that cannot be examined counts as missing instead of throwing.
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_directory(folder, ec);
}

}  // namespace

// A missing service, a missing cover and a failed read all give a null picture, so callers need no
// error handling of their own.
QImage HostPage::CoverImage(const HostPageServices& services, const std::string& id) {
  if (!services.readCover) return {};
  try {
    const auto bytes = services.readCover(id);
    return bytes ? CoverPicture::Decode(*bytes) : QImage();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Covers: the cover of ") + id + " cannot be read: " + e.what());
    return {};
  }
}

// Builds the dialog and blocks in ShowModal, whose answer it returns. Changes take effect as they
// are made and are reported through `changed`, so the answer is not needed to apply them.
std::optional<bool> HostPage::GameDetails(std::shared_ptr<HostPageServices> services, QWidget* owner,
                                          const HostGame& game, std::function<void()> changed) {
  auto d = std::make_shared<Details>();
  // Missing services become an empty set, so `d->s` is never null and the code below tests just
  // the single functions.
  d->s = services ? std::move(services) : std::make_shared<HostPageServices>();
  d->game = game;
  d->changed = std::move(changed);
  const Tone accent = Tone::Fixed(SourceColour(game.source));
  Modal m(owner, Q(game.name), SourceName(game.source), HostPage::GameGlyph, accent, 640);
  m.setObjectName("gameDetails");
  // The dialog lives on the stack. The QPointer turns null when it is destroyed, so state that
  // outlives it holds no stale address.
  d->dialog = &m;

  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(Fact(Tr("출처"), SourceName(game.source).toStdString()));
  if (!game.folder.empty()) v->addWidget(Fact(Tr("설치 폴더"), game.folder));
  if (!game.launch.empty()) v->addWidget(Fact(Tr("실행"), LaunchPath(game).toStdString()));
  if (!game.exe.empty()) v->addWidget(Fact(Tr("실행 파일"), game.exe));
  if (!game.args.empty()) v->addWidget(Fact(Tr("실행 인수"), game.args));

  auto* show = new Switch(Tr("다른 기기에 보이기"), !game.hidden);
  show->setObjectName("gameDetailsShow");
  // The switch says "show" while the library stores "hidden", so the value is inverted: on stores
  // false.
  show->Toggled.connect([d](bool on) {
    if (d->s->setHidden) d->s->setHidden(d->game.id, !on);
    d->game.hidden = !on;
    d->Changed();
  });
  v->addWidget(show);

  // The cover row.
  auto* coverRow = new QWidget;
  auto* h = new QHBoxLayout(coverRow);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(14);
  d->cover = new CoverPicture(QSize(80, 120), 8, accent.WithAlpha(CoverAlpha));
  d->cover->setObjectName("gameDetailsCover");
  d->cover->SetGlyph(HostPage::GameGlyph, accent, 24);
  h->addWidget(d->cover, 0, Qt::AlignTop);
  auto* side = new QVBoxLayout;
  side->setSpacing(8);
  side->addStretch(1);
  d->coverStatus = Ui::Text(QString(), 12.5, Ui::SubTone, std::nullopt, true);
  d->coverStatus->setObjectName("gameDetailsCoverStatus");
  side->addWidget(d->coverStatus);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* choose = Ui::Button(Tr("그림 파일 고르기"), false);
  choose->setObjectName("gameDetailsChoose");
  buttons->addWidget(choose);
  // Asked once while building; without online search neither the button nor the panel is created.
  const bool online = d->s->coversEnabled && d->s->coversEnabled() && d->s->searchCovers;
  QPushButton* searchOnline = nullptr;
  if (online) {
    searchOnline = Ui::Button(Tr("온라인에서 찾기"), false);
    searchOnline->setObjectName("gameDetailsSearchOnline");
    buttons->addWidget(searchOnline);
  }
  d->remove = Ui::Button(Tr("내 표지 지우기"), false);
  d->remove->setObjectName("gameDetailsRemoveCover");
  buttons->addWidget(d->remove);
  buttons->addStretch(1);
  side->addLayout(buttons);
  side->addStretch(1);
  h->addLayout(side, 1);
  v->addWidget(Ui::Field(Tr("표지"), coverRow));
  choose->setVisible(d->s->pickPicture && d->s->storeCover);
  // Must come after the cover, the status text and the remove button exist and sit in the row's
  // layouts. Missing widgets would be skipped, and showing a button without a parent would open it
  // as a separate window.
  RefreshCover(d);
  if (online) v->addWidget(SearchPanel(d));

  std::weak_ptr<Details> weak = d;
  QObject::connect(choose, &QPushButton::clicked, content, [weak] {
    if (auto self = weak.lock()) Choose(self);
  });
  QObject::connect(d->remove, &QPushButton::clicked, content, [weak] {
    if (auto self = weak.lock()) ForgetCover(self);
  });
  if (searchOnline) {
    QObject::connect(searchOnline, &QPushButton::clicked, content, [weak] {
      if (auto self = weak.lock()) OpenSearch(self);
    });
  }
  // A short screen scrolls the details rather than squeezing them.
  content->setObjectName("gameDetailsContent");
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Transparent(scroll);
  scroll->setWidget(content);
  m.SetContent(scroll);

  // The folder is tested when the dialog is built, so a game whose folder is missing gets no
  // button for it.
  if (FolderExists(game.folder) && d->s->openFolder) {
    m.AddButton(Tr("폴더 열기"), false, [d, folder = game.folder] { d->s->openFolder(folder); }, std::nullopt, false)
        ->setObjectName("gameDetailsOpenFolder");
  }
  // Removal from the library is offered just for games carrying the tag of hand-added ones.
  if (game.source == Games::GameLibrary::AddedTag && d->s->removeAdded) {
    m.AddButton(Tr("목록에서 빼기"), false,
                [d] {
                  d->s->removeAdded(d->game.id);
                  d->Changed();
                },
                Ui::DangerTone)
        ->setObjectName("gameDetailsRemove");
  }
  m.AddButton(Tr("닫기"), true)->setObjectName("gameDetailsClose");
  return m.ShowModal();
}

}  // namespace Pylonar::UI
