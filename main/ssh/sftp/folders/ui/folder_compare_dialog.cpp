// The comparison's scan and dialog, and the synchronisation runs the dialog starts.
#include <QCheckBox>
#include <QDateTime>
#include <QPainter>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <thread>

#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/failure_texts.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/ssh/sftp/folders/ui/folder_tools.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/sftp_runs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Sftp {

using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

const QString CompareGlyph = QString::fromUtf8("\xE2\x87\x84");   // ⇄
const QString UploadGlyph = QString::fromUtf8("\xE2\xAC\x86");    // ⬆
const QString DownloadGlyph = QString::fromUtf8("\xE2\xAC\x87");  // ⬇
constexpr const char* Dash = "—";
constexpr const char* SideSeparator = ": ";
constexpr const char* Gap = "    ";
constexpr const char* DescribeSeparator = " · ";

// The rounded card of one row, or the badge of its state.
class RoundBox : public QWidget {
 public:
  // The radius is given at the normal corner scale; painting multiplies it by the look's scale, so
  // a radius of 8 at a scale of 0.5 draws corners of 4.
  RoundBox(UI::Tone fill, double radius) : fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_.Color());
    const double r = radius_ * UI::Look::CornerScale();
    p.drawRoundedRect(QRectF(rect()), r, r);
  }

 private:
  UI::Tone fill_;
  double radius_;
};

}  // namespace

// Runs work on its own detached thread and posts the function it returns, which then gets the live
// FolderTools. Work must capture what it needs by value, because the tools object can be destroyed
// while the thread is still running; touching the object is left to the returned function.
void FolderTools::Spawn(std::function<std::function<void(FolderTools&)>()> work) {
  // The thread holds a weak reference, so a slow run does not prolong the shared block's life.
  std::weak_ptr<Shared> weak = shared_;
  std::thread([weak, work = std::move(work)] {
    // Stays empty if work throws; the posted callback tests for that and then does nothing beyond
    // the log line already written.
    std::function<void(FolderTools&)> then;
    try {
      then = work();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("transfer window: folder worker failed: ") + e.what());
    }
    UI::UiTimer::Post([weak, then] {
      auto s = weak.lock();
      // Two checks are needed: the block may be gone, or it may still exist with self already
      // nulled by the destructor.
      if (s && s->self && then) then(*s->self);
    });
  }).detach();
}

// ---- Comparison ----

void FolderTools::Compare(bool subfolders) {
  // An empty remote folder means there is nothing to compare against, so the request ends with a
  // hint before the busy flag is set.
  const std::string remote = w_.Remote->Folder();
  if (remote.empty()) {
    Status(Q(Lang::Tr("먼저 서버 폴더를 여세요.")));
    return;
  }
  // One comparison at a time: a repeated request is dropped silently, and the three result
  // functions below each clear the flag again.
  if (comparing_) return;
  comparing_ = true;
  const std::string local = w_.Local->Folder();
  Status(subfolders ? Q(Lang::Tr("두 폴더와 그 하위 폴더를 모두 비교하는 중…")) : Q(Lang::Tr("두 폴더를 비교하는 중…")));
  // The run holder and the host are copied here, before the thread starts, so the worker reads
  // neither w_ nor any other member.
  std::shared_ptr<PanelRuns> runs = w_.Runs;
  const Hosts::Host host = w_.Host;
  Spawn([runs, local, remote, subfolders, host]() -> std::function<void(FolderTools&)> {
    try {
      auto outcome = FolderCompare::Run(local, *runs->Client(), remote, subfolders);
      // Too many files on one side is an ordinary outcome, not an exception; no rows are shown and
      // the status names the limit.
      if (outcome.Limited)
        return [](FolderTools& t) {
          t.comparing_ = false;
          t.Status(Q(Lang::TrFormat("한쪽에 파일이 {0}개보다 많아 비교하지 않았습니다.", FolderCompare::FileLimit)));
        };
      // The rows move into a shared block so that copying the returned std::function on its way
      // back copies a pointer and not the whole list.
      auto rows = std::make_shared<std::vector<CompareRow>>(std::move(outcome.Rows));
      return [local, remote, rows](FolderTools& t) {
        // Cleared before Present, whose default shows a modal dialog; otherwise the flag would
        // stay set for as long as that dialog is open.
        t.comparing_ = false;
        t.Status(QString());
        t.Present(t.CompareDialog(local, remote, *rows));
      };
    } catch (const std::exception& e) {
      const std::string text = FailureTexts::For(e, host);
      // The exception object has to outlive this catch block, and current_exception keeps it alive
      // until the posted function has run.
      auto error = std::current_exception();
      return [text, error](FolderTools& t) {
        t.comparing_ = false;
        // Rethrowing hands NoteFailure the exception with its original dynamic type, which a
        // copied message text would have lost.
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& again) {
          t.w_.Remote->NoteFailure(again);
        }
        t.Status(Q(Lang::Tr("비교하지 못했습니다: ") + text));
      };
    }
  });
}

// Takes milliseconds since the Unix epoch and shows them in the PC's time zone, so both sides of a
// row read on the same clock; a timeMs of 0 is midnight UTC on 1 January 1970, shifted to local
// time.
QString FolderTools::DescribeSide(int64_t timeMs, int64_t size) {
  return QDateTime::fromMSecsSinceEpoch(timeMs).toLocalTime().toString(TimeFormat) + DescribeSeparator +
         FilePane::SizeText(size);
}

// Builds a heading and one card per row, and returns the tick boxes in the order of rows.
// CompareDialog relies on that order to match box i with item i. With no rows it adds no widgets
// and returns an empty vector.
std::vector<QCheckBox*> FolderTools::AddCompareSection(QVBoxLayout* parent, const QString& glyph, const QString& title,
                                                       UI::Tone tone, const std::vector<const CompareRow*>& rows) {
  std::vector<QCheckBox*> boxes;
  if (rows.empty()) return boxes;
  auto* header = new QWidget;
  auto* hrow = new QHBoxLayout(header);
  hrow->setContentsMargins(0, 0, 0, 0);
  hrow->setSpacing(8);
  hrow->addWidget(Ui::IconText(glyph, 14, tone), 0, Qt::AlignVCenter);
  hrow->addWidget(Ui::Text(title + " (" + QString::number(rows.size()) + ")", 13.5, std::nullopt, 600), 1,
                  Qt::AlignVCenter);
  // Starts ticked to agree with the row boxes, which are created ticked as well.
  auto* all = FilePane::SmallCheck(Q(Lang::Tr("모두 선택")), true, [](bool) {}, 12, Ui::MutedTone);
  all->setObjectName("selectAll");
  hrow->addWidget(all);
  parent->addWidget(header);

  auto* list = new QWidget;
  auto* lv = new QVBoxLayout(list);
  lv->setContentsMargins(0, 0, 0, 0);
  lv->setSpacing(2);
  for (const CompareRow* row : rows) {
    auto* card = new RoundBox(Ui::SubtleTone, 8);
    auto* crow = new QHBoxLayout(card);
    crow->setContentsMargins(8, 5, 8, 5);
    crow->setSpacing(8);
    auto* box = new QCheckBox;
    box->setChecked(true);
    crow->addWidget(box, 0, Qt::AlignVCenter);
    boxes.push_back(box);
    auto* middle = new QWidget;
    auto* mv = new QVBoxLayout(middle);
    mv->setContentsMargins(0, 0, 10, 0);
    mv->setSpacing(1);
    mv->addWidget(Ui::Text(Q(row->Path), 13));
    // A file that exists on one side only gets a dash in place of the time and size of the other,
    // so the optional is read only when it is set.
    const QString localSide = row->Local ? DescribeSide(row->Local->ModifiedMs, row->Local->Length) : QString(Dash);
    const QString remoteSide = row->Remote ? DescribeSide(FolderCompare::RemoteTimeMs(*row->Remote),
                                                          FolderCompare::RemoteSize(*row->Remote))
                                           : QString(Dash);
    auto* detail = Ui::Text(Q(Lang::Tr("이 PC")) + SideSeparator + localSide + Gap + Q(Lang::Tr("서버")) +
                                SideSeparator + remoteSide,
                            11, Ui::MutedTone);
    detail->setFont(QFont(FilePane::MonoFont(), detail->font().pointSize()));
    mv->addWidget(detail);
    crow->addWidget(middle, 1);
    auto* badge = new RoundBox(tone.WithAlpha(35), 8);
    auto* brow = new QHBoxLayout(badge);
    brow->setContentsMargins(7, 2, 7, 2);
    brow->addWidget(Ui::Text(Q(row->State), 11, tone));
    crow->addWidget(badge, 0, Qt::AlignVCenter);
    lv->addWidget(card);
  }
  parent->addWidget(list);
  // The link runs one way: this box sets every row, but a change to a single row leaves it as it
  // was. Each row box that really changes emits toggled, which in turn updates the button counts.
  QObject::connect(all, &QCheckBox::toggled, all, [boxes](bool on) {
    for (auto* b : boxes) b->setChecked(on);
  });
  return boxes;
}

// Builds the dialog without showing it; the caller passes it to Present, whose default also
// deletes it. The rows are needed only during this call, because the click handlers keep their own
// copies of the items.
UI::Modal* FolderTools::CompareDialog(const std::string& localFolder, const std::string& remoteFolder,
                                      const std::vector<CompareRow>& rows) {
  auto* dialog = new UI::Modal(w_.Owner, Q(Lang::Tr("폴더 비교")), Q(localFolder) + PairSeparator + Q(remoteFolder),
                               CompareGlyph, std::nullopt, 760);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // Caps the list's height so that a long comparison scrolls inside the dialog instead of
  // stretching it.
  scroll->setMaximumHeight(460);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  auto* stack = new QWidget;
  auto* sv = new QVBoxLayout(stack);
  sv->setContentsMargins(0, 0, 0, 0);
  sv->setSpacing(14);

  // Only the first RowLimit rows get widgets, and the items to transfer are built from those same
  // rows, so a row that is not shown cannot be sent or received.
  const size_t shown = std::min(rows.size(), FolderCompare::RowLimit);
  std::vector<const CompareRow*> up, down;
  for (size_t i = 0; i < shown; ++i) {
    // A row is listed only if the side it would be copied from has the file. This also makes the
    // dereferences of r->Local and r->Remote valid when the items are built further down.
    if (rows[i].Upload && rows[i].Local) up.push_back(&rows[i]);
    if (!rows[i].Upload && rows[i].Remote) down.push_back(&rows[i]);
  }
  if (rows.empty()) {
    auto* none = Ui::Text(Q(Lang::Tr("두 폴더에 다른 파일이 없습니다.")), 13.5, Ui::MutedTone);
    none->setObjectName("nothingDiffers");
    sv->addWidget(none);
  }
  if (rows.size() > FolderCompare::RowLimit) {
    auto* more = Ui::Text(Q(Lang::TrFormat("다른 파일 {0}개 가운데 처음 {1}개만 보여 줍니다.", rows.size(),
                                           FolderCompare::RowLimit)),
                          12, Ui::WarningTone);
    more->setObjectName("moreRows");
    sv->addWidget(more);
  }
  auto upBoxes = AddCompareSection(sv, UploadGlyph, Q(Lang::Tr("서버로 보낼 파일")), Ui::AccentTone, up);
  auto downBoxes = AddCompareSection(sv, DownloadGlyph, Q(Lang::Tr("이 PC로 받을 파일")), Ui::WarningTone, down);
  sv->addStretch();
  scroll->setWidget(stack);
  dialog->SetContent(scroll);

  dialog->AddButton(Q(Lang::Tr("닫기")), false);
  QPushButton* downButton = dialog->AddButton(QString(), false, nullptr, std::nullopt, false);
  QPushButton* upButton = dialog->AddButton(QString(), true, nullptr, std::nullopt, false);
  downButton->setObjectName("downloadButton");
  upButton->setObjectName("uploadButton");
  auto ticked = [](const std::vector<QCheckBox*>& boxes) {
    int n = 0;
    for (auto* b : boxes) n += b->isChecked() ? 1 : 0;
    return n;
  };
  // Counts afresh on every toggle instead of keeping a running total. With three upload boxes
  // ticked the button reads \"3개 보내기\"; with none it is disabled, so an empty run cannot be
  // started from it.
  auto recount = [=] {
    const int u = ticked(upBoxes);
    const int d = ticked(downBoxes);
    upButton->setText(Q(Lang::TrFormat("{0}개 보내기", u)));
    upButton->setEnabled(u > 0);
    downButton->setText(Q(Lang::TrFormat("{0}개 받기", d)));
    downButton->setEnabled(d > 0);
  };
  // The buttons were created without text, so this first call gives them their captions and
  // enabled state.
  recount();
  for (auto* b : upBoxes) QObject::connect(b, &QCheckBox::toggled, dialog, recount);
  for (auto* b : downBoxes) QObject::connect(b, &QCheckBox::toggled, dialog, recount);

  // Runs parallel to upBoxes: both come from up in the same order, so one index serves both. The
  // last field is the remote file as the scan saw it, empty when the server has none.
  std::vector<FolderSync::UploadItem> upItems;
  for (const auto* r : up) upItems.push_back({r->Path, *r->Local, r->Remote});
  std::vector<FolderSync::DownloadItem> downItems;
  for (const auto* r : down) downItems.push_back({r->Path, *r->Remote, r->Local});
  std::weak_ptr<Shared> weak = shared_;
  QObject::connect(upButton, &QPushButton::clicked, dialog, [=] {
    // The boxes are read after closing; this works because the default Present deletes the dialog
    // through deleteLater and not inside Close.
    dialog->Close(true);
    std::vector<FolderSync::UploadItem> picked;
    for (size_t i = 0; i < upBoxes.size(); ++i)
      if (upBoxes[i]->isChecked()) picked.push_back(upItems[i]);
    // The tools object may have gone while the dialog was open, so it is reached through the weak
    // block and not through a captured this.
    auto s = weak.lock();
    if (s && s->self && !picked.empty()) s->self->UploadItems(remoteFolder, picked);
  });
  QObject::connect(downButton, &QPushButton::clicked, dialog, [=] {
    dialog->Close(true);
    std::vector<FolderSync::DownloadItem> picked;
    for (size_t i = 0; i < downBoxes.size(); ++i)
      if (downBoxes[i]->isChecked()) picked.push_back(downItems[i]);
    auto s = weak.lock();
    if (s && s->self && !picked.empty()) s->self->DownloadItems(localFolder, picked);
  });
  return dialog;
}

// ---- Synchronisation ----

FolderSync::Context FolderTools::SyncContext() const {
  FolderSync::Context c;
  std::shared_ptr<PanelRuns> runs = w_.Runs;
  c.Client = [runs] { return runs->Client(); };
  // A raw pointer, so whoever lets the context outlive this call must also hold the shared group,
  // as both item runs do in their captures.
  c.Group = w_.Group.get();
  c.Title = w_.Host.Title();
  c.HostId = w_.Host.Id;
  const Hosts::Host host = w_.Host;
  c.FailureText = [host](const std::exception& e) { return FailureTexts::For(e, host); };
  return c;
}

void FolderTools::UploadItems(const std::string& remoteFolder, const std::vector<FolderSync::UploadItem>& items) {
  auto c = SyncContext();
  auto group = w_.Group;  // kept alive while the run works
  Spawn([c, group, remoteFolder, items]() -> std::function<void(FolderTools&)> {
    auto o = FolderSync::UploadItems(c, remoteFolder, items);
    return [o](FolderTools& t) { t.SyncEnd(true, o); };
  });
}

void FolderTools::DownloadItems(const std::string& localFolder, const std::vector<FolderSync::DownloadItem>& items) {
  auto c = SyncContext();
  auto group = w_.Group;
  Spawn([c, group, localFolder, items]() -> std::function<void(FolderTools&)> {
    auto o = FolderSync::DownloadItems(c, localFolder, items);
    return [o](FolderTools& t) { t.SyncEnd(false, o); };
  });
}

// Handles the end of a run in either direction. A failure is reported to the remote panel, any
// other end calls on the panel that received the files, and the status text is set in both cases.
void FolderTools::SyncEnd(bool upload, const FolderSync::Outcome& o) {
  if (o.How == FolderSync::End::Failed) {
    if (o.Error) {
      // NoteFailure takes a std::exception, so the stored pointer is rethrown to get one; anything
      // of another type is swallowed here and shows only through the end text.
      try {
        std::rethrow_exception(o.Error);
      } catch (const std::exception& e) {
        w_.Remote->NoteFailure(e);
      } catch (...) {
      }
    }
  } else if (upload) {
    w_.Remote->Current();
  } else {
    w_.Local->Reload();
  }
  Status(Q(FolderSync::EndText(upload, o)));
  if (SyncEnded) SyncEnded(upload, o);
}

}  // namespace Pylonar::Sftp
