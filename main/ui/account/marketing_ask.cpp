/*
 * Decides whether to put a consent question to the signed-in person, shows it and saves the reply.
 * A window activation starts a timer, the timer runs Check, and Check asks the account for the
 * answer it knows. That reply is posted to the UI loop, where the conditions are tested again
 * before Ask opens the dialog. A button leads to Answer, which saves through the account, and a
 * successful save leads to Remember. One static state, shared by the whole process, keeps checks
 * from overlapping.
 */
#include "main/ui/account/marketing_ask.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
const QString QuestionGlyph(QChar(0x003F));
const QString DoneGlyph(QChar(0x2713));
const QString FailedGlyph(QChar(0x26A0));

// Once asked is set, every later check ends at once until ResetForTests. busy covers a single
// request, from the call to the posted reply, so a second activation meanwhile sends nothing.
struct MarketingState {
  bool asked = false;
  bool busy = false;
  int64_t since = -1;  // program clock when the first check began waiting; -1: not yet
};
MarketingState& S() {
  static MarketingState s;
  return s;
}

// Splits the setting at commas and skips empty entries: "a,,b,a" gives a, b, a. Remember removes
// the duplicates.
std::vector<std::string> Answered() {
  std::vector<std::string> out;
  std::string text = Base::Prefs::GetString(MarketingAsk::AnsweredKey, "");
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool OverlayVisible(const MarketingAsk::Services& services) { return services.overlayVisible && services.overlayVisible(); }

// Another window of the program is open: a dialog (whoever owns it), an open menu or list, or
// any window the main window owns. The question must not come up under the person's hand while
// they use one of them, where the click or key meant for it would answer the question.
bool OwnsOpenWindow(MainWindow* w) {
  if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) return true;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == w || !top->isVisible() || top->windowType() == Qt::ToolTip) continue;
    if (qobject_cast<QDialog*>(top) || top->windowType() == Qt::Popup ||
        (top->parentWidget() && top->parentWidget()->window() == w))
      return true;
  }
  return false;
}

// Starts the check a while after each activation of the window.
class ActivationWatch : public QObject {
 public:
  ActivationWatch(MainWindow* w, MarketingAsk::Services services)
      : QObject(w), w_(w), services_(std::move(services)) {
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == parent() && e->type() == QEvent::WindowActivate) {
      timer_.Start(MarketingAsk::AfterActivationMs, 0, [this, w = w_] {
        if (!w) return;
        // Check keeps this condition and calls it again when the reply arrives, perhaps after the
        // window is gone, so it tests the guarded pointer each time.
        MarketingAsk::Check(w, [w] { return w && w->Tabs().empty() && w->Detached().Tabs().empty(); }, services_);
      });
    }
    return false;
  }

 private:
  QPointer<MainWindow> w_;
  const MarketingAsk::Services services_;
  UiTimer timer_;
};
}  // namespace

bool MarketingAsk::Asked() { return S().asked; }
bool MarketingAsk::Busy() { return S().busy; }
void MarketingAsk::ResetForTests() { S() = MarketingState{}; }

void MarketingAsk::WatchActivations(MainWindow* window, Services services) {
  if (window) new ActivationWatch(window, std::move(services));
}

void MarketingAsk::Check(MainWindow* window, std::function<bool()> condition, const Services& services) {
  auto& s = S();
  Cloud::CloudAccount* account = services.account;
  if (s.asked || s.busy || !window || !account) return;
  if (!window->isVisible()) return;
  if (!condition || !condition()) return;
  if (!account->IsSignedIn()) return;
  if (OverlayVisible(services) || OwnsOpenWindow(window)) return;
  std::string id = account->AccountId();
  if (id.empty()) return;
  auto answered = Answered();
  if (std::find(answered.begin(), answered.end(), id) != answered.end()) {
    s.asked = true;
    return;
  }
  // Only the first check sets this; a retry keeps the old start. With a start of 1000 ms, a reply
  // handled at 9000 still asks (8000 <= AskWithinMs), and one at 9001 does not.
  if (s.since < 0) s.since = Sys::TickMs();
  s.busy = true;
  QPointer<MainWindow> w(window);
  try {
    // The captures are copies because Check may have returned before the reply comes. The callback
    // itself only posts, since it may arrive off the UI thread, where the state and the widgets
    // must not be touched.
    account->Marketing([w, id, condition, services](std::optional<Cloud::CloudAccount::MarketingFlags> flags) {
      UiTimer::Post([w, id, condition, services, flags] {
        auto& st = S();
        st.busy = false;
        // Without an answer asked stays false, so a later activation tries again.
        if (!flags) return;
        if (flags->known) {
          Remember(id);
          st.asked = true;
          return;
        }
        // The ask step.
        if (st.asked || !w) return;
        // A tab, menu or dialog may have opened during the request. Returning before asked is set
        // leaves the question to a later check, still timed from the first one.
        if (!condition() || OverlayVisible(services) || OwnsOpenWindow(w)) return;
        // Set before Ask, whose dialog runs an event loop in which another activation could start
        // a check. A late reply also ends the asking for this run.
        st.asked = true;
        int64_t t = Sys::TickMs() - st.since;
        if (t <= AskWithinMs) Ask(w, id, services.account);
        else Base::App::Log("Marketing question skipped: the service answered after " + std::to_string(t / 1000) + " s");
      });
    });
  } catch (const std::exception& e) {
    // A throw would otherwise leave busy set and block every later check.
    s.busy = false;
    Base::App::Log(std::string("Marketing check failed: ") + e.what());
  }
}

void MarketingAsk::Ask(MainWindow* window, const std::string& accountId, Cloud::CloudAccount* account) {
  Base::App::Log("Marketing question shown");
  Modal m(window, Tr("소식을 받아 보시겠어요?"), {}, QuestionGlyph, std::nullopt, 440);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  v->addWidget(Ui::Text(Tr("새 기능, 할인과 이벤트 소식을 이메일로 보내 드려도 될까요?"), 13.5, Ui::TextTone, 400, true));
  v->addWidget(Ui::Text(Tr("언제든지 설정에서 바꿀 수 있습니다."), 13.5, Ui::TextTone, 400, true));
  v->addWidget(Ui::Text(Tr("서비스 운영에 꼭 필요한 안내는 이 선택과 관계없이 보내 드립니다."), 12.5, Ui::MutedTone, 400, true));
  m.SetContent(content);
  QPointer<MainWindow> w(window);
  // Makes the click handler of each button. Closing the dialog any other way runs neither, so
  // nothing is saved. The handlers hold copies because the save may finish after Ask has returned.
  auto answer = [w, accountId, account](bool consent) {
    return [w, accountId, account, consent] {
      Answer(w, account, consent, [accountId](bool ok) {
        if (ok) Remember(accountId);
      });
    };
  };
  m.AddButton(Tr("받지 않기"), false, answer(false));
  m.AddButton(Tr("받기"), true, answer(true));
  m.ShowModal();
}

// A missing account, a throw and a refused save all go through finish, so each shows the failure
// notice and passes false to done. done runs even if the window is gone.
void MarketingAsk::Answer(MainWindow* window, Cloud::CloudAccount* account, bool consent, std::function<void(bool)> done) {
  QPointer<MainWindow> w(window);
  auto finish = [w, consent, done](bool ok) {
    UiTimer::Post([w, consent, done, ok] {
      if (w) {
        QString text = !ok ? Tr("선택을 저장하지 못했습니다. 나중에 다시 시도해 주세요.")
                       : consent ? Tr("소식을 보내 드리겠습니다.")
                                 : Tr("소식을 보내지 않겠습니다.");
        w->Notify(text, ok ? DoneGlyph : FailedGlyph, std::nullopt, NoticeMs);
      }
      if (done) done(ok);
    });
  };
  if (!account) {
    finish(false);
    return;
  }
  try {
    account->SetMarketing(consent, finish);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Marketing answer failed: ") + e.what());
    finish(false);
  }
}

// Keeps the first occurrence of each entry, in order: "a,,b,a" plus c becomes "a,b,c". The new
// account comes last, so when ten others are already stored it is the one left out.
void MarketingAsk::Remember(const std::string& account) {
  auto list = Answered();
  std::vector<std::string> kept;
  list.push_back(account);
  for (const auto& a : list)
    if (std::find(kept.begin(), kept.end(), a) == kept.end() && kept.size() < MaxAccounts) kept.push_back(a);
  std::string joined;
  for (const auto& a : kept) joined += (joined.empty() ? "" : ",") + a;
  Base::Prefs::SetString(AnsweredKey, joined);
}

}  // namespace Pylonar::UI
