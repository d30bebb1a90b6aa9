/*
 * Reads, changes and draws the bookmarks of the panel's host and remembers the folders it visited.
 * Bookmarks are read afresh from the vault or the settings whenever they are needed. Each edit
 * builds a whole new list and passes it to SaveBookmarks, which stores it and then calls Render to
 * rebuild the chips and the star. Menu entries carry an index into that list, so they belong to
 * the list they were built from. Recent folders sit in one map for the whole process, keyed by
 * host id, and are not written to disk.
 */
#include "main/ssh/sftp/ui/folder_places.h"

#include <algorithm>
#include <map>

#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/ssh/sftp/ui/sftp_panel.h"

namespace Pylonar::Sftp {

using Base::Lang;
using Ssh::FolderBookmarks;
using UI::Ui;

namespace {

using UI::Q;

// The glyphs are spelled as UTF-8 bytes, so they do not depend on the encoding the compiler
// assumes for the source.
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");
const QString HomeGlyph = QString::fromUtf8("\xE2\x8C\x82");
const QString StarOff = QString::fromUtf8("\xE2\x98\x86");
const QString StarOn = QString::fromUtf8("\xE2\x98\x85");
const QString RenameGlyph = QString::fromUtf8("\xE2\x9C\x8E");
const QString RemoveGlyph = QString::fromUtf8("\xE2\x9C\x95");
const UI::Tone StarTone = UI::Tone::Fixed(0xFFF5B942u);

// Takes off one trailing slash so that "/var/" and "/var" compare equal. The length check keeps
// the root "/" from becoming empty.
std::string TrimSlash(std::string p) {
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A function-local static is built on first use and lives until the process ends. Callers get a
// reference and edit the map in place.
std::map<std::string, std::vector<std::string>>& Recent() {
  static std::map<std::string, std::vector<std::string>> recent;
  return recent;
}

}  // namespace

// The menu is the context object of the connection, so the connection ends with the menu. An empty
// action is allowed and does nothing when chosen. The QAction is returned so that a caller can
// disable it.
QAction* FolderPlaces::MenuEntry(QMenu* menu, const QString& glyph, const QString& text, std::function<void()> action) {
  QAction* a = menu->addAction(glyph + "  " + text);
  a->setFont(Ui::FontOf(12.5));
  QObject::connect(a, &QAction::triggered, menu, [action] {
    if (action) action();
  });
  return a;
}

// The bar starts without a parent. The star goes into the layout before anything else, and Render
// relies on it staying at index 0.
FolderPlaces::FolderPlaces(SftpPanel& panel) : panel_(panel) {
  bar_ = new QWidget;
  bar_->setObjectName("bookmarkBar");
  auto* layout = new UI::FlowLayout(bar_, 0);
  layout->setContentsMargins(10, 0, 10, 6);
  star_ = Ui::GlyphButton(StarOff, Q(Lang::Tr("이 폴더를 북마크에 추가")), 14);
  QObject::connect(star_, &QToolButton::clicked, bar_, [this] { ToggleBookmark(); });
  layout->addWidget(star_);
}

std::vector<FolderBookmarks::Place> FolderPlaces::Bookmarks() const {
  // The panel's copy of the host may be older than the vault's, because SaveBookmarks writes to
  // the vault entry and not to the panel. The vault entry therefore wins when there is one;
  // otherwise the panel's copy is used along with the text from the settings.
  Hosts::Host h = panel_.SavedHost();
  if (auto* vault = Base::Platform::Vault())
    if (auto found = vault->Find(h.Id)) h = *found;
  return FolderBookmarks::For(h, Base::Prefs::GetString(BookmarksKey, ""));
}

void FolderPlaces::SaveBookmarks(const std::vector<FolderBookmarks::Place>& list) {
  const Hosts::Host h = panel_.SavedHost();
  std::optional<Hosts::Host> found;
  auto* vault = Base::Platform::Vault();
  // A host without an id is not looked up, and its bookmarks go to the settings, as they do when
  // there is no vault or the id is not found in it.
  if (vault && !h.Id.empty()) found = vault->Find(h.Id);
  if (found) {
    Hosts::Host copy = found->Clone();
    FolderBookmarks::Store(copy, list);
    vault->Put(copy);
  } else {
    // The settings value holds the bookmarks of several hosts, so the old text goes in and comes
    // back with this host's part replaced.
    Base::Prefs::SetString(BookmarksKey, FolderBookmarks::StoreIn(Base::Prefs::GetString(BookmarksKey, ""), h.Id, list));
  }
  Render();
}

// Both sides lose a trailing slash and the bookmark's home marker is expanded first, so a bookmark
// "/srv/" matches the shown folder "/srv". The first match wins.
int FolderPlaces::BookmarkIndex(const std::vector<FolderBookmarks::Place>& list, const std::string& folder) const {
  if (folder.empty()) return -1;
  const std::string want = TrimSlash(folder);
  for (size_t i = 0; i < list.size(); ++i)
    if (TrimSlash(panel_.ExpandHome(list[i].Path)) == want) return int(i);
  return -1;
}

// The built-in bookmarks are stored under fixed names and translated when shown, so they follow
// the language of the program. The branches depend on the order of DefaultNames. Other names are
// shown as stored.
QString FolderPlaces::BookmarkLabel(const FolderBookmarks::Place& place) {
  const auto& n = FolderBookmarks::DefaultNames();
  if (place.Name == n[0]) return Q(Lang::Tr("홈"));
  if (place.Name == n[1]) return Q(Lang::Tr("루트"));
  if (place.Name == n[2]) return Q(Lang::Tr("임시 폴더"));
  if (place.Name == n[3]) return Q(Lang::Tr("로그"));
  if (place.Name == n[4]) return Q(Lang::Tr("설정 폴더"));
  return Q(place.Name);
}

// Until the panel knows its home folder, the marker itself is shown.
QString FolderPlaces::ShownPath(const std::string& path) const {
  if (path == SftpPanel::HomeMarker && !panel_.Home().empty()) return Q(panel_.Home());
  return Q(path);
}

void FolderPlaces::Render() {
  const std::string& folder = panel_.Folder();
  const auto list = Bookmarks();
  const int current = BookmarkIndex(list, folder);
  star_->setText(current < 0 ? StarOff : StarOn);
  star_->setToolTip(current < 0 ? Q(Lang::Tr("이 폴더를 북마크에 추가")) : Q(Lang::Tr("이 폴더를 북마크에서 빼기")));
  {
    QPalette pal = star_->palette();
    // The colour is set in both the palette and the style sheet. When the folder is not
    // bookmarked, the empty QString clears the sheet, which would otherwise keep the star's
    // colour.
    pal.setColor(QPalette::ButtonText, current < 0 ? Ui::TextTone.Color() : StarTone.Color());
    star_->setPalette(pal);
    star_->setStyleSheet(current < 0 ? QString() : QString("QToolButton { color: %1; }").arg(StarTone.Color().name()));
  }
  star_->setEnabled(!folder.empty());
  auto* layout = static_cast<UI::FlowLayout*>(bar_->layout());
  // Index 0 is the star, so item 1 is taken until the star is alone. takeAt gives up the layout
  // item but not its widget, so both are freed here. The widget goes by deleteLater because Render
  // can run from an entry in a chip's own menu, through SaveBookmarks, while that chip is still in
  // use.
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(1);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& place = list[i];
    const bool home = place.Path == SftpPanel::HomeMarker;
    // Copied for the click handler, which outlives the local `list`.
    const std::string path = place.Path;
    auto* chip = FilePane::Chip(home ? HomeGlyph : FolderGlyph, BookmarkLabel(place), ShownPath(path), int(i) == current,
                                0, [this, path] { panel_.Navigate(panel_.ExpandHome(path)); }, ItemMenu(i, nullptr));
    layout->addWidget(chip);
  }
  // Bookmarks can be expanded and opened only against a connected host, so the bar stays hidden
  // until then.
  bar_->setVisible(panel_.Connected());
}

// The entries hold an index, not the bookmark, and read the list again when chosen. SaveBookmarks
// rebuilds the chips after an edit, which gives them menus with fresh indexes.
QMenu* FolderPlaces::ItemMenu(size_t index, QWidget* parent) {
  auto* menu = new QMenu(parent);
  MenuEntry(menu, RenameGlyph, Q(Lang::Tr("이름 바꾸기")), [this, index] { RenameBookmark(index); });
  MenuEntry(menu, RemoveGlyph, Q(Lang::Tr("빼기")), [this, index] { SaveBookmarks(FolderBookmarks::Remove(Bookmarks(), index)); });
  return menu;
}

void FolderPlaces::RenameBookmark(size_t index) {
  const auto list = Bookmarks();
  // The menu may have been built from a longer list than the one stored now.
  if (index >= list.size()) return;
  auto answer = UI::Dialogs::Prompt(panel_.window(), Q(Lang::Tr("북마크 이름 바꾸기")), Q(list[index].Path),
                                    BookmarkLabel(list[index]), Q(Lang::Tr("바꾸기")));
  if (!answer || answer->trimmed().isEmpty()) return;
  // The list is read again because it may have been saved anew while the dialog was open; writing
  // back the earlier copy would undo that.
  SaveBookmarks(FolderBookmarks::Rename(Bookmarks(), index, answer->trimmed().toStdString()));
}

void FolderPlaces::ToggleBookmark() {
  const std::string folder = panel_.Folder();
  if (folder.empty()) return;
  const auto list = Bookmarks();
  const int index = BookmarkIndex(list, folder);
  if (index < 0) {
    // A null name leaves the naming to Add; AddBookmark passes the typed name instead.
    SaveBookmarks(FolderBookmarks::Add(list, folder, nullptr));
    panel_.ShowStatus(Q(Lang::TrFormat("북마크에 추가했습니다: {0}", folder)));
  } else {
    SaveBookmarks(FolderBookmarks::Remove(list, size_t(index)));
    panel_.ShowStatus(Q(Lang::TrFormat("북마크에서 뺐습니다: {0}", folder)));
  }
}

void FolderPlaces::AddBookmark() {
  const std::string folder = panel_.Folder();
  if (folder.empty()) return;
  auto answer = UI::Dialogs::Prompt(panel_.window(), Q(Lang::Tr("북마크 추가")), Q(folder),
                                    Q(FolderBookmarks::DefaultName(folder)), Q(Lang::Tr("추가")));
  // Cancel stops here, but an empty answer goes on to Add as an empty name, unlike in
  // RenameBookmark, which drops a blank one.
  if (!answer) return;
  const std::string name = answer->toStdString();
  SaveBookmarks(FolderBookmarks::Add(Bookmarks(), folder, &name));
  panel_.ShowStatus(Q(Lang::TrFormat("북마크에 추가했습니다: {0}", folder)));
}

QMenu* FolderPlaces::Menu() {
  auto* menu = new QMenu(&panel_);
  // A new menu is built for each call, so it deletes itself on closing instead of piling up under
  // the panel.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const std::string folder = panel_.Folder();
  const auto list = Bookmarks();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = list[i].Path;
    MenuEntry(menu, path == SftpPanel::HomeMarker ? HomeGlyph : FolderGlyph, BookmarkLabel(list[i]) + "  —  " + ShownPath(path),
              [this, path] { panel_.Navigate(panel_.ExpandHome(path)); });
  }
  if (!list.empty()) menu->addSeparator();
  MenuEntry(menu, StarOff, Q(Lang::Tr("지금 폴더를 북마크에 추가…")), [this] { AddBookmark(); })->setEnabled(!folder.empty());
  if (!list.empty()) {
    QMenu* manage = menu->addMenu(Q(Lang::Tr("북마크 관리")));
    for (size_t i = 0; i < list.size(); ++i) {
      QMenu* one = manage->addMenu(BookmarkLabel(list[i]));
      MenuEntry(one, RenameGlyph, Q(Lang::Tr("이름 바꾸기")), [this, i] { RenameBookmark(i); });
      MenuEntry(one, RemoveGlyph, Q(Lang::Tr("빼기")), [this, i] { SaveBookmarks(FolderBookmarks::Remove(Bookmarks(), i)); });
    }
  }
  const auto recent = RecentFolders(panel_.SavedHost().Id);
  // A single remembered folder is normally the one on screen, which would leave the section empty.
  if (recent.size() > 1) {
    menu->addSeparator();
    menu->addAction(Q(Lang::Tr("최근 폴더")))->setEnabled(false);
    size_t shown = 0;
    for (const auto& f : recent) {
      // The shown folder is skipped before it is counted. With 12 remembered folders including
      // this one, 11 are left and the first 8 are listed.
      if (f == folder) continue;
      if (shown++ >= RecentMenuLimit) break;
      MenuEntry(menu, FolderGlyph, Q(f), [this, f] { panel_.Navigate(f); });
    }
  }
  return menu;
}

// Looks up with find, so asking about an unknown host does not add an empty entry to the map.
std::vector<std::string> FolderPlaces::RecentFolders(const std::string& hostId) {
  auto it = Recent().find(hostId);
  return it == Recent().end() ? std::vector<std::string>{} : it->second;
}

// Moves the folder to the front without a duplicate: with /a, /b, /c stored, visiting /c gives /c,
// /a, /b. A 13th folder pushes out the one visited longest ago.
void FolderPlaces::RememberFolder(const std::string& folder) {
  auto& list = Recent()[panel_.SavedHost().Id];
  list.erase(std::remove(list.begin(), list.end(), folder), list.end());
  list.insert(list.begin(), folder);
  if (list.size() > RecentLimit) list.resize(RecentLimit);
}

}  // namespace Pylonar::Sftp
