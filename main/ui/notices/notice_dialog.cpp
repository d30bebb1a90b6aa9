/*
 * Builds the content of the notice dialog and decides whether a clicked notice gets that dialog at
 * all. OpenNotice sends an approval request that is still open straight to the decide callback and
 * passes everything else to ShowNotice, which wraps NoticeDetail in a modal. NoticeDetail shows
 * either a card of facts and files or the plain text, then one button for each action the rules
 * allow. The content is computed once from the time passed in and does not follow later changes in
 * the store. What a button does goes through the NoticeNeighbours callbacks, and an unset callback
 * makes that step do nothing.
 */
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/notices/notice_panel.h"
#include "main/ui/notices/notice_texts.h"

namespace Pylonar::UI {

using Base::Lang;
using NoticeRules::Action;

namespace {
const QString FileGlyph = QString(QChar(0x2630));
// The OpenLink action uses this fixed address whatever the notice's Target holds.
constexpr const char* LinkAddress = "https://pylonar.app/help";

TextBlock* Selectable(const QString& text, double size, Tone tone) {
  auto* t = Ui::Text(text, size, tone, 400, true);
  t->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return t;
}

// A text line that acts as a button for the rest of a shortened file list. Click can also be
// called directly, without a mouse event.
class MoreText : public TextBlock {
 public:
  MoreText(const QString& text, std::function<void()> click)
      : TextBlock(text, 11.5, Ui::AccentText, 600, false), click_(std::move(click)) {
    setCursor(Qt::PointingHandCursor);
    setObjectName("NoticeFilesMore");
  }
  void Click() {
    if (click_) click_();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { Click(); }

 private:
  std::function<void()> click_;
};

// Fills the stack with file rows, replacing whatever it held, so the same function serves the
// first drawing and the expansion. A negative limit means all files. With 10 files and a limit of
// 3 it draws 3 rows and a line offering 7 more; clicking that line draws all 10 and no further
// line.
void DrawFiles(QVBoxLayout* stack, const std::vector<Base::NoticeFile>& files, int limit) {
  while (QLayoutItem* item = stack->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // takeAt removes only the layout item, and the widget stays a child of the holder. It is
      // hidden at once and deleted later, because the redraw may be running inside the click of
      // the very MoreText being removed.
      w->hide();
      w->deleteLater();
    }
    // An item returned by takeAt belongs to the caller, and deleting it does not delete its
    // widget.
    delete item;
  }
  const NoticeRules::Page page = NoticeRules::FileRows(files.size(), limit);
  for (size_t i = 0; i < page.rows; ++i) {
    const auto& f = files[i];
    auto* row = new QWidget;
    row->setObjectName("NoticeFileRow");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 12, 4);
    auto* glyph = Ui::IconText(FileGlyph, 12, Ui::Muted);
    glyph->setContentsMargins(0, 0, 8, 0);
    h->addWidget(glyph, 0, Qt::AlignVCenter);
    h->addWidget(Ui::Text(Q(f.Name), 11.5, Ui::Strong), 1);
    // A negative size means it is not known, so the row then has no size text; a file of 0 bytes
    // still shows one.
    if (f.Size >= 0) {
      auto* size = Ui::Text(Q(Activity::Transfers::FormatBytes(f.Size)), 11.5, Ui::Muted);
      size->setObjectName("NoticeFileSize");
      size->setContentsMargins(12, 0, 0, 0);
      h->addWidget(size);
    }
    row->setToolTip(Q(f.Name));
    stack->addWidget(row);
  }
  if (page.more > 0) {
    // The lambda keeps its own copy of the files, since the vector passed in is a local of
    // FactsCard and is gone by the time of a click. The stack pointer stays good because the
    // layout belongs to the same holder as this line.
    auto* more = new MoreText(Q(Base::LangCount::Tr("{0}개 더 보기", static_cast<int64_t>(page.more))), [stack, files] {
      DrawFiles(stack, files, -1);
    });
    more->setContentsMargins(12, 4, 12, 4);
    stack->addWidget(more);
  }
}

// Puts the notice's facts above its files in one card, either of which may be absent. The facts
// are filtered first, so the separators are counted on the rows that are really shown.
QWidget* FactsCard(const Base::Notice& notice) {
  const std::vector<Base::NoticeFile> files = notice.Files.value_or(std::vector<Base::NoticeFile>{});
  const std::optional<int64_t> known = NoticeRules::KnownSize(files);
  std::vector<Base::NoticeFact> facts;
  // A fact with this label repeats the total that the files header already shows, so it is left
  // out when a total is known. Without any known file size the fact stays, as it is then the only
  // place for the total. The comparison is on translated text, so the fact must have been written
  // in the language now in use.
  const std::string allLabel = NoticeRules::FilterLabel(0);
  for (const auto& f : notice.Facts.value_or(std::vector<Base::NoticeFact>{}))
    if (!(known && f.Label == allLabel)) facts.push_back(f);
  auto* card = new CardFrame(12);
  card->setObjectName("NoticeFacts");
  card->fill = Ui::Subtle;
  card->border = Ui::Subtle;
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  for (size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) {
      auto* line = new CardFrame(0);
      line->fill = line->border = Ui::Line;
      line->setFixedHeight(1);
      line->setContentsMargins(12, 0, 12, 0);
      v->addWidget(line);
    }
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 7, 12, 7);
    auto* label = Ui::Text(Q(facts[i].Label), 11.5, Ui::Muted);
    label->setMaximumWidth(120);
    // A label that asks for 80 pixels gets a minimum of 80, one that asks for 200 gets 120, so
    // short labels are not squeezed and long ones leave room for the value.
    label->setMinimumWidth(std::min(120, label->sizeHint().width()));
    label->setContentsMargins(0, 0, 12, 0);
    h->addWidget(label, 0, Qt::AlignTop);
    h->addWidget(Selectable(Q(facts[i].Value), 11.5, Ui::Strong), 1);
    v->addWidget(row);
  }
  if (!files.empty()) {
    // The divider is only needed between two sections; with no facts left the files header starts
    // the card.
    if (!facts.empty()) {
      auto* line = new CardFrame(0);
      line->fill = line->border = Ui::Line;
      line->setFixedHeight(1);
      v->addWidget(line);
    }
    // The total covers the files whose size is known. When no size is known the header falls back
    // to the plain count.
    const std::string head = known ? Base::LangCount::Tr("파일 {0}개 · {1}", static_cast<int64_t>(files.size()), Activity::Transfers::FormatBytes(*known))
                                   : Base::LangCount::Tr("첨부 파일 {0}개", static_cast<int64_t>(files.size()));
    auto* header = Ui::Text(Q(head), 11.5, Ui::Secondary, 600);
    header->setObjectName("NoticeFilesHeader");
    header->setContentsMargins(12, 9, 12, 3);
    v->addWidget(header);
    auto* holder = new QWidget;
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    DrawFiles(stack, files, NoticeRules::FirstFiles);
    v->addWidget(holder);
    v->addSpacing(6);
  }
  return card;
}
}  // namespace

QWidget* NoticeDetail(QWidget* owner, std::function<void()> close, const Base::Notice& notice, int64_t now,
                      const NoticeNeighbours& neighbours) {
  auto* root = new QWidget;
  root->setObjectName("NoticeDetail");
  auto* v = new QVBoxLayout(root);
  v->setContentsMargins(4, 4, 4, 0);
  v->setSpacing(10);
  // Facts or files take the place of the text: a notice that has both shows only the card. Missing
  // and empty lists count the same.
  const bool hasFacts = (notice.Facts && !notice.Facts->empty()) || (notice.Files && !notice.Files->empty());
  if (hasFacts) {
    v->addWidget(FactsCard(notice));
  } else if (!notice.Text.empty()) {
    auto* body = Selectable(Q(notice.Text), 11.5, Ui::Secondary);
    body->setObjectName("NoticeBody");
    body->setContentsMargins(2, 0, 0, 0);
    v->addWidget(body);
  }
  // Explains why an approval notice has no decision buttons; ActionsFor uses the same ApprovalOpen
  // test with the same time, so the message and the buttons agree.
  if (NoticeRules::IsApproval(notice) && !NoticeRules::ApprovalOpen(notice, now, neighbours.device)) {
    auto* closed = Ui::Text(Q(Lang::Tr("요청이 만료되었거나 이미 처리되었습니다")), 11.5, Ui::Danger, 400, true);
    closed->setObjectName("NoticeClosedApproval");
    v->addWidget(closed);
  }

  NoticeRules::ActionContext context;
  context.nowUnixMs = now;
  context.hostSaved = neighbours.hostSaved;
  // The rules do not touch the disk themselves; the check is passed in, and it runs while the
  // dialog is being built.
  context.folderExists = [](const std::string& path) { return QDir(Q(path)).exists(); };
  context.device = neighbours.device;
  const std::vector<Action> actions = NoticeRules::ActionsFor(notice, context);
  // The hint is for an open request that the device lookup also reports as asking.
  if (NoticeRules::IsApproval(notice) && neighbours.device && neighbours.device(notice.Target).openAsk &&
      NoticeRules::ApprovalOpen(notice, now, neighbours.device)) {
    auto* hint = Ui::Text(Q(Lang::Tr("이 기기의 승인 요청이 계정에 도착해 있습니다.")), 11.5, Ui::Warning, 400, true);
    v->addWidget(hint);
  }

  auto* bottom = new QWidget;
  auto* b = new QHBoxLayout(bottom);
  b->setContentsMargins(0, 6, 0, 0);
  auto* del = Ui::Button(Q(Lang::Tr("삭제")), false, QString(QChar(0x2715)));
  del->setObjectName("NoticeDeleteButton");
  del->setProperty("danger", true);
  // Copied because the notice is a reference that the click handler must not rely on later.
  const std::string id = notice.Id;
  QObject::connect(del, &QPushButton::clicked, del, [id, close] {
    Base::Notices::Remove(id);
    if (close) close();
  });
  b->addWidget(del, 0, Qt::AlignTop);
  b->addStretch(1);
  auto* actionRow = new QWidget;
  actionRow->setObjectName("NoticeActions");
  auto* row = new QHBoxLayout(actionRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // Adds a button that calls close before its own step. The step may be empty, as for the plain
  // close button. The handlers copy close and step, and each step copies the neighbours it uses,
  // since this function's parameters and locals are gone when a button is clicked.
  auto add = [&](QPushButton* button, std::function<void()> step) {
    QObject::connect(button, &QPushButton::clicked, button, [close, step] {
      if (close) close();
      if (step) step();
    });
    row->addWidget(button);
  };
  add(Ui::Button(Q(Lang::Tr("닫기")), false), {});
  // The buttons stand in the order ActionsFor returns them, after the close button.
  for (Action a : actions) {
    switch (a) {
      case Action::Connect:
        // Only the label depends on the kind; both forms call connect with the host id held in
        // Target.
        add(Ui::Button(notice.Kind == NoticeRules::HostsKind ? Q(Lang::Tr("지금 연결")) : Q(Lang::Tr("컴퓨터 열기")), true),
            [neighbours, target = notice.Target] {
              if (neighbours.connect) neighbours.connect(target);
            });
        break;
      case Action::Sync:
      case Action::SyncDanger: {
        // The target picks the label, while the step is openSync in each case. The two named
        // targets are the ones for which ActionsFor returns SyncDanger.
        const QString label = notice.Target == NoticeRules::SyncFailedTarget ? Q(Lang::Tr("동기화 문제 보기"))
                              : notice.Target == NoticeRules::AccessTarget   ? Q(Lang::Tr("접근 기기 확인"))
                                                                             : Q(Lang::Tr("동기화 열기"));
        auto* button = Ui::Button(label, true);
        if (a == Action::SyncDanger) button->setProperty("danger", true);
        add(button, [neighbours] {
          if (neighbours.openSync) neighbours.openSync();
        });
        break;
      }
      case Action::OpenFolder:
        add(Ui::Button(Q(Lang::Tr("폴더 열기")), true), [neighbours, target = notice.Target] {
          if (neighbours.shellOpen) neighbours.shellOpen(target);
        });
        break;
      case Action::OpenLink:
        add(Ui::Button(Q(Lang::Tr("자세히 보기")), true), [neighbours] {
          if (neighbours.shellOpen) neighbours.shellOpen(LinkAddress);
        });
        break;
      case Action::Decline:
        add(Ui::Button(Q(Lang::Tr("거절")), false), [neighbours, notice] {
          // The mode strings here and in the next two cases are the ones NoticeNeighbours
          // documents for decide, so they must change together.
          if (neighbours.decide) neighbours.decide(notice, "decline");
        });
        break;
      case Action::ApproveKind:
        add(Ui::Button(Q(Lang::Tr("이 종류로 승인")), false), [neighbours, notice] {
          if (neighbours.decide) neighbours.decide(notice, "approveKind");
        });
        break;
      case Action::Approve:
        add(Ui::Button(Q(Lang::Tr("승인")), true), [neighbours, notice] {
          if (neighbours.decide) neighbours.decide(notice, "approve");
        });
        break;
    }
  }
  b->addWidget(actionRow);
  v->addWidget(bottom);
  (void)owner;
  return root;
}

void OpenNotice(QWidget* owner, const Base::Notice& notice, const NoticeNeighbours& neighbours) {
  // An approval request that has expired or been settled, or one for which no decide callback is
  // set, falls through to the ordinary dialog.
  if (NoticeRules::IsApproval(notice) && neighbours.decide && NoticeRules::ApprovalOpen(notice, NoticeNow(neighbours), neighbours.device)) {
    neighbours.decide(notice, NoticeNeighbours::OpenMode);
    return;
  }
  ShowNotice(owner, notice, neighbours);
}

void ShowNotice(QWidget* owner, const Base::Notice& notice, const NoticeNeighbours& neighbours) {
  const NoticeRules::NoticeLook look = NoticeRules::LookOf(notice);
  // The stored time is in milliseconds since the epoch and is shown in the local time zone.
  const QString subtitle = NoticeDayLabel(notice.Time) + " · " +
                           QDateTime::fromMSecsSinceEpoch(notice.Time).toLocalTime().time().toString("HH:mm");
  Modal m(owner, Q(notice.Title), subtitle, QString::fromUtf8(look.glyph), NoticeTone(look.tone), 440);
  m.HideFooter();
  // The close callback refers to m on this stack frame. That holds because ShowModal returns only
  // after the dialog has closed, so the buttons are used while m exists.
  m.SetContent(NoticeDetail(owner, [&m] { m.Close(true); }, notice, NoticeNow(neighbours), neighbours));
  m.ShowModal();
}

}  // namespace Pylonar::UI
