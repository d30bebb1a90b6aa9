/*
 * Connects the panel to the shell beside it and builds the actions offered for one remote entry.
 * Showing and hiding the panel drive the follower, whose question runs on a worker: it learns the
 * home folder through the shared client, asks the host, then posts the reply to the UI thread.
 * That reply stores the home folder first, because expanding a path that starts with the home
 * marker depends on it. The row menu only collects callbacks; an operation runs when its entry is
 * chosen, on data copied while the menu was built.
 */
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/folder_places.h"
#include "main/ssh/sftp/ui/shell_follow.h"

// The SFTP panel's question to the shell for its folder (which ShellFollow follows) and the
// menu of a row (its bookmarks and recent folders are FolderPlaces).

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
using UI::Ui;

namespace {

using UI::Q;

const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");   // 📁
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");     // 📄
// The shell commands the row menu types: into a folder, following a file, paging through one.
constexpr const char* ChangeFolderPrefix = "cd ";
constexpr const char* TailCommandPrefix = "tail -f ";
constexpr const char* PagerCommandPrefix = "less ";

}  // namespace

// ---- Following the shell ----

void SftpPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Null unless the panel stands over an SSH host, so other panels skip this.
  if (follow_) follow_->Shown();
}

void SftpPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (follow_) follow_->Hidden();
}

// The client comes first only to learn the home folder. A failed connection is swallowed and
// leaves `home` empty; the shell is asked all the same.
void SftpPanel::AskShellFolder(std::function<void(std::optional<std::string>, bool)> answer) {
  // The worker holds its own reference, so the lock and client stay alive while it runs. The host
  // is a plain pointer and must outlive the worker.
  auto core = core_;
  IFileHost* host = host_;
  Spawn([this, core, host, answer = std::move(answer)] {
    std::string home;
    try {
      // Held for this block only: waiting for the shell's answer below must not keep others from
      // the client.
      std::lock_guard<std::mutex> l(core->lock);
      EnsureClient(*core);
      home = core->home;
    } catch (...) {
    }
    std::optional<std::string> folder;
    bool threw = false;
    try {
      folder = host->ShellFolder();
    } catch (...) {
      // Keeps a failed question apart from a shell that names no folder; `folder` is empty in both
      // cases.
      threw = true;
    }
    Post([answer, folder, threw, home](SftpPanel& p) {
      // Set before `answer` runs, so the callback can expand "~/files" at once. A home already
      // known is kept.
      if (p.home_.empty()) p.home_ = home;
      answer(folder, threw);
    });
  });
}

// With home "/home/u", "~" gives "/home/u" and "~/files" gives "/home/u/files". "/etc" and
// "~bob/x" come back unchanged, as does "~/files" while the home is unknown; "~" alone then gives
// an empty string.
std::string SftpPanel::ExpandHome(const std::string& path) const {
  if (path == HomeMarker) return home_;
  if (path.rfind(std::string(HomeMarker) + "/", 0) == 0 && !home_.empty()) {
    // Trailing slashes go so that the join has just one: home "/" becomes empty and "~/etc" yields
    // "/etc", not "//etc".
    std::string h = home_;
    while (!h.empty() && h.back() == '/') h.pop_back();
    return h + path.substr(1);
  }
  return path;
}

// ---- The menu of a row ----

QMenu* SftpPanel::RowMenu(const Entry& entry) {
  auto* menu = new QMenu(this);
  // The menu frees itself once closed; one that is never shown stays with its parent, the panel,
  // unless the caller deletes it.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const bool folder = entry.Attrs.IsDirectory();
  // The whole selection is affected only when the clicked row belongs to it; a click outside it
  // acts on that row alone.
  std::vector<Entry> affected{entry};
  if (list_.Has(entry) && list_.Selection().Count() > 1) affected = SelectedFiles();
  const std::string path = entry.FullName;
  if (folder) FolderPlaces::MenuEntry(menu, FolderGlyph, Q(Lang::Tr("열기")), [this, path] { Navigate(path); });
  if (!folder && ops_.OpenInEditor) FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("편집")), [this, entry] { ops_.OpenInEditor(entry); });
  if (!folder && ops_.TailView) FolderPlaces::MenuEntry(menu, FileGlyph, Q(Lang::Tr("끝부분 보기")), [this, entry] { ops_.TailView(entry); });
  if (!folder && ops_.OpenWithSystem)
    FolderPlaces::MenuEntry(menu, FileGlyph, Q(Lang::Tr("기본 프로그램으로 열기")), [this, entry] { ops_.OpenWithSystem(entry); });
  const QString downloadText = Q(Lang::Tr("내려받기"));
  const QString downloadGlyph = QString::fromUtf8("\xE2\xAC\x87");
  // With a local folder set, downloads take all affected entries, folders included; otherwise just
  // the clicked file.
  if (LocalFolder && ops_.DownloadToLocal) FolderPlaces::MenuEntry(menu, downloadGlyph, downloadText, [this, affected] { ops_.DownloadToLocal(affected); });
  else if (!LocalFolder && !folder && ops_.Download) FolderPlaces::MenuEntry(menu, downloadGlyph, downloadText, [this, entry] { ops_.Download(entry); });
  if (side_ && ops_.QuotePath) {
    menu->addSeparator();
    FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에 경로 붙여넣기")), [this, path] {
      // Quoted when chosen; a path that cannot be quoted sends nothing.
      if (auto quoted = ops_.QuotePath(path)) {
        host_->SendText(*quoted);
        side_->FocusTerminal();
      }
    });
    if (folder && ops_.SendLine)
      FolderPlaces::MenuEntry(menu, FolderGlyph, Q(Lang::Tr("터미널에서 이 폴더로 이동")), [this, path] {
        if (auto quoted = ops_.QuotePath(path)) ops_.SendLine(ChangeFolderPrefix + *quoted);
      });
    // Both commands use POSIX quoting, hence no Windows hosts.
    if (!folder && !host_->IsWindows() && ops_.SendLine) {
      FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에서 끝부분 따라 보기")),
                [this, path] { ops_.SendLine(std::string(TailCommandPrefix) + Text::TermQuote::Posix(path)); });
      FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x8C\xA8"), Q(Lang::Tr("터미널에서 읽기")),
                [this, path] { ops_.SendLine(std::string(PagerCommandPrefix) + Text::TermQuote::Posix(path)); });
    }
  }
  menu->addSeparator();
  FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x9D\x90"), Q(Lang::Tr("이름 복사")),
            [name = entry.Name] { QApplication::clipboard()->setText(Q(name)); });
  FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x9D\x90"), Q(Lang::Tr("전체 경로 복사")),
            [path] { QApplication::clipboard()->setText(Q(path)); });
  if (ops_.Rename) FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x8E"), Q(Lang::Tr("이름 바꾸기")), [this, entry] { ops_.Rename(entry); });
  if (ops_.ShowProperties)
    FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x96\xA4"), Q(Lang::Tr("속성")), [this, entry] { ops_.ShowProperties(entry); });
  if (ops_.Delete) {
    menu->addSeparator();
    // Acts on all affected entries, unlike renaming and properties, which take the clicked one.
    FolderPlaces::MenuEntry(menu, QString::fromUtf8("\xE2\x9C\x95"), Q(Lang::Tr("삭제")), [this, affected] { ops_.Delete(affected); });
  }
  return menu;
}

}  // namespace Pylonar::Sftp
