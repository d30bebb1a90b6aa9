/*
 * Connects the program's cloud account to the start, the sync dialogs, the title bar and the vault
 * panel. A factory placed among the start's neighbours builds the account; the window functions
 * later get it back as a general CloudSync, cast it to CloudLink, and leave their part out when
 * there is none. ProgramSyncAccount stands between the dialogs and that account: quick questions
 * are answered directly, slow ones run in the background, and their callbacks are called from
 * there, not from the UI thread. Windows are held by guarded pointers but the account by bare
 * ones, so it has to outlive the windows and the work it was given.
 */
#include "main/app/program/cloud_wiring.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include "main/app/program/approval_wiring.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/app/program/boot.h"
#include "main/app/program/key_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/config_file.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/service_problem.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/keys/recovery_codes.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/services/account_deletion.h"
#include "main/cloud/services/service_extras.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "main/releases/release_check.h"
#include "main/service_link/secure_service.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/account/sign_in_notice.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/syncdialogs/sync_history_dialog.h"

namespace Pylonar {

using Json = nlohmann::json;
using Kind = Cloud::AccountState::Kind;

namespace {
QString Tr(const char* text) { return QString::fromStdString(Base::Lang::Tr(text)); }

// The window's sign-in: where the notice that the browser will warn may be due, the service's
// address is reached first (off the UI thread), so that a wrong address or a certificate this
// PC does not trust shows only its error (the sign-in says it in words and opens no browser),
// and the notice comes only before a browser that will open and warn: one whose certificate
// the system's authorities do not vouch for.
void StartSignIn(QPointer<QWidget> owner, Cloud::CloudLink* link) {
  // With no notice due there is nothing to find out first, and the sign-in starts at once.
  if (!UI::SignInNotice::Wanted()) {
    link->SignIn();
    return;
  }
  // The owner may close while the service is being reached; the guarded pointer then turns null
  // instead of dangling. The link is a bare pointer and must live until the posted step has run.
  link->RunInBackground([owner, link] {
    // Each value starts as what holds if its step does not contradict it: an exception means not
    // reached, and trusted stays false unless the check says otherwise.
    bool reached = true, trusted = false;
    try {
      link->SignInFlow().CheckService();
      trusted = Cloud::AccountSignIn::ServiceTrustedBy("");
    } catch (const std::exception&) {
      reached = false;
    }
    // Back to the UI thread, because the notice is a window. Of the outcomes only one shows it:
    // reached but not trusted. Not reached goes straight to the sign-in, as does reached and
    // trusted.
    UI::UiTimer::Post([owner, link, reached, trusted] {
      if (!reached || trusted)
        link->SignIn();
      else
        UI::SignInNotice::Then(owner, [link] { link->SignIn(); });
    });
  });
}
}  // namespace

// Hands over functions and not values, so the addresses and the configuration are read when the
// flags ask for them and not when this source is made.
Releases::RemoteFlags::Source RemoteFlagsSource() {
  Releases::RemoteFlags::Source source;
  source.own = [] { return Releases::RemoteFlags::OwnAddress{Cloud::Endpoints::FlagsUrl(), Cloud::Endpoints::CaFile()}; };
  source.configured = [] { return Cloud::ConfigFile::Load(); };
  return source;
}

// Only stores the factory; the account is built when the start calls it. The account's callbacks
// are moved into the new link, so the factory's caller keeps nothing of them.
void AddCloudAccount(Neighbours& n) {
  n.cloud = [](Hosts::Vault* vault, Hosts::ForwardStore* forwards,
               Cloud::SyncNeighbours neighbours) -> std::shared_ptr<Cloud::CloudSync> {
    // The account works on the vault, so without one there is none, and the program goes on
    // without it.
    if (!vault) return nullptr;
    // The account and its announcing after a service change, which ends with it.
    struct Held {
      // Members are destroyed in reverse order: the announcement is disconnected first, and only
      // then is this hold on the account given up.
      std::shared_ptr<Cloud::CloudLink> link;
      boost::signals2::scoped_connection announce;
    };
    auto held = std::make_shared<Held>();
    auto& link = held->link;
    link = std::make_shared<Cloud::CloudLink>(vault, forwards, nullptr, std::move(neighbours));
    // The account is begun before anything else is tied to it.
    link->Begin();
    held->announce = AnnounceAfterServiceChange(link);
    // The updater asks the account for a version's download address; a gone account has none.
    std::weak_ptr<Cloud::CloudLink> weak = link;
    // The updater belongs to the whole program and may keep this function longer than the account
    // lives. A strong pointer here would keep the account alive; the weak one gives no address
    // once it is gone.
    Releases::Updater::Program().SetDownloadAddress([weak](const std::string& version) -> std::optional<std::string> {
      auto l = weak.lock();
      return l ? l->Extras().PcDownloadLink(version) : std::nullopt;
    });
    // This pointer leads to the account but owns the holder. Whoever keeps the account thereby
    // keeps the announcement connected, and both end with the last copy. Returning link itself
    // would drop the holder here and disconnect the announcement at once.
    return std::shared_ptr<Cloud::CloudSync>(held, link.get());
  };
}

// The caller has to keep the result: the connection ends when it is destroyed. The slot holds the
// account weakly, because the signal belongs to the service as a whole and must not keep an
// account alive.
boost::signals2::scoped_connection AnnounceAfterServiceChange(const std::shared_ptr<Cloud::CloudLink>& link) {
  std::weak_ptr<Cloud::CloudLink> weak = link;
  return ServiceLink::SecureService::Changed().connect([weak] {
    auto l = weak.lock();
    // A PC that is signed out has no account to be announced to, so the change is passed over.
    if (!l || !l->IsSignedIn()) return;
    Base::App::Log("cloud: the service was installed or removed; this PC is announced again");
    l->WakeSync();
  });
}

// ---------------------------------------------------------------------------------------------
// The sync dialogs' account

struct ProgramSyncAccount::Impl {
  // A reference and not a share: the account must live longer than the dialogs' view of it.
  Cloud::CloudLink& link;
  Codes::OtpStore* otp;
  // These slots point back to the ProgramSyncAccount, and being scoped they are disconnected when
  // it is destroyed.
  std::vector<boost::signals2::scoped_connection> connections;
};

// Impl is made first, since the connections are stored in it. A change of state and a change of
// account both reach the dialogs as StateChanged, without the number the account sends along. The
// slots capture this, so the object has to stay at its address.
ProgramSyncAccount::ProgramSyncAccount(Cloud::CloudLink& link, Codes::OtpStore* otp)
    : impl_(std::make_unique<Impl>(Impl{link, otp, {}})) {
  impl_->connections.emplace_back(link.StateChanged.connect([this](int) { StateChanged(); }));
  impl_->connections.emplace_back(link.AccountChanged.connect([this] { StateChanged(); }));
  impl_->connections.emplace_back(link.DevicesChanged.connect([this] { DevicesChanged(); }));
}

// Defined here, where Impl is complete; the unique_ptr could not delete it from the header.
ProgramSyncAccount::~ProgramSyncAccount() = default;

bool ProgramSyncAccount::IsConfigured() { return impl_->link.Acct().IsConfigured(); }
bool ProgramSyncAccount::IsSignedIn() { return impl_->link.IsSignedIn(); }
std::string ProgramSyncAccount::AccountName() { return impl_->link.Acct().Record().AccountName(); }
std::string ProgramSyncAccount::DeviceName() { return impl_->link.Acct().Registration().DeviceName(); }

// Copies the account's state into the dialogs' own type, one field after the other, so the dialogs
// do not depend on the account's types. A field added to the account's state does not arrive until
// it is copied here too.
std::optional<UI::SyncState> ProgramSyncAccount::State() {
  Cloud::AccountState s = impl_->link.Acct().CurrentState();
  UI::SyncState out;
  out.kind = s.kind;
  out.otherText = s.otherText;
  out.limit = s.limit;
  out.lastSync = s.lastSync;
  out.device = s.device;
  // This PC's id is filled in only while it waits for approval; in the other states the field
  // stays at its default.
  if (s.kind == Cloud::AccountState::Kind::WaitingApproval) out.deviceId = impl_->link.DeviceId();
  out.deadline = s.deadline;
  out.offline = s.offline;
  out.message = s.message;
  out.untranslated = s.untranslated;
  return out;
}

int64_t ProgramSyncAccount::ClockOffset() { return impl_->link.ClockOffset(); }
void ProgramSyncAccount::WakeSync() { impl_->link.WakeSync(); }
// The window in use becomes the owner of a possible notice. There may be none, and then the owner
// is null.
void ProgramSyncAccount::SignIn() {
  StartSignIn(QApplication::activeWindow(), &impl_->link);
}
std::vector<ProgramSyncAccount::Device> ProgramSyncAccount::Devices() { return impl_->link.Devices(); }

// The callback carries no error: a reading that failed is written to the log and otherwise ends
// like one that worked. The work uses this, so the object must live until it is done.
void ProgramSyncAccount::RefreshDevices(std::function<void()> done) {
  impl_->link.RunInBackground([this, done = std::move(done)] {
    try {
      impl_->link.Acct().Devices().RefreshDevices();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the device list was not read: ") + e.what());
    }
    done();
  });
}

namespace {
// The methods below share this way into the background. They catch the account's parts by
// reference and their arguments by copy, because the call runs after the method has returned.
void Act(Cloud::CloudLink& link, std::function<UI::SyncAccount::Error()> call, UI::SyncAccount::Done done) {
  RunAccountCall(link, std::move(call), std::move(done));
}
}  // namespace

void ProgramSyncAccount::RemoveDevice(const std::string& id, Done done) {
  auto& a = impl_->link.Acct();
  Act(impl_->link, [&a, id] { return a.Devices().RemoveDevice(id); }, std::move(done));
}

void ProgramSyncAccount::ReleaseDevice(const std::string& id, Done done) {
  auto& a = impl_->link.Acct();
  Act(impl_->link, [&a, id] { return a.Devices().ReleaseDevice(id); }, std::move(done));
}

void ProgramSyncAccount::Approve(const std::string& id, bool allow, bool temporary, Done done) {
  auto& link = impl_->link;
  Act(link, [&link, id, allow, temporary] { return link.Approve(id, allow, temporary); }, std::move(done));
}

bool ProgramSyncAccount::IsHeld() { return impl_->link.Acct().Devices().IsHeld(); }

// Answers at once and on the caller's thread. No error here means that the request was handed on,
// not that the service has taken it.
void ProgramSyncAccount::AskAgain(Done done) {
  // The next pass registers this PC again, which renews its request.
  impl_->link.Acct().Loop().Nudge("ask again");
  done(std::nullopt);
}

// 0 stands for a time that is not known, whether the service gave none or the reading failed. The
// callback is called in both cases, so a waiting dialog does not hang.
void ProgramSyncAccount::RcodeAt(std::function<void(int64_t)> done) {
  auto& codes = impl_->link.Recovery();
  impl_->link.RunInBackground([&codes, done = std::move(done)] {
    int64_t at = 0;
    try {
      auto [ok, time] = codes.RcodeAt();
      if (ok) at = time;
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the recovery code time was not read: ") + e.what());
    }
    done(at);
  });
}
bool ProgramSyncAccount::E2eOn() { return impl_->link.Keys().E2eOn(); }

// Empty unless this PC is signed in and still without the account's key, which is the only time
// another device needs the public half to let it in. The account id picks the pair of keys to read
// from.
std::string ProgramSyncAccount::PendingPublicKey() {
  auto& a = impl_->link.Acct();
  std::string account = a.Record().AccountId();
  if (account.empty() || a.Record().LocalKey()) return {};
  return a.Registration().DeviceKeys(account).first;
}

// The waiter gives an empty text when there is no code; the dialogs get no value instead, so they
// cannot show an empty code.
std::optional<std::string> ProgramSyncAccount::ComparisonCode() {
  std::string code = impl_->link.Keys().Waiter().ShownCode();
  return code.empty() ? std::nullopt : std::optional<std::string>(code);
}

bool ProgramSyncAccount::ComparisonPending() { return impl_->link.Keys().Waiter().SasPending(); }
bool ProgramSyncAccount::CodeConfirmed() { return impl_->link.Keys().Waiter().CodeConfirmed(); }

// Takes the copies out by move, since the local result is not used again.
ProgramSyncAccount::AccountIds ProgramSyncAccount::Ids() {
  Cloud::DocSync::AccountCopies copies = impl_->link.Docs().AccountData();
  return AccountIds{std::move(copies.hosts), std::move(copies.codes)};
}

// Counts the vault's hosts in two groups: first those in the given set, second the others. With
// five hosts in the vault of which three are in the set, the result is {3, 2}. Ids in the set that
// the vault does not hold are not counted, and without a vault both are 0.
std::pair<int, int> ProgramSyncAccount::HostCounts(const std::set<std::string>& hosts) {
  std::pair<int, int> counts{0, 0};
  if (Hosts::Vault* vault = Base::Platform::Vault()) {
    for (const auto& h : vault->Hosts()) (hosts.count(h.Id) ? counts.first : counts.second)++;
  }
  return counts;
}

void ProgramSyncAccount::SignOutAndTell(bool tellOthers) { impl_->link.SignOutAndTell(tellOthers); }

int ProgramSyncAccount::RemoveAccountData(const AccountIds& ids) {
  return impl_->link.Docs().RemoveAccountData({ids.hosts, ids.codes});
}

// No value means that no deletion is pending; otherwise the three facts are copied into the
// dialogs' type.
std::optional<UI::SyncDeletion> ProgramSyncAccount::Deletion() {
  auto d = impl_->link.Deletions().Deletion();
  if (!d) return std::nullopt;
  return UI::SyncDeletion{d->dataOnly, d->deletesAt, d->requestedAt};
}

void ProgramSyncAccount::RequestDeletion(bool wholeAccount, Done done) {
  auto& del = impl_->link.Deletions();
  Act(impl_->link, [&del, wholeAccount] { return del.RequestDeletion(wholeAccount, [] { return false; }); },
      std::move(done));
}

void ProgramSyncAccount::CancelDeletion(Done done) {
  auto& del = impl_->link.Deletions();
  Act(impl_->link, [&del] { return del.CancelDeletion(); }, std::move(done));
}

// The list is an optional so that a failed reading can be told from an empty history: without days
// it stays unset, and with none to show it is set and empty. The error and the keep setting are
// passed on in both cases.
void ProgramSyncAccount::HistoryDays(std::function<void(HistoryDaysAnswer)> done) {
  impl_->link.RunInBackground([this, done = std::move(done)] {
    auto [days, error, keep] = impl_->link.Docs().History().Days();
    HistoryDaysAnswer out;
    out.error = error;
    out.keep = keep;
    if (days) {
      out.days.emplace();
      for (const auto& d : *days) out.days->push_back({d.Day, d.Label, d.Docs, d.Codes});
    }
    done(std::move(out));
  });
}

// Built like the days above: an unset list means that it was not read, an empty one that the trash
// holds nothing.
void ProgramSyncAccount::HistoryTrash(std::function<void(HistoryTrashAnswer)> done) {
  impl_->link.RunInBackground([this, done = std::move(done)] {
    auto [docs, error] = impl_->link.Docs().History().Trash();
    HistoryTrashAnswer out;
    out.error = error;
    if (docs) {
      out.docs.emplace();
      for (const auto& d : *docs) out.docs->push_back({d.Collection, d.Id, d.Kind, d.Title, d.DeletedAt});
    }
    done(std::move(out));
  });
}

// SetKeep returns several values; the dialog is told only the first, the error.
void ProgramSyncAccount::HistorySetKeep(bool on, Done done) {
  auto& history = impl_->link.Docs().History();
  Act(impl_->link, [&history, on] { return std::get<0>(history.SetKeep(on)); }, std::move(done));
}

void ProgramSyncAccount::HistoryRestore(int32_t day, std::function<void(Error, int32_t)> done) {
  impl_->link.RunInBackground([this, day, done = std::move(done)] {
    auto [error, restored] = impl_->link.Docs().History().Restore(day);
    done(error, restored);
  });
}

// The two types hold the same facts in a different order: the history's has the time of deletion
// third, before kind and title. The values are assigned by position, so a reordering in either
// type must be followed here. The copy is needed because the call runs later than the dialog's
// reference may live.
void ProgramSyncAccount::HistoryUndelete(const UI::SyncTrashedDoc& doc, Done done) {
  auto& history = impl_->link.Docs().History();
  Cloud::SyncHistory::TrashedDoc d{doc.Collection, doc.Id, doc.DeletedAt, doc.Kind, doc.Title};
  Act(impl_->link, [&history, d] { return history.Undelete(d); }, std::move(done));
}

// Returns copies, so a list already on screen does not change when the log does.
std::vector<UI::SyncAddressChange> ProgramSyncAccount::AddressChanges() {
  std::vector<UI::SyncAddressChange> out;
  for (const auto& c : impl_->link.Docs().Addresses().Changes()) out.push_back({c.HostId, c.Name, c.From, c.To, c.At});
  return out;
}

// Turns the dialog's entry back into the log's type with all five fields. It is taken by value
// into the call, which runs after this method has returned.
void ProgramSyncAccount::UndoAddressChange(const UI::SyncAddressChange& change, Done done) {
  auto& addresses = impl_->link.Docs().Addresses();
  Cloud::AddressLog::AddressChange c{change.HostId, change.Name, change.From, change.To, change.At};
  Act(impl_->link, [&addresses, c] { return addresses.Undo(c); }, std::move(done));
}

// Runs a call that answers with an error text or nothing, and passes that answer on unchanged. An
// exception is logged with its details, while the user gets one general sentence that the account
// service was not reached. Either way done is called once, from the background, so a receiver that
// touches widgets has to go to the UI thread itself.
void RunAccountCall(Cloud::CloudLink& link, std::function<std::optional<std::string>()> call,
                    std::function<void(std::optional<std::string>)> done) {
  link.RunInBackground([call = std::move(call), done = std::move(done)] {
    std::optional<std::string> error;
    try {
      error = call();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: account call failed: ") + e.what());
      error = Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요.");
    }
    done(error);
  });
}

// ---------------------------------------------------------------------------------------------
// The account menu

namespace {

// The title bar's account button: a round face, the account's initial when signed in.
// Tells the account whether the main window is in use: its activation and its showing make it
// active, hiding it does not (the comparison on a waiting PC and the loop's pace follow it).
class WindowActivity final : public QObject {
 public:
  // The window is also the parent, so the filter is deleted together with it and needs no other
  // owner.
  WindowActivity(QObject* window, Cloud::CloudLink* link) : QObject(window), link_(link) {}

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // Losing the activation is not handled: going over to another program leaves the account
    // active as long as the window is not hidden.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) link_->SetActive(true);
    else if (event->type() == QEvent::Hide) link_->SetActive(false);
    // The event is only watched; true would keep it from the window.
    return false;
  }

 private:
  Cloud::CloudLink* link_;
};

class AccountButton : public QToolButton {
 public:
  AccountButton(Cloud::CloudLink* link, QWidget* parent) : QToolButton(parent), link_(link) {
    setFixedSize(32, 28);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    // Can be reached with the Tab key but does not take the focus on a click, so the focus
    // background drawn below is there for keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setObjectName("AccountButton");
    // Sets the texts for the state at this moment; later changes come through the connections
    // given to Follow.
    Refresh();
  }
  // The account's changes the button follows while it lives.
  void Follow(boost::signals2::scoped_connection connection) { follows_.emplace_back(std::move(connection)); }
  // Sets the texts only. The face needs no copy of the state, because painting reads the account
  // anew, so asking for a repaint is enough.
  void Refresh() {
    bool in = link_->IsSignedIn();
    std::string name = link_->Acct().Record().AccountName();
    setToolTip(in ? QString::fromStdString(name) : Tr("계정: 로그인하지 않음"));
    setAccessibleName(Tr("계정"));
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A square of 20 in the middle of the button: at 32 by 28 it starts at 6, 4.
    QRectF face(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20);
    bool in = link_->IsSignedIn();
    // Drawn first so that it lies under the face; it marks the button for the mouse and for the
    // keyboard alike.
    if (underMouse() || hasFocus()) {
      p.setPen(Qt::NoPen);
      p.setBrush(UI::Ui::SubtleTone.Color());
      p.drawRoundedRect(rect(), 6, 6);
    }
    if (in) {
      p.setPen(Qt::NoPen);
      p.setBrush(UI::Ui::AccentTone.Color());
      p.drawEllipse(face);
      std::string name = link_->Acct().Record().AccountName();
      // An account without a name shows a question mark; "jin" shows "J".
      QString initial = name.empty() ? QString("?") : QString::fromStdString(name).left(1).toUpper();
      QFont f = font();
      f.setPixelSize(11);
      f.setBold(true);
      p.setFont(f);
      p.setPen(UI::Ui::AccentText.Color());
      p.drawText(face, Qt::AlignCenter, initial);
      return;
    }
    // Signed out: the outline of a person.
    QPen pen(UI::Ui::BodyTone.Color(), 1.4);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face);
    p.drawEllipse(QPointF(face.center().x(), face.top() + 7.5), 3.2, 3.2);
    QRectF shoulders(face.center().x() - 6, face.top() + 12.5, 12, 9);
    // Qt counts angles in sixteenths of a degree, so this is the upper half of the ellipse, 180
    // degrees starting at the right.
    p.drawArc(shoulders, 0, 180 * 16);
  }
  // The background depends on whether the mouse is over the button, so entering and leaving each
  // ask for a repaint.
  void enterEvent(QEnterEvent* e) override {
    QToolButton::enterEvent(e);
    update();
  }
  void leaveEvent(QEvent* e) override {
    QToolButton::leaveEvent(e);
    update();
  }

 private:
  Cloud::CloudLink* link_;
  std::vector<boost::signals2::scoped_connection> follows_;
};

// Fills the menu anew for the account's present state, in one of three forms: no service address,
// signed out, signed in. The first two return early. Clearing removes the actions of the last
// opening, and their handlers go with them.
void FillMenu(QMenu& menu, QPointer<UI::MainWindow> window, Cloud::CloudLink* link,
              const std::shared_ptr<UI::SyncDialog>& sync, const std::shared_ptr<const ProgramAccounts>& accounts) {
  menu.clear();
  auto& a = link->Acct();
  if (!a.IsConfigured()) {
    menu.addAction(Tr("이 프로그램에는 계정 서비스가 설정되어 있지 않습니다."))->setEnabled(false);
    // The entry appears only when there is a settings page to open. The handler tests it again,
    // along with the window, because it runs later than this check.
    if (sync->OpenServiceSettings) {
      menu.addSeparator();
      QObject::connect(menu.addAction(Tr("계정 서비스 주소 넣기...")), &QAction::triggered, &menu, [window, sync] {
        if (window && sync->OpenServiceSettings) sync->OpenServiceSettings(window);
      });
    }
    return;
  }
  // Makes a handler for one page of the sync dialog: 0 for the synchronisation, 1 for the devices.
  // The page is stored before the dialog is opened. Everything is caught by value, since this
  // function has long returned when an entry is chosen.
  auto openSync = [window, sync](int tab) {
    return [window, sync, tab] {
      if (!window) return;
      sync->RememberedTab = tab;
      sync->Open(window);
    };
  };
  if (!link->IsSignedIn()) {
    menu.addAction(Tr("로그인하지 않음"))->setEnabled(false);
    menu.addSeparator();
    // A session without being signed in is a sign-in still under way, so the menu offers to cancel
    // it instead of starting a second one.
    if (link->HasSession()) {
      QObject::connect(menu.addAction(Tr("로그인 취소")), &QAction::triggered, &menu, [link] { link->CancelSignIn(); });
    } else {
      QObject::connect(menu.addAction(Tr("로그인...")), &QAction::triggered, &menu, [link, window] {
        StartSignIn(window.data(), link);
      });
      QObject::connect(menu.addAction(Tr("QR 코드로 로그인...")), &QAction::triggered, &menu, [window, accounts] {
        if (window) OpenQrSignIn(window, *accounts);
      });
    }
    QObject::connect(menu.addAction(Tr("동기화 정보...")), &QAction::triggered, &menu, openSync(0));
    return;
  }
  menu.addAction(QString::fromStdString(a.Record().AccountName()))->setEnabled(false);
  menu.addSeparator();
  QObject::connect(menu.addAction(Tr("동기화...")), &QAction::triggered, &menu, openSync(0));
  QObject::connect(menu.addAction(Tr("기기...")), &QAction::triggered, &menu, openSync(1));
  QObject::connect(menu.addAction(Tr("동기화 기록...")), &QAction::triggered, &menu, [window, sync] {
    // The history uses the same account object as the sync dialog and does not make one of its
    // own.
    if (window) UI::SyncHistoryDialog::Show(window, sync->Account());
  });
  QObject::connect(menu.addAction(Tr("지금 동기화")), &QAction::triggered, &menu, [link] { link->WakeSync(); });
  menu.addSeparator();
  QObject::connect(menu.addAction(Tr("로그아웃...")), &QAction::triggered, &menu, [window, sync] {
    if (window) sync->ConfirmSignOut(window, window);
  });
}

}  // namespace

Cloud::CloudAccount* AccountOf(Cloud::CloudSync* cloud) { return dynamic_cast<Cloud::CloudLink*>(cloud); }

void AddAccountPages(UI::AccountOverlay::Neighbours& neighbours, UI::MainWindow* window, Cloud::CloudSync* cloud,
                     std::shared_ptr<UI::SyncDialog> sync, std::shared_ptr<const ProgramAccounts> accounts) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  // All three are needed; if one is missing the neighbours stay as they were and no page is half
  // connected.
  if (!link || !sync || !accounts) return;
  neighbours.account = link;
  // The overlay may keep these functions longer than the window lives, so each looks at the
  // guarded pointer when it is called.
  neighbours.signIn = [link, w = QPointer<UI::MainWindow>(window)] {
    StartSignIn(w.data(), link);
  };
  neighbours.cancelSignIn = [link] { link->CancelSignIn(); };
  neighbours.qrSignIn = [w = QPointer<UI::MainWindow>(window), accounts] {
    if (w) OpenQrSignIn(w, *accounts);
  };
  // With the window gone the answer is false, the same as for a sign-out that was not confirmed.
  neighbours.signOut = [w = QPointer<UI::MainWindow>(window), sync] { return w && sync->ConfirmSignOut(w, w); };
  neighbours.waitingPage = [w = QPointer<UI::MainWindow>(window), sync]() -> QWidget* {
    return w ? sync->WaitingPage(w) : nullptr;
  };
}

// VaultAccountOf turns one enumeration into the other by adding 1. Comparing the first and the
// last value makes the build fail when a state is added between them on one side only, which would
// shift all the later ones.
static_assert(static_cast<int>(UI::AccountState::Unavailable) == static_cast<int>(Kind::Unavailable) + 1 &&
              static_cast<int>(UI::AccountState::KeyPending) == static_cast<int>(Kind::KeyPending) + 1);

UI::VaultAccount VaultAccountOf(UI::MainWindow* window, Cloud::CloudSync* cloud, std::shared_ptr<UI::SyncDialog> sync) {
  UI::VaultAccount out;
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  // Without an account the functions stay empty, so the panel has to test them before calling.
  if (!link || !sync) return out;
  out.signedIn = [link] { return link->IsSignedIn(); };
  out.name = [link] { return link->Acct().Record().AccountName(); };
  // Read at each call, so the panel sees the present state and not the one at the time of wiring.
  out.state = [link] {
    // The panel's states follow the account's, with None first.
    return static_cast<UI::AccountState>(static_cast<int>(link->Acct().CurrentState().kind) + 1);
  };
  out.networkFailure = [link] {
    Cloud::AccountState s = link->Acct().CurrentState();
    // The order of the tests matters: asking for a value by key throws when the JSON is not an
    // object. A failure with another reason, or with none, does not count as a network failure.
    return s.kind == Kind::Failed && s.reason.is_object() && s.reason.value("kind", "") == Cloud::ServiceProblem::ReasonKind;
  };
  // Without an address there is nothing to sign in to yet: the way on is the address field.
  out.signIn = [link, sync, w = QPointer<UI::MainWindow>(window)] {
    if (!link->Acct().IsConfigured() && sync->OpenServiceSettings) sync->OpenServiceSettings(w);
    else StartSignIn(w.data(), link);
  };
  out.syncNow = [link] { link->WakeSync(); };
  out.openSync = [w = QPointer<UI::MainWindow>(window), sync] {
    if (w) sync->Open(w);
  };
  return out;
}

// Order matters here: the dialogs' account is made first, because the approval and key windows are
// given the accounts that hold it; the local functions are completed next and then handed to the
// sync dialog; the button and its menu come last.
void AttachCloudWindows(UI::MainWindow* window, Cloud::CloudSync* cloud, Codes::OtpStore* otp, ApprovalToast approvalToast,
                        UI::ApprovalDialog& approvals, std::shared_ptr<UI::SyncDialog> sync,
                        const std::shared_ptr<ProgramAccounts>& accounts) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  // Checked before anything is changed, so a missing part leaves window, dialog and accounts as
  // they were.
  if (!link || !sync || !accounts || !window || !window->Title().Tools()) return;
  accounts->sync = std::make_unique<ProgramSyncAccount>(*link, otp);
  UI::SyncLocal local;
  local.notify = [](QWidget* owner, const QString& text, const QString& glyph) {
    // The owner may be a dialog or a control inside one, so its top window is looked up. If there
    // is none, or it is not a main window, no notice is shown.
    if (auto* w = dynamic_cast<UI::MainWindow*>(owner ? owner->window() : nullptr)) w->Notify(text, glyph);
  };
  local.codes = [otp] {
    std::vector<std::pair<std::string, bool>> out;
    // Without a code store the list is empty, the same as for a store without codes.
    if (otp)
      for (const auto& e : otp->All()) out.emplace_back(e.Id, e.LocalOnly);
    return out;
  };
  // A device that waits is let in from the devices list too, through the same approval dialog
  // as its request's, once that dialog or its notice is gone.
  local.approve = [dialog = &approvals](QWidget* owner, const Cloud::CloudDevice& device, QWidget* parent) {
    dialog->Ask(owner, device, parent);
  };
  AttachApprovalWindows(window, link, std::move(approvalToast), approvals, *accounts);
  local.keys = AttachKeyWindows(window, link, approvals, *accounts);
  // The dialog gets a bare pointer to the account kept in accounts, which must therefore not be
  // replaced or freed while the dialog is in use. The local functions are moved away and cannot be
  // completed after this line.
  sync->Use(accounts->sync.get(), std::move(local));
  // Made without a holder because its constructor gives it the window as parent.
  window->installEventFilter(new WindowActivity(window, link));
  // A window already on screen sent its show event before the filter was there, so the account is
  // told here.
  if (window->isVisible()) link->SetActive(true);

  // An unchecked cast: the title bar's tools must be laid out by a QHBoxLayout.
  auto* tools = static_cast<QHBoxLayout*>(window->Title().Tools()->layout());
  auto* button = new AccountButton(link, window->Title().Tools());
  tools->addWidget(button, 0, Qt::AlignVCenter);
  auto* menu = new QMenu(button);
  QPointer<UI::MainWindow> w(window);
  std::shared_ptr<const ProgramAccounts> read = accounts;
  // Filled at each opening, so the entries fit the state at that moment and need no updating in
  // between.
  QObject::connect(menu, &QMenu::aboutToShow, menu,
                   [menu, w, link, sync, read] { FillMenu(*menu, w, link, sync, read); });
  // Without a service address the menu would hold only the way to the address field: the
  // button goes there at once.
  QObject::connect(button, &QToolButton::clicked, button, [button, menu, w, link, sync] {
    if (!link->Acct().IsConfigured() && sync->OpenServiceSettings) {
      if (w) sync->OpenServiceSettings(w);
      return;
    }
    menu->popup(button->mapToGlobal(QPoint(button->width() - menu->sizeHint().width(), button->height() + 2)));
  });
  QPointer<AccountButton> b(button);
  UI::VaultPanel* found = nullptr;
  // The first vault panel among the window's children is taken. There may be none, and then the
  // guarded pointer stays null and only the button is refreshed.
  for (auto* child : window->findChildren<QWidget*>()) {
    if ((found = dynamic_cast<UI::VaultPanel*>(child))) break;
  }
  QPointer<UI::VaultPanel> panel(found);
  // The account may raise its signals from background work, while widgets may be touched only on
  // the UI thread, hence the post. Button and panel can be gone by the time it runs, so both are
  // tested then and not here.
  auto refresh = [b, panel] {
    UI::UiTimer::Post([b, panel] {
      if (b) b->Refresh();
      if (panel) panel->RenderAccountBar();
    });
  };
  // Both connections belong to the button and end with it; the panel's account bar is refreshed
  // through them too and so depends on the button being there.
  button->Follow(link->StateChanged.connect([refresh](int) { refresh(); }));
  button->Follow(link->AccountChanged.connect(refresh));
}

}  // namespace Pylonar
