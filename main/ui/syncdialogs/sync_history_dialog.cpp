/*
 * Builds a modal list of past days, deleted documents and hosts with changed addresses, and
 * carries out the action behind each row's button. A shared HistoryView ties the pieces together:
 * Load clears the list and starts two reads, and Show fills it once both have answered. The row
 * buttons lead to Restore, Undelete or UndoAddress, which run one at a time and, once answered,
 * end in Load while the dialog is open, so rows are not patched in place. Answers arrive in posted
 * callbacks that may outlast the dialog, so they check the view's guarded pointers before they
 * touch a widget.
 */
#include "main/ui/syncdialogs/sync_history_dialog.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/qt_text.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/syncdialogs/sync_dialog.h"

namespace Pylonar::UI {
namespace {
const QString WarningGlyph = QString::fromUtf8("\u26A0");

// Shared by the callbacks and button handlers of one open dialog. The QPointers turn null when the
// Modal and its layout are destroyed, so a late answer finds nothing to draw on. `account` is a
// plain pointer and must stay valid while the dialog is open.
struct HistoryView {
  QPointer<Modal> dialog;
  QPointer<QVBoxLayout> list;
  SyncAccount* account = nullptr;  // the account whose history it shows
  // `busy` blocks a second restore, undelete or undo until the first one answers. `suppress` makes
  // KeepToggled ignore the switch, both while its own request runs and while code moves the switch
  // back.
  bool busy = false, suppress = false;
  // Number of the latest read. Answers to an older one are dropped, for example those of read 1
  // when a reload has already made this 2.
  uint64_t load = 0;
};

void Load(const std::shared_ptr<HistoryView>& view);

TextBlock* Note(const QString& text, std::optional<Tone> tone = std::nullopt) {
  auto* t = Ui::Text(text, 12.5, tone.value_or(Ui::SubTone), 400, true);
  t->setObjectName("historyNote");
  return t;
}
TextBlock* Header(const QString& text) {
  auto* t = Ui::Text(text, 13, Ui::AccentTone, 600);
  t->setContentsMargins(0, 8, 0, 0);
  return t;
}

// `left` may be null, as it is for days and address changes. Only the middle part has a stretch
// factor, so it takes the spare width and the buttons line up at the right edge.
QWidget* Row(QWidget* left, QWidget* middle, QPushButton* action) {
  auto* row = new QWidget;
  row->setObjectName("historyRow");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 2, 0, 2);
  h->setSpacing(0);
  if (left) h->addWidget(left, 0, Qt::AlignVCenter);
  h->addWidget(middle, 1);
  h->addWidget(action, 0, Qt::AlignVCenter);
  return row;
}

QWidget* Stack(const QString& top, const QString& bottom) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 8, 0);
  v->setSpacing(1);
  v->addWidget(Ui::Text(top, 13.5, Ui::TextTone));
  v->addWidget(Ui::Text(bottom, 12, Ui::SubTone, 400, true));
  return w;
}

// A count of zero is left out: 12 documents and 3 codes give both parts, 4 documents and no codes
// only the first. With both at zero the first test wins and the text says 0 documents.
QString DayCounts(const SyncHistoryDay& day) {
  if (day.Codes == 0) return Q(Base::Lang::TrFormat("문서 {0}개", day.Docs));
  if (day.Docs == 0) return Q(Base::Lang::TrFormat("일회용 코드 {0}개", day.Codes));
  return Q(Base::Lang::TrFormat("문서 {0}개, 일회용 코드 {1}개", day.Docs, day.Codes));
}

const char* KindGlyph(const std::string& kind) {
  if (kind == "host") return "\u25A3";
  if (kind == "forward") return "\u21C4";
  if (kind == "macro") return "\u2328";
  if (kind == "otp") return "\u2689";
  return "\u25A4";
}

// Asks first and takes `busy` only after a yes, so a declined question leaves the view ready for
// another action.
void Restore(const std::shared_ptr<HistoryView>& view, const SyncHistoryDay& day) {
  SyncAccount* acc = view->account;
  if (view->busy || !acc || !view->dialog) return;
  if (!Dialogs::Ask(view->dialog, Q(Base::Lang::TrFormat("{0}의 상태로 되돌릴까요?", SyncHistoryDialog::DayText(day.Label).toStdString())),
                    Tr("그날이 끝날 때의 동기화 데이터가 모든 기기에 돌아옵니다. 그 뒤의 변경은 기록에 남습니다."),
                    Tr("되돌리기"), false))
    return;
  view->busy = true;
  // The callback keeps the view alive, so the flags can still be written after the dialog has
  // closed. `busy` is cleared ahead of the dialog check, and the reload follows a failure as well
  // as a success.
  acc->HistoryRestore(day.Day, [view](SyncAccount::Error error, int32_t restored) {
    UiTimer::Post([view, error, restored] {
      view->busy = false;
      if (!view->dialog) return;
      if (error) Dialogs::Info(view->dialog, Tr("되돌리지 못했습니다"), SyncHistoryDialog::ResultText(error), WarningGlyph);
      else
        Dialogs::Info(view->dialog, Tr("동기화 기록"),
                      restored != 0 ? Q(Base::LangCount::Tr("항목 {0}개를 되돌렸습니다.", restored)) : Tr("바꿀 것이 없었습니다."),
                      QString::fromUtf8("\u2139"));
      Load(view);
    });
  });
}

// Runs one action of the account while no other runs; a failure is shown under `failed`, then
// the list is read again.
void RunThenReload(const std::shared_ptr<HistoryView>& view, const QString& failed,
                   const std::function<void(SyncAccount&, SyncAccount::Done)>& action) {
  SyncAccount* acc = view->account;
  if (view->busy || !acc) return;
  // The action has to call its Done on failure too: until then `busy` stays set and the other row
  // buttons do nothing.
  view->busy = true;
  action(*acc, [view, failed](SyncAccount::Error error) {
    UiTimer::Post([view, failed, error] {
      view->busy = false;
      if (!view->dialog) return;
      if (error) Dialogs::Info(view->dialog, failed, SyncHistoryDialog::ResultText(error), WarningGlyph);
      Load(view);
    });
  });
}

void Undelete(const std::shared_ptr<HistoryView>& view, const SyncTrashedDoc& doc) {
  RunThenReload(view, Tr("되살리지 못했습니다"),
                [doc](SyncAccount& acc, SyncAccount::Done done) { acc.HistoryUndelete(doc, std::move(done)); });
}

void UndoAddress(const std::shared_ptr<HistoryView>& view, const SyncAddressChange& change) {
  RunThenReload(view, Tr("되돌리지 못했습니다"),
                [change](SyncAccount& acc, SyncAccount::Done done) { acc.UndoAddressChange(change, std::move(done)); });
}

// Saved hosts whose address a synced document changed: the person can put each one back.
void ShowAddressChanges(const std::shared_ptr<HistoryView>& view, QVBoxLayout* list) {
  SyncAccount* acc = view->account;
  // Comes straight from the account without a callback. An empty result leaves out the heading as
  // well.
  std::vector<SyncAddressChange> changes = acc ? acc->AddressChanges() : std::vector<SyncAddressChange>();
  if (changes.empty()) return;
  list->addWidget(Header(Tr("주소가 바뀐 호스트")));
  list->addWidget(Note(Tr("동기화로 받은 항목이 저장된 호스트의 주소를 바꿨습니다. 직접 바꾼 것이 아니면 되돌리세요.")));
  for (const SyncAddressChange& c : changes) {
    auto* b = Ui::Button(Tr("주소 되돌리기"), false);
    b->setObjectName("undoAddress");
    // Copies the change, because `changes` is a local that is gone by the time the button is
    // clicked.
    QObject::connect(b, &QPushButton::clicked, b, [view, c] { UndoAddress(view, c); });
    list->addWidget(Row(nullptr,
                        Stack(c.Name.empty() ? Tr("(이름 없음)") : Q(c.Name),
                              Q(Base::Lang::TrFormat("{0}에서 {1}(으)로, {2}", c.From, c.To, HomePane::WhenText(c.At)))),
                        b));
  }
}

// Turning history off needs a yes, turning it on does not. The switch has already moved when this
// runs, so a no has to move it back.
void KeepToggled(const std::shared_ptr<HistoryView>& view, Switch* sw, bool on) {
  SyncAccount* acc = view->account;
  if (view->suppress || !acc || !view->dialog) return;
  QPointer<Switch> s(sw);
  if (!on && !Dialogs::Ask(view->dialog, Tr("기록을 끌까요?"),
                           Tr("지금까지의 기록이 지워지고, 지난 날로 되돌리거나 지운 항목을 살릴 수 없게 됩니다."),
                           Tr("기록 끄기"), true)) {
    // Without this guard, a SetOn that reports through Toggled would come back here for a change
    // the person did not make.
    view->suppress = true;
    if (s) s->SetOn(true);
    view->suppress = false;
    return;
  }
  // Unlike the short guard above, this one holds until the answer, so toggles in between send
  // nothing. On an error the switch goes back to !on while the guard is still set, and Load then
  // builds a new switch from the `keep` it reads.
  view->suppress = true;
  acc->HistorySetKeep(on, [view, s, on](SyncAccount::Error error) {
    UiTimer::Post([view, s, on, error] {
      if (error && view->dialog) {
        Dialogs::Info(view->dialog, Tr("동기화 기록"), SyncHistoryDialog::ResultText(error), WarningGlyph);
        if (s) s->SetOn(!on);
      }
      view->suppress = false;
      Load(view);
    });
  });
}

void Clear(QVBoxLayout* list) {
  // takeAt hands over the layout item but does not free its widget, so both are released here: the
  // item at once, the widget through deleteLater, which waits for the event loop. Hiding and
  // unparenting take the widget off the panel right away.
  while (QLayoutItem* it = list->takeAt(0)) {
    if (QWidget* w = it->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
    delete it;
  }
}

void Show(const std::shared_ptr<HistoryView>& view, const SyncAccount::HistoryDaysAnswer& days,
          const SyncAccount::HistoryTrashAnswer& trash) {
  QVBoxLayout* list = view->list;
  if (!list) return;
  // Load left two entries, the introduction at index 0 and the loading text at index 1. Only the
  // second is removed.
  if (QLayoutItem* loading = list->count() > 1 ? list->itemAt(1) : nullptr) {
    if (loading->widget()) loading->widget()->deleteLater();
    list->removeItem(loading);
    delete loading;
  }
  // Placed before the check on `days`, so changed addresses appear even when the history could not
  // be read.
  ShowAddressChanges(view, list);
  if (!days.days) {
    // Being signed out is an ordinary state and keeps the muted tone; anything else that leaves
    // the days unset is shown in the danger tone.
    bool quiet = days.error && *days.error == SyncHistoryDialog::NotSignedIn;
    list->addWidget(Note(SyncHistoryDialog::ResultText(days.error),
                         quiet ? std::nullopt : std::optional<Tone>(Ui::DangerTone)));
    return;
  }
  auto* sw = new Switch(Tr("동기화 기록 남기기"), days.keep);
  sw->setObjectName("keepSwitch");
  sw->Toggled.connect([view, sw](bool on) { KeepToggled(view, sw, on); });
  list->addWidget(sw);
  list->addWidget(Note(days.keep ? Tr("매일 끝날 때의 상태가 30일 동안 남습니다.")
                                 : Tr("기록이 꺼져 있습니다. 켜면 오늘부터 남습니다.")));
  // With history off the list ends here, and the trash answer is not shown although it was read.
  if (!days.keep) return;
  list->addWidget(Header(Tr("날짜별 기록")));
  if (days.days->empty()) list->addWidget(Note(Tr("아직 남은 기록이 없습니다.")));
  for (const SyncHistoryDay& day : *days.days) {
    auto* b = Ui::Button(Tr("되돌리기"), false);
    QObject::connect(b, &QPushButton::clicked, b, [view, day] { Restore(view, day); });
    list->addWidget(Row(nullptr, Stack(SyncHistoryDialog::DayText(day.Label), DayCounts(day)), b));
  }
  list->addWidget(Header(Tr("지운 항목")));
  // Unset documents without an error count as an empty trash, just like an empty vector below.
  if (!trash.docs) {
    list->addWidget(trash.error ? Note(SyncHistoryDialog::ResultText(trash.error), Ui::DangerTone)
                                : Note(Tr("휴지통이 비어 있습니다.")));
    return;
  }
  if (trash.docs->empty()) list->addWidget(Note(Tr("휴지통이 비어 있습니다.")));
  for (const SyncTrashedDoc& doc : *trash.docs) {
    auto* b = Ui::Button(Tr("되살리기"), false);
    QObject::connect(b, &QPushButton::clicked, b, [view, doc] { Undelete(view, doc); });
    auto* glyph = Ui::IconText(QString::fromUtf8(KindGlyph(doc.Kind)), 15, Ui::SubTone);
    glyph->setContentsMargins(0, 0, 10, 0);
    list->addWidget(Row(glyph,
                        Stack(SyncHistoryDialog::DocLabel(doc),
                              Q(Base::Lang::TrFormat("{0}에 지움", HomePane::WhenText(doc.DeletedAt)))),
                        b));
  }
}

void Load(const std::shared_ptr<HistoryView>& view) {
  QVBoxLayout* list = view->list;
  SyncAccount* acc = view->account;
  if (!list) return;
  Clear(list);
  list->addWidget(Note(Tr("동기화한 데이터는 서비스에 날마다 기록됩니다. 지난 날로 되돌리거나 지운 항목을 살릴 수 있습니다.")));
  list->addWidget(Ui::Text(Tr("불러오는 중…"), 13, Ui::SubTone));
  if (!acc) return;
  uint64_t load = ++view->load;
  // Both reads run together; the list is shown once both answered.
  struct Pair {
    // Unset means not answered yet. An answer that carries an error still counts as an answer.
    std::optional<SyncAccount::HistoryDaysAnswer> days;
    std::optional<SyncAccount::HistoryTrashAnswer> trash;
  };
  auto both = std::make_shared<Pair>();
  // Runs after each answer. The first call finds the other half unset and returns; the second
  // shows the list, whichever read was faster.
  auto done = [view, both, load] {
    if (!both->days || !both->trash || load != view->load) return;
    Show(view, *both->days, *both->trash);
  };
  acc->HistoryDays([both, done](SyncAccount::HistoryDaysAnswer a) {
    UiTimer::Post([both, done, a] {
      both->days = a;
      done();
    });
  });
  acc->HistoryTrash([both, done](SyncAccount::HistoryTrashAnswer a) {
    UiTimer::Post([both, done, a] {
      both->trash = a;
      done();
    });
  });
}

}  // namespace

QString SyncHistoryDialog::DayText(const std::string& label) {
  // "2025-12-28" becomes "2025년 12월 28일". A label that does not fit the pattern is shown
  // unchanged.
  QDate d = QDate::fromString(Q(label), DatePattern);
  if (!d.isValid()) return Q(label);
  return Q(Base::Lang::TrFormat("{0}년 {1}월 {2}일", d.year(), d.month(), d.day()));
}

QString SyncHistoryDialog::DocLabel(const SyncTrashedDoc& doc) {
  // Documents of the fixed kind are named by their id, so "settings" gets its label and an
  // unlisted id is shown as it is. Other kinds use their title.
  if (doc.Kind == FixedKind) {
    static const std::pair<const char*, const char*> fixed[] = {
        {"bundles", "동시 연결 묶음"}, {"aikeys", "AI 키"},        {"settings", "설정"},
        {"tags", "태그"},             {"groups", "그룹 아이콘"}, {"snippets", "명령 조각"},
    };
    for (const auto& [id, label] : fixed)
      if (doc.Id == id) return Tr(label);
    return Q(doc.Id);
  }
  return doc.Title.empty() ? Tr("(이름 없음)") : Q(doc.Title);
}

// Compares whole strings, so "HTTP 404" gets its own sentence while "HTTP 500" falls through to
// the last line and is quoted there.
QString SyncHistoryDialog::ResultText(const std::optional<std::string>& error) {
  std::string e = error.value_or("");
  if (e == NotSignedIn) return Tr("기록을 보려면 로그인하세요.");
  if (e == NoKey) return Tr("이 PC에 계정 키가 없어 기록을 열 수 없습니다.");
  if (e == TooLarge) return Tr("항목이 너무 커서 되살릴 수 없습니다.");
  if (e == NotFound) return Tr("서비스에 그 기록이 없습니다.");
  if (e == AddressMoved) return Tr("그 뒤에 호스트의 주소가 다시 바뀌어 그대로 두었습니다.");
  return Q(Base::Lang::TrFormat("서비스가 요청을 처리하지 못했습니다: {0}", e));
}

std::optional<bool> SyncHistoryDialog::Show(QWidget* owner, SyncAccount* account) {
  Modal m(owner, Tr("동기화 기록"), Tr("지난 날로 되돌리고 지운 항목을 살립니다"), QString::fromUtf8("\u21BA"),
          Ui::AccentTone, 520);
  auto* panel = new QWidget;
  auto* list = new QVBoxLayout(panel);
  list->setContentsMargins(0, 0, 14, 0);
  list->setSpacing(8);
  auto* scroll = new QScrollArea;
  // Lets the panel follow the viewport's width and grow as the list is refilled.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(520);
  scroll->setMinimumHeight(260);
  scroll->setWidget(panel);
  auto* holder = new QWidget;
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(0, 0, 0, 0);
  hv->addWidget(scroll);
  list->setAlignment(Qt::AlignTop);
  m.SetContent(holder);
  m.AddButton(Tr("닫기"), true);
  auto view = std::make_shared<HistoryView>();
  view->dialog = &m;
  view->account = account;
  view->list = list;
  // The view's pointers must be set by now, since Load returns at once without a list. Running it
  // before ShowModal puts the introduction and loading text in place when the dialog opens.
  Load(view);
  return m.ShowModal();
}

}  // namespace Pylonar::UI
