/*
 * Asks the person at this PC whether phones may unlock the app and stores each approval. Hook
 * subscribes to new requests and to lock changes; both lead to AskWaiting, which starts one round
 * after a short gathering delay. A round takes the waiting ids, refreshes the device list for the
 * labels, shows one dialog for a single id or for several, and then runs again until nothing is
 * left. The shared state holds the waiting ids and a busy flag that keeps rounds from overlapping.
 */
#include "main/ui/approval/unlock_approval.h"

#include <QCheckBox>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/security/pin_lock.h"
#include "main/security/unlock_phones.h"
#include "main/ui/approval/approval_account.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

namespace {

const QString PhoneGlyph = QString::fromUtf8("\u260E");

struct State {
  // Guards `pending`, which the request handler fills directly before it posts the rest of the
  // work to the UI timer.
  std::mutex mu;
  std::set<std::string> pending;
  bool busy = false;
  QPointer<QWidget> owner;
  ApprovalAccount* account = nullptr;
  std::vector<boost::signals2::scoped_connection> connections;
  UiTimer gather;
};

State& S() {
  // Allocated once and never deleted, so no destructor of it runs at program exit.
  static State* s = new State;
  return *s;
}

// Copies and clears under one lock, so an id that arrives meanwhile is kept for the next round.
// The set merges repeated requests from one phone and returns the ids sorted.
std::vector<std::string> TakePending() {
  std::lock_guard lock(S().mu);
  std::vector<std::string> out(S().pending.begin(), S().pending.end());
  S().pending.clear();
  return out;
}

bool Allowed(const std::string& id) { return Security::UnlockPhones::List().count(id) > 0; }

void Apply(const std::string& id) {
  if (!Security::UnlockPhones::Approve(id)) Base::App::Log("unlock: a phone's approval was not stored");
}

// One round: the requests gathered so far; the next round takes those that came meanwhile.
void Round() {
  State& s = S();
  // While the app is locked nothing is taken: the ids stay pending, the round ends, and the
  // lock-change handler starts a new one after unlocking.
  auto ids = Security::AppLock::Locked() ? std::vector<std::string>{} : TakePending();
  // Ids for which UnlockPhones has no name are dropped without a question.
  ids.erase(std::remove_if(ids.begin(), ids.end(), [](const std::string& id) { return !Security::UnlockPhones::NameOf(id); }),
            ids.end());
  if (ids.empty()) {
    // The one place where a chain of rounds ends; until then AskWaiting returns early and new ids
    // simply collect in `pending`.
    s.busy = false;
    return;
  }
  auto ask = [ids] {
    if (ids.size() == 1) UnlockApproval::AskOne(ids[0]);
    else UnlockApproval::AskMany(ids);
    Round();
  };
  // The labels use the current device list.
  if (s.account) s.account->RefreshDevices([ask] { UiTimer::Post(ask); });
  else ask();
}

}  // namespace

void UnlockApproval::Hook(QWidget* owner, ApprovalAccount* account) {
  State& s = S();
  s.owner = owner;
  s.account = account;
  {
    std::lock_guard lock(s.mu);
    // Loads requests made before the connection existed. No question starts here, so they wait for
    // the next call of AskWaiting.
    for (const auto& id : Security::UnlockPhones::Pending()) s.pending.insert(id);
  }
  s.connections.emplace_back(Security::UnlockPhones::Requested.connect([](const std::string& id) {
    {
      std::lock_guard lock(S().mu);
      S().pending.insert(id);
    }
    UiTimer::Post([] { AskWaiting(); });
  }));
  s.connections.emplace_back(Security::AppLock::Changed.connect([] {
    if (!Security::AppLock::Locked()) UiTimer::Post([] { AskWaiting(); });
  }));
}

bool UnlockApproval::Busy() { return S().busy; }

void UnlockApproval::AskWaiting() {
  State& s = S();
  // Returning early loses nothing, since the ids remain in `pending` for a later call.
  if (s.busy || Security::AppLock::Locked() || !s.account || !s.account->IsSignedIn()) return;
  // Set before the delay and not in Round, so requests arriving during the delay join this round
  // instead of starting a second one.
  s.busy = true;
  s.gather.Start(GatherMs, 0, [] { Round(); });
}

QString UnlockApproval::DeviceLabel(const std::string& id) {
  std::vector<Cloud::CloudDevice> list = S().account ? S().account->Devices() : std::vector<Cloud::CloudDevice>{};
  std::vector<Cloud::CloudDevice> matches;
  for (const auto& d : list) {
    if (d.Kind != ApprovalDialog::SpecialKind && (d.LinkId == id || d.Id == id)) matches.push_back(d);
  }
  // Only a single match gives a usable name. With none, or with several, the label falls back to
  // the recent name, if there is one, and the first eight characters of the id, plus a note on
  // which case it was.
  if (matches.size() == 1) {
    const auto& d = matches[0];
    std::string name = d.Name;
    bool twin = std::count_if(list.begin(), list.end(), [&](const Cloud::CloudDevice& o) { return o.Name == d.Name; }) > 1;
    // Two devices named "Phone" are told apart by the end of their ids: id "a1b2c3d4" gives "Phone
    // c3d4". An id of four characters or fewer is added whole.
    if (twin) name += " " + d.Id.substr(d.Id.size() > 4 ? d.Id.size() - 4 : 0);
    return Q(d.Detail.empty() ? name : name + " \u00b7 " + d.Detail);
  }
  std::string recent;
  if (S().account) {
    auto names = S().account->RecentNames();
    auto it = names.find(id);
    if (it != names.end()) recent = it->second;
  }
  std::string label = recent.empty() ? "" : recent + " \u00b7 ";
  label += id.substr(0, 8);
  label += matches.empty() ? Base::Lang::Tr(" (목록에 없는 기기)") : Base::Lang::Tr(" (같은 이름의 기기 여럿)");
  return Q(label);
}

void UnlockApproval::AskOne(const std::string& id) {
  bool known = Allowed(id);
  Modal dialog(S().owner, known ? Tr("휴대폰이 다시 잠금 해제를 요청합니다") : Tr("새 휴대폰의 잠금 해제 요청"),
               DeviceLabel(id), PhoneGlyph, Ui::WarningTone, 520);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QString question = Tr("이 휴대폰으로 Pylonar 잠금을 풀 수 있게 할까요?");
  dialog.SetContent(Ui::Points(known ? Tr("이 휴대폰은 이미 잠금을 풀 수 있습니다.") + "\n" + question : question, 14,
                               Ui::BodyTone));
  // Only the allow button sets this, so closing the dialog in another way counts as a decline. A
  // decline is just logged; a phone that was already allowed keeps its permission.
  bool allowed = false;
  dialog.AddButton(Tr("거절"), false, {}, std::nullopt, true, false, true);
  dialog.AddButton(Tr("허용"), true, [&] { allowed = true; }, std::nullopt, true, true, false);
  dialog.ShowModal();
  Base::App::Log(std::string("unlock: a phone's request was ") + (allowed ? "allowed" : "declined"));
  if (allowed) Apply(id);
}

void UnlockApproval::AskMany(const std::vector<std::string>& ids) {
  Modal dialog(S().owner, Tr("새 휴대폰의 잠금 해제 요청"),
               Q(Base::Lang::TrFormat("요청 {0}건", static_cast<int64_t>(ids.size()))), PhoneGlyph, Ui::WarningTone, 520);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  v->addWidget(Ui::Points(Tr("아래 휴대폰들이 Pylonar 잠금을 풀 수 있게 해 달라고 요청했습니다. 허용할 휴대폰을 고르세요."), 14,
                          Ui::BodyTone));
  // Built in the order of `ids`, so boxes[i] belongs to ids[i] when the answer is read below.
  std::vector<QCheckBox*> boxes;
  for (const auto& id : ids) {
    QString text = DeviceLabel(id);
    if (Allowed(id)) text += Tr(" (이미 허용됨)");
    auto* box = new QCheckBox(text);
    box->setObjectName("phoneTick");
    box->setChecked(true);
    v->addWidget(box);
    boxes.push_back(box);
  }
  dialog.SetContent(body);
  bool allowed = false;
  dialog.AddButton(Tr("거절"), false, {}, std::nullopt, true, false, true);
  auto* allow = dialog.AddButton(Tr("허용"), true, [&] { allowed = true; }, std::nullopt, true, true, false);
  allow->setEnabled(false);
  for (auto* b : boxes) {
    // The button starts disabled, and `clicked` reacts to the person, not to setChecked above.
    // Each click then enables it if at least one box is ticked: of three ticked boxes, unticking
    // one leaves two and enables it.
    QObject::connect(b, &QCheckBox::clicked, allow, [allow, boxes] {
      allow->setEnabled(std::any_of(boxes.begin(), boxes.end(), [](QCheckBox* c) { return c->isChecked(); }));
    });
  }
  dialog.ShowModal();
  std::vector<std::string> accepted;
  if (allowed) {
    // Ticks count only after the allow button; otherwise `accepted` stays empty and no phone is
    // approved.
    for (size_t i = 0; i < ids.size(); ++i)
      if (boxes[i]->isChecked()) accepted.push_back(ids[i]);
  }
  Base::App::Log("unlock: " + std::to_string(ids.size()) + " phone requests, " + std::to_string(accepted.size()) +
                 " allowed");
  for (const auto& id : accepted) Apply(id);
}

void UnlockApproval::Reset() {
  State& s = S();
  // Disconnect and stop the timer first, so that no new request or delayed round starts from them
  // once the state is cleared.
  s.connections.clear();
  s.gather.Stop();
  std::lock_guard lock(s.mu);
  s.pending.clear();
  s.busy = false;
  s.account = nullptr;
}

}  // namespace Pylonar::UI
