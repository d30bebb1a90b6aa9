// The phone files window's actions on the phone's files (download, open, upload, new folder,
// rename, delete, the deep search, the pins, sending a received folder tree) and the keys,
// drops and sizes that lead to them.
#include "main/ui/phone/phone_files_window.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>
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
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/phone/files/phone_files_protocol.h"
#include "main/text/shell_quote.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/ui/phone/phone_files_job.h"
#include "main/ui/phone/phone_files_shared.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using Base::LangCount;
using Base::Prefs;

using namespace PhoneFilesShared;
using namespace PhoneFilesRows;

// Folders in the selection are skipped without a message; the hint appears only when no file
// remains. The worker gets copies of what it needs, so it reads no window member off the UI
// thread. Its result travels in the shared Job: the worker fills `saved`, and the done callback
// reads it on the UI thread after the work has ended. The other actions with a result use the same
// pattern.
void PhoneFilesWindow::Download() {
  std::vector<Row> files;
  for (const auto& r : SelectedRows())
    if (!r.IsDir) files.push_back(r);
  if (files.empty()) {
    jobs_->SetStatus(Tr("내려받을 파일을 고르세요."));
    return;
  }
  std::string target = Prefs::DownloadFolder().string();
  std::error_code ec;
  fs::create_directories(target, ec);
  auto& svc = services_;
  if (svc.pickFolder) {
    auto picked = svc.pickFolder(this, Tr("저장할 폴더"), target);
    // No value ends the download, while an empty string keeps the default folder chosen above.
    if (!picked) return;
    if (!picked->empty()) target = *picked;
  }
  int64_t total = 0;
  std::vector<Calls::Item> items;
  for (const auto& r : files) {
    total += r.Size;
    items.push_back({r.Path, r.Name, r.Size});
  }
  auto job = std::make_shared<Job>();
  auto calls = svc.calls;
  const auto phone = phone_;
  jobs_->Run(Tr("내려받는 중…"), [calls, phone, items, target, total, job, report = jobs_->Report()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    // `done` is set against the size of the whole batch, not of file `i`. The clamp keeps the name
    // lookup inside `items`, which cannot be empty after the check at the top.
    job->saved = calls->PhoneFilesDownload(phone, items, target, [report, items, total](int32_t i, int64_t done) {
      return report(done, total, items[size_t(std::clamp<int32_t>(i, 0, int32_t(items.size()) - 1))].Name);
    });
  }, false, [this, job, target](bool ok) {
    if (!ok || job->saved.empty()) return;
    const std::string first = fs::path(job->saved[0]).filename().string();
    // With three files saved and a.jpg first, the text names a.jpg and counts the 2 others; a
    // single file has its own wording without a count.
    jobs_->SetStatus(job->saved.size() == 1 ? Q(Lang::TrFormat("{0}을(를) 저장했습니다.", first))
                                     : Q(LangCount::Tr("{1} 외 {0}개 파일을 저장했습니다.", int64_t(job->saved.size() - 1), first)));
    jobs_->ShowDone(job->saved[0], target);
    side_->Render();
  });
}

// Downloads the one file into the folder kept for opened files, then hands the local copy to the
// program's opener. An empty folder name covers both a service that is not set and one that could
// not provide a folder.
void PhoneFilesWindow::OpenFile(const Row& row) {
  auto& svc = services_;
  const std::string folder = svc.openFolderForPhoneFiles ? svc.openFolderForPhoneFiles() : std::string();
  if (folder.empty()) {
    jobs_->SetStatus(Tr("휴대폰 파일을 열어 둘 폴더를 만들지 못했습니다."));
    return;
  }
  auto job = std::make_shared<Job>();
  auto calls = svc.calls;
  const auto phone = phone_;
  jobs_->Run(Tr("불러오는 중…"), [calls, phone, row, folder, job, report = jobs_->Report()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->saved = calls->PhoneFilesDownload(phone, {{row.Path, row.Name, row.Size}}, folder,
                                           [report, row](int32_t, int64_t done) { return report(done, row.Size, row.Name); });
  }, false, [this, job, row](bool ok) {
    if (!ok || job->saved.empty()) return;
    jobs_->SetStatus(Q(row.Name));
    // The checks that follow judge the local copy as well as the phone's name for it, so they have
    // to wait until the download has finished.
    const std::string saved = job->saved[0];
    // A file that can run programs (by its name, its execute bits or its first bytes, as the
    // file browser judges them) is shown in its folder unless the person asks to open it.
    if (Text::TermQuote::IsRiskyFile(saved) || FileIcon(row.Name, false).Glyph == QString::fromUtf8("\u2699") ||
        Lower(row.Name).ends_with(".desktop")) {
      if (!Dialogs::Ask(this, Tr("파일 열기"),
                        Q(Lang::TrFormat("{0}은(는) 프로그램을 실행할 수 있는 파일입니다. 그래도 열까요?", row.Name)),
                        Tr("열기"), true)) {
        // Declining leaves the downloaded copy where it is and only shows it to the person;
        // nothing is started.
        if (services_.showInFolder) services_.showInFolder(saved);
        return;
      }
    }
    if (!services_.openFile || !services_.openFile(saved)) App::Log("Phone files: a phone file could not be opened");
  });
}

void PhoneFilesWindow::PickUpload() {
  if (!places_.Current()) {
    jobs_->SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  auto& svc = services_;
  if (!svc.pickFiles) return;
  auto paths = svc.pickFiles(this, Tr("올릴 파일"));
  // Empty paths are dropped first, so a picker result made only of them counts as nothing picked
  // and no upload begins.
  paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
  if (!paths.empty()) Upload(paths);
}

// Needs at least one path, because the progress callback clamps its index into `localPaths`;
// PickUpload and dropEvent both check this before they call.
void PhoneFilesWindow::Upload(const std::vector<std::string>& localPaths) {
  if (!places_.Current()) {
    jobs_->SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  int64_t total = 0;
  for (const auto& p : localPaths) {
    std::error_code ec;
    // A file whose size cannot be read adds nothing to the total, since the value returned with an
    // error is not a size. Its path is still passed on, so only the progress figure is affected.
    auto n = fs::file_size(p, ec);
    if (!ec) total += int64_t(n);
  }
  auto job = std::make_shared<Job>();
  auto calls = services_.calls;
  const auto phone = phone_;
  // The target folder is fixed before the worker starts, so moving to another place in the window
  // does not redirect the upload.
  const std::string folder = *places_.Current();
  jobs_->Run(Tr("올리는 중…"), [calls, phone, folder, localPaths, total, job, report = jobs_->Report()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->saved = calls->PhoneFilesUpload(phone, folder, localPaths, [report, localPaths, total](int32_t i, int64_t done) {
      const size_t at = size_t(std::clamp<int32_t>(i, 0, int32_t(localPaths.size()) - 1));
      return report(done, total, fs::path(localPaths[at]).filename().string());
    });
  }, false, [this, job](bool ok) {
    if (!ok) return;
    const size_t n = job->saved.size();
    // The count is handed to Load as a callback instead of being shown at once, because a quiet
    // run starts by clearing the status line and would wipe it.
    Load([this, n] { jobs_->SetStatus(Q(LangCount::Tr("파일 {0}개를 올렸습니다.", int64_t(n)))); });
  });
}

void PhoneFilesWindow::NewFolder() {
  if (!places_.Current()) {
    jobs_->SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  auto name = Dialogs::Prompt(this, Tr("새 폴더"), Tr("폴더 이름"), {}, Tr("만들기"));
  // A cancelled prompt and a name of nothing but spaces both end here, before the phone is
  // contacted.
  if (!name || name->trimmed().isEmpty()) return;
  auto calls = services_.calls;
  const auto phone = phone_;
  const std::string parent = *places_.Current(), leaf = S(name->trimmed());
  jobs_->Run(Tr("만드는 중…"), [calls, phone, parent, leaf] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::MakeDir(ch, parent, leaf); });
  }, false, [this](bool ok) {
    // The list is read again only after success; after a failure the error text that Run put in
    // the status line stays visible.
    if (ok) Load();
  });
}

void PhoneFilesWindow::Rename() {
  auto rows = SelectedRows();
  if (rows.size() != 1 || !places_.Current()) {
    jobs_->SetStatus(Tr("이름을 바꿀 항목을 하나 고르세요."));
    return;
  }
  const Row row = rows[0];
  auto name = Dialogs::Prompt(this, Tr("이름 바꾸기"), Tr("새 이름"), Q(row.Name), Tr("바꾸기"));
  if (!name) return;
  const std::string leaf = S(name->trimmed());
  // An empty or unchanged name is not sent. The comparison uses the trimmed text, so adding spaces
  // around the old name changes nothing either.
  if (leaf.empty() || leaf == row.Name) return;
  auto calls = services_.calls;
  const auto phone = phone_;
  jobs_->Run(Tr("이름을 바꾸는 중…"), [calls, phone, row, leaf] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    // The phone gets the full old path but only the new leaf name, so the item is addressed by its
    // path and not by its position in the list.
    calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Rename(ch, row.Path, leaf); });
  }, false, [this](bool ok) {
    if (ok) Load();
  });
}

void PhoneFilesWindow::Delete() {
  auto rows = SelectedRows();
  if (rows.empty() || !places_.Current()) {
    jobs_->SetStatus(Tr("지울 항목을 고르세요."));
    return;
  }
  const QString message = rows.size() == 1 ? Q(Lang::TrFormat("휴대폰에서 {0}을(를) 지울까요?", rows[0].Name))
                                           : Q(LangCount::Tr("휴대폰에서 항목 {0}개를 지울까요?", int64_t(rows.size())));
  if (!Dialogs::Ask(this, Tr("삭제"), message, Tr("삭제"), true)) return;
  // Only the paths go to the worker. They come from the rows named or counted in the question, so
  // a selection that changes meanwhile has no effect on what is deleted.
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.Path);
  auto job = std::make_shared<Job>();
  auto calls = services_.calls;
  const auto phone = phone_;
  jobs_->Run(Tr("지우는 중…"), [calls, phone, paths, job] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->count = calls->PhoneFilesCall<int32_t>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Delete(ch, paths); });
  }, false, [this, job](bool ok) {
    if (!ok) return;
    // The number shown is the one the phone call returned, not the number of selected rows, so the
    // message follows the reported result.
    const int32_t n = job->count;
    Load([this, n] { jobs_->SetStatus(Q(LangCount::Tr("항목 {0}개를 지웠습니다.", int64_t(n)))); });
  });
}

void PhoneFilesWindow::SearchDeep() {
  const std::string text = S(search_->text().trimmed());
  if (!places_.Current() || text.empty()) return;
  // Earlier hits are cleared before the new search starts, so a failed search does not leave the
  // results of an older text stored.
  places_.SetDeep({});
  auto job = std::make_shared<Job>();
  auto calls = services_.calls;
  const auto phone = phone_;
  const std::string folder = *places_.Current();
  const int64_t started = Sys::TickMs();
  jobs_->Run(Tr("찾는 중…"), [calls, phone, folder, text, job] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->found = calls->PhoneFilesCall<Client::Found>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Search(ch, folder, text); });
  }, false, [this, job, folder, started](bool ok) {
    if (!ok) {
      // Run has already put the error text in the status line when this callback is called. The
      // general message about an outdated app is recognised by that text and replaced with one
      // that speaks of searching subfolders, so both places must use the same language key.
      if (jobs_->StatusText() == Q(Lang::Tr("휴대폰 앱이 오래되었습니다. 앱을 업데이트해 주세요.")))
        jobs_->SetStatus(Tr("하위 폴더까지 찾으려면 휴대폰 앱을 업데이트해 주세요."));
      return;
    }
    App::Log("Phone files: searched in " + std::to_string(Sys::TickMs() - started) + " ms, " +
             std::to_string(job->found.Hits.size()) + " hits" + (job->found.Truncated ? " (truncated)" : ""));
    // The person may have moved to another place while the search ran; hits for a folder that is
    // no longer shown are dropped.
    if (places_.Current() != folder) return;
    places_.SetDeep(job->found);
    Render();
    // The count is given only for a complete result with rows to show, so a truncated list is not
    // presented as the full number of hits.
    if (!places_.Deep()->Truncated && !rows_.empty())
      jobs_->SetStatus(Q(LangCount::Tr("{0}개를 찾았습니다.", int64_t(job->found.Hits.size()))));
  });
}

void PhoneFilesWindow::TogglePin(const std::string& path) {
  places_.TogglePin(path);
  Render();
}

// Rebuilds a local folder tree below the shown phone folder. Files are grouped by their folder
// relative to the base, then the worker creates each group's folder and uploads the group in one
// call. Without an open phone folder, or while other work runs, the call does nothing.
void PhoneFilesWindow::UploadReceivedFolder(const std::string& localFolder) {
  if (!places_.Current() || jobs_->Busy()) return;
  const fs::path base(localFolder);
  std::map<std::string, std::vector<std::string>> groups;
  std::map<std::string, int64_t> groupBytes;
  int64_t total = 0;
  for (const auto& f : ReceivedFiles::FilesBelow(base, SIZE_MAX)) {
    // For the base /r/Trip, the file /r/Trip/day1/a.jpg gets the key "day1". A file directly in
    // the base yields ".", which becomes the empty key that stands for the base folder itself.
    std::string rel = f.parent_path().lexically_relative(base).string();
    if (rel == ".") rel.clear();
    std::error_code ec;
    const int64_t size = int64_t(fs::file_size(f, ec));
    groups[rel].push_back(f.string());
    // An unreadable size counts as zero in both sums, which keeps the group sums equal to the
    // total; the file itself stays in its group.
    groupBytes[rel] += ec ? 0 : size;
    total += ec ? 0 : size;
  }
  auto calls = services_.calls;
  const auto phone = phone_;
  const std::string shownFolder = *places_.Current();
  const std::string baseName = base.filename().string();
  auto uploaded = std::make_shared<size_t>(0);
  jobs_->Run(Tr("올리는 중…"), [=, report = jobs_->Report()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    std::map<std::string, std::string> made;
    // Returns the phone path for a relative folder, creating missing parents first. For "day1/x"
    // it recurses to "day1" and then to the empty key, which is created under the shown folder
    // with the base's name. Folders that hold no files of their own are therefore made too when a
    // deeper one needs them.
    std::function<std::string(const std::string&)> make = [&](const std::string& rel) -> std::string {
      if (auto it = made.find(rel); it != made.end()) return it->second;
      std::string parent, leaf;
      if (rel.empty()) {
        parent = shownFolder;
        leaf = baseName;
      } else {
        const fs::path r(rel);
        const std::string up = r.parent_path().string();
        parent = make(up);
        leaf = r.filename().string();
      }
      std::string path;
      try {
        path = calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::MakeDir(ch, parent, leaf); });
      } catch (const Client::Failed& f) {
        // A folder that already exists is not a failure: `path` stays empty and is joined from
        // parent and leaf below, so the files go into the existing folder. Any other failure ends
        // the whole upload.
        if (f.Code != Link::FilesMsg::Exists) throw;
      }
      if (path.empty()) path = Client::Join(parent, leaf);
      // Remembering the path means each folder is requested once per run, even when several groups
      // share a parent.
      made[rel] = path;
      return path;
    };
    int64_t before = 0;
    for (const auto& group : groups) {
      const auto& rel = group.first;
      const auto& files = group.second;
      const std::string folder = make(rel);
      auto names = calls->PhoneFilesUpload(phone, folder, files, [&, files](int32_t i, int64_t done) {
        const size_t at = size_t(std::clamp<int32_t>(i, 0, int32_t(files.size()) - 1));
        // Each upload call counts from zero, so the bytes of finished groups are added. After a
        // group of 3000 bytes, 1000 bytes of a 5000 byte group are reported as 4000 of 8000.
        return report(before + done, total, fs::path(files[at]).filename().string());
      });
      *uploaded += names.size();
      // The lambda's copies are const, so the lookup needs at(); operator[] would not compile
      // here.
      before += groupBytes.at(rel);
    }
  }, false, [this, uploaded](bool ok) {
    if (!ok) return;
    const size_t n = *uploaded;
    Load([this, n] { jobs_->SetStatus(Q(LangCount::Tr("파일 {0}개를 올렸습니다.", int64_t(n)))); });
  });
}

// ---- keys, drops, size ----

bool PhoneFilesWindow::eventFilter(QObject* watched, QEvent* e) {
  // Keys at window level, ahead of the focused control (this filter sits on the application).
  if (e->type() == QEvent::KeyPress && isActiveWindow()) {
    QWidget* focus = QApplication::focusWidget();
    // An application filter sees the same key press for several objects on its way. Accepting it
    // only for the focused widget, or for the window itself when nothing has focus, makes one
    // press act once. Focus in another window, such as a dialog, does not count.
    const bool mine = focus ? (watched == focus && (focus == this || isAncestorOf(focus))) : watched == this;
    if (mine) {
      auto* k = static_cast<QKeyEvent*>(e);
      switch (k->key()) {
        case Qt::Key_Escape: close(); return true;
        case Qt::Key_Backspace:
          // In the search field Backspace and Delete must reach the text; without this, editing
          // would leave the folder or ask to delete files.
          if (focus == search_) return false;
          // The key is consumed even while work is running, so it has no other effect then.
          if (!jobs_->Busy()) GoUp();
          return true;
        case Qt::Key_F5:
          if (!jobs_->Busy()) Load();
          return true;
        case Qt::Key_Delete:
          if (focus == search_) return false;
          if (!jobs_->Busy()) Delete();
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (focus == search_) {
            if (!jobs_->Busy()) SearchDeep();
            return true;
          }
          if (focus == list_) {
            auto rows = SelectedRows();
            if (auto* item = list_->currentItem(); item && rows.empty()) {
              // With nothing selected, Enter falls back to the current item. A negative number
              // marks an item without an entry in `rows_` and must not be used as an index.
              const int i = item->data(Qt::UserRole).toInt();
              if (i >= 0) rows.push_back(rows_[size_t(i)]);
            }
            if (!rows.empty()) OpenRow(rows[0]);
            return true;
          }
          // Enter on other controls goes on to the usual handling, so a focused button still
          // receives it.
          break;
        default: break;
      }
    }
  }
  if (e->type() == QEvent::MouseButtonRelease && watched->property("crumbPath").isValid() && watched->isWidgetType() &&
      isAncestorOf(static_cast<QWidget*>(watched))) {
    if (!jobs_->Busy()) Navigate(S(watched->property("crumbPath").toString()));
    return true;
  }
  if (watched == card_ && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
    // A drag enter event derives from the drag move event, so one cast serves both types.
    auto* d = static_cast<QDragMoveEvent*>(e);
    const auto* mime = d->mimeData();
    if (places_.Current() && (mime->hasUrls() || mime->hasFormat(ReceivedFiles::ReceivedPathsFormat))) {
      d->setDropAction(Qt::CopyAction);
      d->accept();
    } else {
      d->ignore();
    }
    return true;
  }
  if (watched == card_ && e->type() == QEvent::Drop) {
    dropEvent(static_cast<QDropEvent*>(e));
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// Refuses drags over the window itself; only the card accepts them, through eventFilter.
void PhoneFilesWindow::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }

void PhoneFilesWindow::dropEvent(QDropEvent* e) {
  const auto* mime = e->mimeData();
  if (!places_.Current()) return;
  std::vector<std::string> paths;
  // The program's own format, one path per line, takes precedence over URLs when a drag carries
  // both. Of the URLs only local files are used.
  if (mime->hasFormat(ReceivedFiles::ReceivedPathsFormat)) {
    for (const auto& line : QString::fromUtf8(mime->data(ReceivedFiles::ReceivedPathsFormat)).split('\n', Qt::SkipEmptyParts))
      paths.push_back(S(line));
  } else {
    for (const auto& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
  }
  // Reporting a copy tells the drag source that its files were not moved, so it has no reason to
  // remove them.
  e->setDropAction(Qt::CopyAction);
  e->accept();
  if (!paths.empty() && !jobs_->Busy()) Upload(paths);
}

void PhoneFilesWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  side_->Layout(width());
}

}  // namespace Pylonar::UI
