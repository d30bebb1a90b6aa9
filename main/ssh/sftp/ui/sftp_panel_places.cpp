#include "main/ssh/sftp/ui/sftp_panel.h"

// The SFTP panel's places: following the shell's folder, bookmarks, recent folders and the
// menu of a row.

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/ssh/text_pattern.h"
#include "main/text/shell_quote.h"
#include "main/kit/flow_layout.h"
#include "main/kit/generic.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;
using Ssh::FolderBookmarks;
using UI::Ui;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");   // 📁
const QString HomeGlyph = QString::fromUtf8("\xE2\x8C\x82");     // 🏠
const QString StarOff = QString::fromUtf8("\xE2\x98\x86");           // ☆
const QString StarOn = QString::fromUtf8("\xE2\x98\x85");            // ★
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");     // 📄
const UI::Tone StarTone = UI::Tone::Fixed(0xFFF5B942u);

QAction* MenuEntry(QMenu* menu, const QString& glyph, const QString& text, std::function<void()> action) {
  QAction* a = menu->addAction(glyph + "  " + text);
  a->setFont(Ui::FontOf(12.5));
  QObject::connect(a, &QAction::triggered, menu, [action] {
    if (action) action();
  });
  return a;
}

std::string TrimSlash(std::string p) {
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::map<std::string, std::vector<std::string>>& Recent() {
  static std::map<std::string, std::vector<std::string>> recent;
  return recent;
}

}  // namespace

// ---- Following the shell ----

void SftpPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!side_) return;
  followTimer_.Start(FollowTickMs, FollowTickMs, [this] { FollowTick(); });
  if (following_) FollowNow(true);
}

void SftpPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  followTimer_.Stop();
}

void SftpPanel::PaintFollow() {
  if (!followButton_) return;
  const QColor fg = (following_ ? Ui::AccentTone : Ui::MutedTone).Color();
  const QColor bg = following_ ? Ui::AccentTone.WithAlpha(45).Color() : QColor(Qt::transparent);
  followButton_->setStyleSheet(QString("QToolButton { color: %1; background: %2; border-radius: 6px; }")
                                   .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
  followButton_->setProperty("active", following_);
}

void SftpPanel::ToggleFollow() {
  following_ = !following_;
  PaintFollow();
  if (following_) FollowNow(true);
}

void SftpPanel::FollowTick() {
  if (following_ && isVisible()) FollowNow(false);
}

void SftpPanel::FollowNow(bool force) {
  if (!side_ || followBusy_) return;
  followBusy_ = true;
  auto core = core_;
  IFileHost* host = host_;
  Spawn([this, core, host, force] {
    std::string home;
    try {
      std::lock_guard<std::mutex> l(core->lock);
      EnsureClient(*core);
      home = core->home;
    } catch (...) {
    }
    std::optional<std::string> answer;
    bool threw = false;
    try {
      answer = host->ShellFolder();
    } catch (...) {
      threw = true;
    }
    Post([force, answer, threw, home](SftpPanel& p) {
      if (p.home_.empty()) p.home_ = home;
      if (force)
        App::Log("sftp follow: shell " + answer.value_or("(none)") + ", panel " +
                 (p.folder_.empty() ? std::string("(none)") : p.folder_));
      if (!threw && answer && (force || answer != p.lastShellFolder_)) {
        p.lastShellFolder_ = answer;
        std::string target = p.ExpandHome(*answer);
        if (target != p.folder_) p.Navigate(target);
      }
      p.followBusy_ = false;
    });
  });
}

void SftpPanel::FollowFirst() {
  FollowNow(true);
  if (folder_.empty() && core_->loads.load() == 0) Navigate("");
}

std::string SftpPanel::ExpandHome(const std::string& path) const {
  if (path == HomeMarker) return home_;
  if (path.rfind(std::string(HomeMarker) + "/", 0) == 0 && !home_.empty()) {
    std::string h = home_;
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + path.substr(1);
  }
  return path;
}

// ---- Bookmarks and recent folders ----

std::vector<FolderBookmarks::Place> SftpPanel::Bookmarks() const {
  Hosts::Host h = SavedHost();
  if (auto* vault = Base::Platform::Vault())
    if (auto found = vault->Find(h.Id)) h = *found;
  return FolderBookmarks::For(h, Base::Prefs::GetString(BookmarksKey, ""));
}

void SftpPanel::SaveBookmarks(const std::vector<FolderBookmarks::Place>& list) {
  const Hosts::Host h = SavedHost();
  std::optional<Hosts::Host> found;
  auto* vault = Base::Platform::Vault();
  if (vault && !h.Id.empty()) found = vault->Find(h.Id);
  if (found) {
    Hosts::Host copy = found->Clone();
    FolderBookmarks::Store(copy, list);
    vault->Put(copy);
  } else {
    Base::Prefs::SetString(BookmarksKey, FolderBookmarks::StoreIn(Base::Prefs::GetString(BookmarksKey, ""), h.Id, list));
  }
  RenderBookmarks();
}

int SftpPanel::BookmarkIndex(const std::vector<FolderBookmarks::Place>& list, const std::string& folder) const {
  if (folder.empty()) return -1;
  const std::string want = TrimSlash(folder);
  for (size_t i = 0; i < list.size(); ++i)
    if (TrimSlash(ExpandHome(list[i].Path)) == want) return int(i);
  return -1;
}

QString SftpPanel::BookmarkLabel(const FolderBookmarks::Place& place) {
  const auto& n = FolderBookmarks::DefaultNames();
  if (place.Name == n[0]) return Q(Lang::Tr("홈"));
  if (place.Name == n[1]) return Q(Lang::Tr("루트"));
  if (place.Name == n[2]) return Q(Lang::Tr("임시 폴더"));
  if (place.Name == n[3]) return Q(Lang::Tr("로그"));
  if (place.Name == n[4]) return Q(Lang::Tr("설정 폴더"));
  return Q(place.Name);
}

QString SftpPanel::ShownPath(const std::string& path) const {
  if (path == HomeMarker && !home_.empty()) return Q(home_);
  return Q(path);
}

void SftpPanel::RenderBookmarks() {
  const auto list = Bookmarks();
  const int current = BookmarkIndex(list, folder_);
  star_->setText(current < 0 ? StarOff : StarOn);
  star_->setToolTip(current < 0 ? Q(Lang::Tr("이 폴더를 북마크에 추가")) : Q(Lang::Tr("이 폴더를 북마크에서 빼기")));
  {
    QPalette pal = star_->palette();
    pal.setColor(QPalette::ButtonText, current < 0 ? Ui::TextTone.Color() : StarTone.Color());
    star_->setPalette(pal);
    star_->setStyleSheet(current < 0 ? QString() : QString("QToolButton { color: %1; }").arg(StarTone.Color().name()));
  }
  star_->setEnabled(!folder_.empty());
  auto* layout = static_cast<UI::FlowLayout*>(bookmarkBar_->layout());
  while (layout->count() > 1) {
    QLayoutItem* item = layout->takeAt(1);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& place = list[i];
    const bool home = place.Path == HomeMarker;
    const std::string path = place.Path;
    auto* chip = FilePane::Chip(home ? HomeGlyph : FolderGlyph, BookmarkLabel(place), ShownPath(path), int(i) == current,
                                0, [this, path] { Navigate(ExpandHome(path)); }, BookmarkItemMenu(i, nullptr));
    layout->addWidget(chip);
  }
  bookmarkBar_->setVisible(connected_);
}

QMenu* SftpPanel::BookmarkItemMenu(size_t index, QWidget* parent) {
  auto* menu = new QMenu(parent);
  MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("이름 바꾸기")), [this, index] { RenameBookmark(index); });
  MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x95"), Q(Lang::Tr("빼기")), [this, index] {
    SaveBookmarks(FolderBookmarks::Remove(Bookmarks(), index));
  });
  return menu;
}

void SftpPanel::RenameBookmark(size_t index) {
  const auto list = Bookmarks();
  if (index >= list.size()) return;
  auto answer = UI::Dialogs::Prompt(window(), Q(Lang::Tr("북마크 이름 바꾸기")), Q(list[index].Path),
                                    BookmarkLabel(list[index]), Q(Lang::Tr("바꾸기")));
  if (!answer || answer->trimmed().isEmpty()) return;
  SaveBookmarks(FolderBookmarks::Rename(Bookmarks(), index, answer->trimmed().toStdString()));
}

void SftpPanel::ToggleBookmark() {
  if (folder_.empty()) return;
  const auto list = Bookmarks();
  const int index = BookmarkIndex(list, folder_);
  if (index < 0) {
    SaveBookmarks(FolderBookmarks::Add(list, folder_, nullptr));
    ShowStatus(Q(Lang::TrFormat("북마크에 추가했습니다: {0}", folder_)));
  } else {
    SaveBookmarks(FolderBookmarks::Remove(list, size_t(index)));
    ShowStatus(Q(Lang::TrFormat("북마크에서 뺐습니다: {0}", folder_)));
  }
}

void SftpPanel::AddBookmark() {
  if (folder_.empty()) return;
  auto answer = UI::Dialogs::Prompt(window(), Q(Lang::Tr("북마크 추가")), Q(folder_), Q(FolderBookmarks::DefaultName(folder_)),
                                    Q(Lang::Tr("추가")));
  if (!answer) return;
  const std::string name = answer->toStdString();
  SaveBookmarks(FolderBookmarks::Add(Bookmarks(), folder_, &name));
  ShowStatus(Q(Lang::TrFormat("북마크에 추가했습니다: {0}", folder_)));
}

QMenu* SftpPanel::BookmarksMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto list = Bookmarks();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string path = list[i].Path;
    MenuEntry(menu, path == HomeMarker ? HomeGlyph : FolderGlyph,
              BookmarkLabel(list[i]) + "  —  " + ShownPath(path) + "", [this, path] { Navigate(ExpandHome(path)); });
  }
  if (!list.empty()) menu->addSeparator();
  MenuEntry(menu, StarOff, Q(Lang::Tr("지금 폴더를 북마크에 추가…")), [this] { AddBookmark(); })->setEnabled(!folder_.empty());
  if (!list.empty()) {
    QMenu* manage = menu->addMenu(Q(Lang::Tr("북마크 관리")));
    for (size_t i = 0; i < list.size(); ++i) {
      QMenu* one = manage->addMenu(BookmarkLabel(list[i]));
      MenuEntry(one, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("이름 바꾸기")), [this, i] { RenameBookmark(i); });
      MenuEntry(one, QString::fromUtf8("\xE2\x9C\x95"), Q(Lang::Tr("빼기")),
                [this, i] { SaveBookmarks(FolderBookmarks::Remove(Bookmarks(), i)); });
    }
  }
  const auto recent = RecentFolders(SavedHost().Id);
  if (recent.size() > 1) {
    menu->addSeparator();
    menu->addAction(Q(Lang::Tr("최근 폴더")))->setEnabled(false);
    size_t shown = 0;
    for (const auto& f : recent) {
      if (f == folder_) continue;
      if (shown++ >= RecentMenuLimit) break;
      MenuEntry(menu, FolderGlyph, Q(f), [this, f] { Navigate(f); });
    }
  }
  return menu;
}

std::vector<std::string> SftpPanel::RecentFolders(const std::string& hostId) {
  auto it = Recent().find(hostId);
  return it == Recent().end() ? std::vector<std::string>{} : it->second;
}

void SftpPanel::RememberFolder(const std::string& folder) {
  auto& list = Recent()[SavedHost().Id];
  list.erase(std::remove(list.begin(), list.end(), folder), list.end());
  list.insert(list.begin(), folder);
  if (list.size() > RecentLimit) list.resize(RecentLimit);
}

QMenu* SftpPanel::RowMenu(const Entry& entry) {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool folder = entry.Attrs.IsDirectory();
  std::vector<Entry> affected{entry};
  if (selection_.Has(entry.FullName) && selection_.Count() > 1) affected = SelectedFiles();
  const std::string path = entry.FullName;
  if (folder) MenuEntry(menu, FolderGlyph, Q(Lang::Tr("열기")), [this, path] { Navigate(path); });
  if (!folder && ops_.OpenInEditor) MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("편집")), [this, entry] { ops_.OpenInEditor(entry); });
  if (!folder && ops_.TailView) MenuEntry(menu, FileGlyph, Q(Lang::Tr("끝부분 보기")), [this, entry] { ops_.TailView(entry); });
  if (!folder && ops_.OpenWithSystem)
    MenuEntry(menu, FileGlyph, Q(Lang::Tr("기본 프로그램으로 열기")), [this, entry] { ops_.OpenWithSystem(entry); });
  const QString downloadText = Q(Lang::Tr("내려받기"));
  const QString downloadGlyph = QString::fromUtf8("\xE2\xAC\x87");
  if (LocalFolder && ops_.DownloadToLocal) MenuEntry(menu, downloadGlyph, downloadText, [this, affected] { ops_.DownloadToLocal(affected); });
  else if (!LocalFolder && !folder && ops_.Download) MenuEntry(menu, downloadGlyph, downloadText, [this, entry] { ops_.Download(entry); });
  if (side_ && ops_.QuotePath) {
    menu->addSeparator();
    MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에 경로 붙여넣기")), [this, path] {
      if (auto quoted = ops_.QuotePath(path)) {
        host_->SendText(*quoted);
        side_->FocusTerminal();
      }
    });
    if (folder && ops_.SendLine)
      MenuEntry(menu, FolderGlyph, Q(Lang::Tr("터미널에서 이 폴더로 이동")), [this, path] {
        if (auto quoted = ops_.QuotePath(path)) ops_.SendLine(ChangeFolderPrefix + *quoted);
      });
    if (!folder && !host_->IsWindows() && ops_.SendLine) {
      MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에서 끝부분 따라 보기")),
                [this, path] { ops_.SendLine(std::string(TailCommandPrefix) + Text::TermQuote::Posix(path)); });
      MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에서 읽기")),
                [this, path] { ops_.SendLine(std::string(PagerCommandPrefix) + Text::TermQuote::Posix(path)); });
    }
  }
  menu->addSeparator();
  MenuEntry(menu, QString::fromUtf8("\xE2\x9D\x90"), Q(Lang::Tr("이름 복사")),
            [name = entry.Name] { QApplication::clipboard()->setText(Q(name)); });
  MenuEntry(menu, QString::fromUtf8("\xE2\x9D\x90"), Q(Lang::Tr("전체 경로 복사")),
            [path] { QApplication::clipboard()->setText(Q(path)); });
  if (ops_.Rename) MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("이름 바꾸기")), [this, entry] { ops_.Rename(entry); });
  if (ops_.ShowProperties)
    MenuEntry(menu, QString::fromUtf8("\xE2\x96\xA4"), Q(Lang::Tr("속성")), [this, entry] { ops_.ShowProperties(entry); });
  if (ops_.Delete) {
    menu->addSeparator();
    MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x95"), Q(Lang::Tr("삭제")), [this, affected] { ops_.Delete(affected); });
  }
  return menu;
}

}  // namespace Pylonar::Sftp
