/*
 * Runs the window's phone operations on detached worker threads and shows their state in a status
 * line, a progress bar and an overlay. Run marks the object busy and starts the work; progress,
 * connection stages and the outcome come back as functions posted to the UI thread, which touch
 * the widgets only if the object still exists. Stopping is cooperative: a shared flag is set, and
 * the worker learns of it from the return value of its next progress report. Run does not check
 * for work already in progress, so callers must do that first.
 */
#include "main/ui/phone/phone_files_jobs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <thread>
#include <typeinfo>

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/phone/files/phone_files_client.h"
#include "main/ui/phone/phone_files_rows.h"
#include "main/ui/phone/phone_files_shared.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;
using Base::App;
using Base::Lang;
using Client = Link::PhoneFilesClient;

using namespace PhoneFilesShared;

namespace {
const QString RefreshGlyph(QChar(0x27F3));
}  // namespace

// The widgets are created without a parent. AddTo places the bar, status line, buttons and stop
// button in the caller's layout, while the overlay has to be placed through Overlay().
PhoneFilesJobs::PhoneFilesJobs(Host host) : h_(std::move(host)) {
  overlay_ = new QWidget;
  overlay_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto* ov = new QVBoxLayout(overlay_);
  ov->setAlignment(Qt::AlignCenter);
  auto* column = new QWidget;
  column->setFixedWidth(380);
  auto* col = new QVBoxLayout(column);
  col->setSpacing(10);
  col->addWidget(Ui::IconText(FolderGlyph, 28, Ui::MutedTone), 0, Qt::AlignHCenter);
  overlayTitle_ = Ui::Text({}, 14, std::nullopt, std::nullopt, true);
  overlayTitle_->setAlignment(Qt::AlignCenter);
  overlaySub_ = Ui::Text({}, 12.5, Ui::MutedTone, std::nullopt, true);
  overlaySub_->setAlignment(Qt::AlignCenter);
  reload_ = Ui::Button(Tr("다시 불러오기"), false, RefreshGlyph);
  reload_->setObjectName("phoneFilesReload");
  col->addWidget(overlayTitle_);
  col->addWidget(overlaySub_);
  col->addWidget(reload_, 0, Qt::AlignHCenter);
  ov->addWidget(column);
  overlay_->hide();

  bar_ = new QProgressBar;
  bar_->setRange(0, 1000);
  bar_->setFixedHeight(4);
  bar_->setTextVisible(false);
  bar_->hide();
  status_ = Ui::Text({}, 12.5, Ui::MutedTone, std::nullopt, true);
  status_->setObjectName("phoneFilesStatus");
  done_ = new QWidget;
  auto* dl = new QHBoxLayout(done_);
  dl->setContentsMargins(0, 0, 0, 0);
  dl->setSpacing(8);
  // This stretch stays item 0 of the layout; ShowDone relies on it when it clears the buttons
  // behind it.
  dl->addStretch(1);
  done_->hide();
  cancel_ = Ui::Button(Tr("멈추기"), false);
  cancel_->setObjectName("phoneFilesCancel");
  cancel_->hide();

  connect(reload_, &QPushButton::clicked, this, [this] {
    // Run does not hide the overlay when it starts, so the button can still be clicked during work
    // and has to check for it.
    if (!busy_ && h_.reload) h_.reload();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { stop_->store(true); });
  if (h_.calls) {
    QPointer<PhoneFilesJobs> self(this);
    // The stage is copied and posted, so OnStage runs on the UI thread whichever thread raised the
    // signal. The pointer is checked there, as the object may be gone by then.
    staged_ = h_.calls->FilesStaged.connect([self](const Calls::FilesStage& stage) {
      UiTimer::Post([self, stage] {
        if (self) self->OnStage(stage);
      });
    });
  }
}

PhoneFilesJobs::~PhoneFilesJobs() { Stop(); }

// Does not wait for the worker, which is detached and ends in its own time; its posted results are
// ignored once this object is destroyed.
void PhoneFilesJobs::Stop() {
  stop_->store(true);
  staged_.disconnect();
}

void PhoneFilesJobs::AddTo(QVBoxLayout* column) {
  auto* cancelRow = new QHBoxLayout;
  cancelRow->addStretch(1);
  cancelRow->addWidget(cancel_);
  column->addWidget(bar_);
  column->addWidget(status_);
  column->addWidget(done_);
  column->addLayout(cancelRow);
}

void PhoneFilesJobs::SetStatus(const QString& text) { status_->SetFullText(text); }
QString PhoneFilesJobs::StatusText() const { return status_->FullText(); }
QString PhoneFilesJobs::OverlayTitle() const { return overlayTitle_->FullText(); }
bool PhoneFilesJobs::OverlayShown() const { return !overlay_->isHidden(); }

void PhoneFilesJobs::UpdateOverlay() {
  const bool show = !busy_ && h_.listEmpty && h_.listEmpty();
  overlay_->setVisible(show);
  if (!show) return;
  // A stored load failure takes precedence over the status text. It stays until some run succeeds,
  // because a failed transfer neither sets nor clears it.
  if (lastError_) {
    overlayTitle_->SetFullText(*lastError_);
    overlaySub_->SetFullText(accessHint_ ? Tr("휴대폰 앱에서 파일 접근을 허용했는지 확인해 주세요.") : QString());
    reload_->show();
  } else {
    overlayTitle_->SetFullText(StatusText().isEmpty() ? Tr("빈 폴더입니다.") : StatusText());
    overlaySub_->SetFullText({});
    // An empty folder is a normal result and gets no reload button, but an empty view outside a
    // folder does.
    reload_->setVisible(!(h_.inFolder && h_.inFolder()));
  }
  overlaySub_->setVisible(!overlaySub_->FullText().isEmpty());
}

void PhoneFilesJobs::ShowDone(const std::string& saved, const std::string& folder) {
  auto* l = static_cast<QHBoxLayout*>(done_->layout());
  while (l->count() > 1) {
    auto* it = l->takeAt(1);
    // Taking an item out of a layout leaves both the item and its widget to the caller. The widget
    // is deleted later, in case one of its own events is still being handled.
    if (auto* w = it->widget()) w->deleteLater();
    delete it;
  }
  std::error_code ec;
  const bool exists = fs::exists(saved, ec);
  if (exists) {
    auto* open = Ui::Button(Tr("열기"), false);
    connect(open, &QPushButton::clicked, this, [this, saved] {
      if (!h_.openFile || !h_.openFile(saved)) App::Log("Phone files: a saved file could not be opened");
    });
    l->addWidget(open);
  }
  auto* show = Ui::Button(Tr("폴더에서 보기"), false);
  connect(show, &QPushButton::clicked, this, [this, saved, folder] {
    std::error_code e;
    // The file is looked up again at the click, since it may have been moved or deleted after the
    // buttons appeared; its folder is opened instead.
    if (fs::exists(saved, e)) {
      if (h_.showInFolder) h_.showInFolder(saved);
    } else if (h_.openFolder) {
      h_.openFolder(folder);
    }
  });
  l->addWidget(show);
  done_->show();
}

void PhoneFilesJobs::SetActionsEnabled(bool on) {
  for (auto* b : actions_) b->setEnabled(on);
}

void PhoneFilesJobs::Run(const QString& label, std::function<void()> work, bool quiet, std::function<void(bool)> done) {
  busy_ = true;
  // The flag is cleared, not replaced: the caller's Report() was created before this call and
  // already shares it, so a new flag would cut that work off from the stop button.
  stop_->store(false);
  quiet_ = quiet;
  if (!quiet) done_->hide();
  SetActionsEnabled(false);
  cancel_->setVisible(!quiet);
  bar_->setValue(0);
  // A range of 0 to 0 makes the bar show activity without a value, as a quiet run reports no
  // amount.
  bar_->setRange(0, quiet ? 0 : 1000);
  bar_->show();
  const uint32_t mine = ++counter_;
  if (quiet) {
    SetStatus({});
    QPointer<PhoneFilesJobs> self(this);
    quietTimer_.Start(QuietLabelMs, 0, [self, mine, label] {
      // The number ties the delayed label to its own run, so a timer from an earlier load cannot
      // label a later one. A status set meanwhile, such as a connection stage, is kept.
      if (self && self->busy_ && self->counter_ == mine && self->StatusText().isEmpty()) self->SetStatus(label);
    });
  } else {
    SetStatus(label);
  }
  slowNote_.reset();
  QPointer<PhoneFilesJobs> self(this);
  std::thread([self, work = std::move(work), done = std::move(done), quiet] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      // An exception leaving the thread function would end the program, so it is carried to the UI
      // thread and turned into text there.
      error = std::current_exception();
    }
    UiTimer::Post([self, error, done, quiet] {
      if (!self) return;
      auto* w = self.data();
      if (!error) {
        w->lastError_.reset();
      } else {
        const QString text = Q(PhoneFilesRows::ErrorText(error));
        w->SetStatus(text);
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          App::Log(std::string("Phone files: ") + typeid(e).name() + ": " + e.what());
        } catch (...) {
          App::Log("Phone files: an unknown failure");
        }
        if (quiet) {
          w->lastError_ = text;
          try {
            std::rethrow_exception(error);
          } catch (const Client::Failed& f) {
            w->accessHint_ = f.Code == AccessCode;
          } catch (...) {
            w->accessHint_ = false;
          }
        }
      }
      // The busy state is cleared before `done` is called, because that callback may start the
      // next run, as the reload after an upload does. Clearing it afterwards would mark the new
      // run as finished.
      w->busy_ = false;
      w->quiet_ = false;
      w->SetActionsEnabled(true);
      w->cancel_->hide();
      w->bar_->hide();
      w->bar_->setRange(0, 1000);
      if (done) done(!error);
      // The callback may have destroyed this object, hence the second check. If it began another
      // run, UpdateOverlay sees that and hides the overlay.
      if (self) self->UpdateOverlay();
    });
  }).detach();
}

PhoneFilesJobs::Reporter PhoneFilesJobs::Report() {
  QPointer<PhoneFilesJobs> self(this);
  auto stop = stop_;
  return [self, stop](int64_t done, int64_t total, const std::string& name) {
    UiTimer::Post([self, done, total, name] {
      if (!self) return;
      // The bar counts in thousandths: 3000 of 4000 bytes gives 750. A total of zero would divide
      // by zero and shows 0, and more bytes than expected stop at 1000.
      self->bar_->setValue(total > 0 ? int(std::min<int64_t>(1000, done * 1000 / total)) : 0);
      self->SetStatus(Q(name + kSep + Activity::Transfers::FormatBytes(done) + " / " +
                        Activity::Transfers::FormatBytes(total)));
    });
    // The answer is read directly from the flag on the calling thread, without waiting for the
    // posted update.
    return !stop->load();
  };
}

void PhoneFilesJobs::OnStage(const Calls::FilesStage& stage) {
  if (stage.PhoneId != h_.phoneId) return;
  if (stage.Step == Calls::DirectLabel || stage.Step == Calls::RelayLabel) {
    if (busy_)
      SetStatus(stage.Step == Calls::RelayLabel ? Tr("중계 서버를 거쳐 휴대폰에 연결하는 중…")
                                                : Tr("휴대폰에 바로 연결하는 중…"));
  } else if (stage.Step == Calls::ReadyStep) {
    // The limit itself is not slow: 3000 ms leaves no note, while 4200 ms is noted as 4.2 seconds.
    // The note is kept even when nothing is running.
    if (stage.Ms > SlowLinkMs) {
      char secs[32];
      std::snprintf(secs, sizeof secs, "%.1f", double(stage.Ms) / 1000.0);
      slowNote_ = stage.Route == Calls::RelayLabel
                      ? Lang::TrFormat("중계 서버로 연결했습니다 ({0}초). 같은 네트워크에 있으면 더 빠릅니다.", std::string(secs))
                      : Lang::TrFormat("연결하는 데 {0}초 걸렸습니다.", std::string(secs));
    }
    // A quick connection during a quiet load is not announced, so a normal load shows no passing
    // message.
    if (busy_ && !(quiet_ && stage.Ms <= SlowLinkMs)) SetStatus(Tr("휴대폰에 연결했습니다."));
  }
}

}  // namespace Pylonar::UI
