// The phone files window's actions on the phone's files (download, open, upload, new folder,
// rename, delete, the deep search, the pins) and the keys, drops and sizes that lead to them.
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

void PhoneFilesWindow::ShowDone(const std::string& saved, const std::string& folder) {
  auto* l = static_cast<QHBoxLayout*>(done_->layout());
  while (l->count() > 1) {
    auto* it = l->takeAt(1);
    if (auto* w = it->widget()) w->deleteLater();
    delete it;
  }
  std::error_code ec;
  const bool exists = fs::exists(saved, ec);
  if (exists) {
    auto* open = Ui::Button(Tr("열기"), false);
    connect(open, &QPushButton::clicked, this, [this, saved] {
      auto& s = services_;
      if (!s.openFile || !s.openFile(saved)) App::Log("Phone files: a saved file could not be opened");
    });
    l->addWidget(open);
  }
  auto* show = Ui::Button(Tr("폴더에서 보기"), false);
  connect(show, &QPushButton::clicked, this, [this, saved, folder] {
    auto& s = services_;
    std::error_code e;
    if (fs::exists(saved, e)) {
      if (s.showInFolder) s.showInFolder(saved);
    } else if (s.openFolder) {
      s.openFolder(folder);
    }
  });
  l->addWidget(show);
  done_->show();
}

void PhoneFilesWindow::Download() {
  std::vector<Row> files;
  for (const auto& r : SelectedRows())
    if (!r.IsDir) files.push_back(r);
  if (files.empty()) {
    SetStatus(Tr("내려받을 파일을 고르세요."));
    return;
  }
  std::string target = Prefs::DownloadFolder().string();
  std::error_code ec;
  fs::create_directories(target, ec);
  auto& svc = services_;
  if (svc.pickFolder) {
    auto picked = svc.pickFolder(this, Tr("저장할 폴더"), target);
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
  auto* calls = svc.calls;
  const auto phone = phone_;
  Run(Tr("내려받는 중…"), [calls, phone, items, target, total, job, report = Reporter()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->saved = calls->PhoneFilesDownload(phone, items, target, [report, items, total](int32_t i, int64_t done) {
      return report(done, total, items[size_t(std::clamp<int32_t>(i, 0, int32_t(items.size()) - 1))].Name);
    });
  }, false, [this, job, target](bool ok) {
    if (!ok || job->saved.empty()) return;
    const std::string first = fs::path(job->saved[0]).filename().string();
    SetStatus(job->saved.size() == 1 ? Q(Lang::TrFormat("{0}을(를) 저장했습니다.", first))
                                     : Q(LangCount::Tr("{1} 외 {0}개 파일을 저장했습니다.", int64_t(job->saved.size() - 1), first)));
    ShowDone(job->saved[0], target);
    RenderSide();
  });
}

void PhoneFilesWindow::OpenFile(const Row& row) {
  auto& svc = services_;
  const std::string folder = svc.openFolderForPhoneFiles ? svc.openFolderForPhoneFiles() : std::string();
  if (folder.empty()) {
    SetStatus(Tr("휴대폰 파일을 열어 둘 폴더를 만들지 못했습니다."));
    return;
  }
  auto job = std::make_shared<Job>();
  auto* calls = svc.calls;
  const auto phone = phone_;
  Run(Tr("불러오는 중…"), [calls, phone, row, folder, job, report = Reporter()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->saved = calls->PhoneFilesDownload(phone, {{row.Path, row.Name, row.Size}}, folder,
                                           [report, row](int32_t, int64_t done) { return report(done, row.Size, row.Name); });
  }, false, [this, job, row](bool ok) {
    if (!ok || job->saved.empty()) return;
    SetStatus(Q(row.Name));
    const std::string saved = job->saved[0];
    // A file that can run programs (by its name, its execute bits or its first bytes, as the
    // file browser judges them) is shown in its folder unless the person asks to open it.
    if (Text::TermQuote::IsRiskyFile(saved) || FileIcon(row.Name, false).Glyph == QString::fromUtf8("\u2699") ||
        Lower(row.Name).ends_with(".desktop")) {
      if (!Dialogs::Ask(this, Tr("파일 열기"),
                        Q(Lang::TrFormat("{0}은(는) 프로그램을 실행할 수 있는 파일입니다. 그래도 열까요?", row.Name)),
                        Tr("열기"), true)) {
        if (services_.showInFolder) services_.showInFolder(saved);
        return;
      }
    }
    if (!services_.openFile || !services_.openFile(saved)) App::Log("Phone files: a phone file could not be opened");
  });
}

void PhoneFilesWindow::PickUpload() {
  if (!current_) {
    SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  auto& svc = services_;
  if (!svc.pickFiles) return;
  auto paths = svc.pickFiles(this, Tr("올릴 파일"));
  paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
  if (!paths.empty()) Upload(paths);
}

void PhoneFilesWindow::Upload(const std::vector<std::string>& localPaths) {
  if (!current_) {
    SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  int64_t total = 0;
  for (const auto& p : localPaths) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    if (!ec) total += int64_t(n);
  }
  auto job = std::make_shared<Job>();
  auto* calls = services_.calls;
  const auto phone = phone_;
  const std::string folder = *current_;
  Run(Tr("올리는 중…"), [calls, phone, folder, localPaths, total, job, report = Reporter()] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->saved = calls->PhoneFilesUpload(phone, folder, localPaths, [report, localPaths, total](int32_t i, int64_t done) {
      const size_t at = size_t(std::clamp<int32_t>(i, 0, int32_t(localPaths.size()) - 1));
      return report(done, total, fs::path(localPaths[at]).filename().string());
    });
  }, false, [this, job](bool ok) {
    if (!ok) return;
    const size_t n = job->saved.size();
    Load([this, n] { SetStatus(Q(LangCount::Tr("파일 {0}개를 올렸습니다.", int64_t(n)))); });
  });
}

void PhoneFilesWindow::NewFolder() {
  if (!current_) {
    SetStatus(Tr("먼저 휴대폰의 폴더를 여세요."));
    return;
  }
  auto name = Dialogs::Prompt(this, Tr("새 폴더"), Tr("폴더 이름"), {}, Tr("만들기"));
  if (!name || name->trimmed().isEmpty()) return;
  auto* calls = services_.calls;
  const auto phone = phone_;
  const std::string parent = *current_, leaf = S(name->trimmed());
  Run(Tr("만드는 중…"), [calls, phone, parent, leaf] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::MakeDir(ch, parent, leaf); });
  }, false, [this](bool ok) {
    if (ok) Load();
  });
}

void PhoneFilesWindow::Rename() {
  auto rows = SelectedRows();
  if (rows.size() != 1 || !current_) {
    SetStatus(Tr("이름을 바꿀 항목을 하나 고르세요."));
    return;
  }
  const Row row = rows[0];
  auto name = Dialogs::Prompt(this, Tr("이름 바꾸기"), Tr("새 이름"), Q(row.Name), Tr("바꾸기"));
  if (!name) return;
  const std::string leaf = S(name->trimmed());
  if (leaf.empty() || leaf == row.Name) return;
  auto* calls = services_.calls;
  const auto phone = phone_;
  Run(Tr("이름을 바꾸는 중…"), [calls, phone, row, leaf] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    calls->PhoneFilesCall<std::string>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Rename(ch, row.Path, leaf); });
  }, false, [this](bool ok) {
    if (ok) Load();
  });
}

void PhoneFilesWindow::Delete() {
  auto rows = SelectedRows();
  if (rows.empty() || !current_) {
    SetStatus(Tr("지울 항목을 고르세요."));
    return;
  }
  const QString message = rows.size() == 1 ? Q(Lang::TrFormat("휴대폰에서 {0}을(를) 지울까요?", rows[0].Name))
                                           : Q(LangCount::Tr("휴대폰에서 항목 {0}개를 지울까요?", int64_t(rows.size())));
  if (!Dialogs::Ask(this, Tr("삭제"), message, Tr("삭제"), true)) return;
  std::vector<std::string> paths;
  for (const auto& r : rows) paths.push_back(r.Path);
  auto job = std::make_shared<Job>();
  auto* calls = services_.calls;
  const auto phone = phone_;
  Run(Tr("지우는 중…"), [calls, phone, paths, job] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->count = calls->PhoneFilesCall<int32_t>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Delete(ch, paths); });
  }, false, [this, job](bool ok) {
    if (!ok) return;
    const int32_t n = job->count;
    Load([this, n] { SetStatus(Q(LangCount::Tr("항목 {0}개를 지웠습니다.", int64_t(n)))); });
  });
}

void PhoneFilesWindow::SearchDeep() {
  const std::string text = S(search_->text().trimmed());
  if (!current_ || text.empty()) return;
  deep_.reset();
  auto job = std::make_shared<Job>();
  auto* calls = services_.calls;
  const auto phone = phone_;
  const std::string folder = *current_;
  const int64_t started = Sys::TickMs();
  Run(Tr("찾는 중…"), [calls, phone, folder, text, job] {
    if (!calls) throw std::logic_error(Lang::Tr("휴대폰 연결을 쓸 수 없습니다."));
    job->found = calls->PhoneFilesCall<Client::Found>(phone, [&](Link::PylonarLink::Channel& ch) { return Client::Search(ch, folder, text); });
  }, false, [this, job, folder, started](bool ok) {
    if (!ok) {
      if (StatusText() == Q(Lang::Tr("휴대폰 앱이 오래되었습니다. 앱을 업데이트해 주세요.")))
        SetStatus(Tr("하위 폴더까지 찾으려면 휴대폰 앱을 업데이트해 주세요."));
      return;
    }
    App::Log("Phone files: searched in " + std::to_string(Sys::TickMs() - started) + " ms, " +
             std::to_string(job->found.Hits.size()) + " hits" + (job->found.Truncated ? " (truncated)" : ""));
    if (current_ != folder) return;
    deep_ = job->found;
    Render();
    if (!deep_->Truncated && !rows_.empty())
      SetStatus(Q(LangCount::Tr("{0}개를 찾았습니다.", int64_t(job->found.Hits.size()))));
  });
}

void PhoneFilesWindow::TogglePin(const std::string& path) {
  auto pins = Pins();
  auto it = std::find(pins.begin(), pins.end(), path);
  if (it != pins.end()) pins.erase(it);
  else pins.push_back(path);
  SavePins(pins);
  Render();
}

// ---- keys, drops, size ----

bool PhoneFilesWindow::eventFilter(QObject* watched, QEvent* e) {
  // Keys at window level, ahead of the focused control (this filter sits on the application).
  if (e->type() == QEvent::KeyPress && isActiveWindow()) {
    QWidget* focus = QApplication::focusWidget();
    const bool mine = focus ? (watched == focus && (focus == this || isAncestorOf(focus))) : watched == this;
    if (mine) {
      auto* k = static_cast<QKeyEvent*>(e);
      switch (k->key()) {
        case Qt::Key_Escape: close(); return true;
        case Qt::Key_Backspace:
          if (focus == search_) return false;
          if (!busy_) GoUp();
          return true;
        case Qt::Key_F5:
          if (!busy_) Load();
          return true;
        case Qt::Key_Delete:
          if (focus == search_) return false;
          if (!busy_) Delete();
          return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
          if (focus == search_) {
            if (!busy_) SearchDeep();
            return true;
          }
          if (focus == list_) {
            auto rows = SelectedRows();
            if (auto* item = list_->currentItem(); item && rows.empty()) {
              const int i = item->data(Qt::UserRole).toInt();
              if (i >= 0) rows.push_back(rows_[size_t(i)]);
            }
            if (!rows.empty()) OpenRow(rows[0]);
            return true;
          }
          break;
        default: break;
      }
    }
  }
  if (e->type() == QEvent::MouseButtonRelease && watched->property("crumbPath").isValid() && watched->isWidgetType() &&
      isAncestorOf(static_cast<QWidget*>(watched))) {
    if (!busy_) Navigate(S(watched->property("crumbPath").toString()));
    return true;
  }
  if (watched == card_ && (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove)) {
    auto* d = static_cast<QDragMoveEvent*>(e);
    const auto* mime = d->mimeData();
    if (current_ && (mime->hasUrls() || mime->hasFormat(ReceivedFiles::ReceivedPathsFormat))) {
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

void PhoneFilesWindow::dragEnterEvent(QDragEnterEvent* e) { e->ignore(); }

void PhoneFilesWindow::dropEvent(QDropEvent* e) {
  const auto* mime = e->mimeData();
  if (!current_) return;
  std::vector<std::string> paths;
  if (mime->hasFormat(ReceivedFiles::ReceivedPathsFormat)) {
    for (const auto& line : QString::fromUtf8(mime->data(ReceivedFiles::ReceivedPathsFormat)).split('\n', Qt::SkipEmptyParts))
      paths.push_back(S(line));
  } else {
    for (const auto& url : mime->urls())
      if (url.isLocalFile()) paths.push_back(S(url.toLocalFile()));
  }
  e->setDropAction(Qt::CopyAction);
  e->accept();
  if (!paths.empty() && !busy_) Upload(paths);
}

void PhoneFilesWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Layout(width());
}

}  // namespace Pylonar::UI
