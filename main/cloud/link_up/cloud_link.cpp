/*
 * Builds the account's parts over one shared Account, wires what they tell each other, and passes
 * the rest of the program's calls on to them. A browser sign-in or Begin gets the account loop
 * going; each state it takes comes back through the StateChanged handler, which raises the change
 * serial, ends the sign-in mark, stops the hub once nobody is signed in, and only then tells the
 * program. Calls that could hold up their caller run on background threads and answer through a
 * callback. Parts hold references to one another, so the order in which they are made, and the
 * order in which the destructor stops them, both matter.
 */
#include "main/cloud/link_up/cloud_link.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/approval/access_check.h"
#include "main/cloud/approval/device_approval.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/cloud/hub/live_hub.h"
#include "main/cloud/hub/play_relay.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/keys/key_wipe.h"
#include "main/cloud/keys/recovery_codes.h"
#include "main/cloud/link_up/background_work.h"
#include "main/cloud/link_up/hub_run.h"
#include "main/cloud/link_up/link_notes.h"
#include "main/cloud/link_up/pass_steps.h"
#include "main/cloud/link_up/sign_outs.h"
#include "main/cloud/services/account_deletion.h"
#include "main/cloud/services/account_notes.h"
#include "main/cloud/services/phone_unlock.h"
#include "main/cloud/services/service_extras.h"
#include "main/cloud/services/usage_counts.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

// `vault` must not be null, since it is dereferenced for the document sync; `forwards` and
// `macros` are passed on as pointers and may be null. Every part made below takes references or
// raw pointers to parts made above it, so a new part goes after the ones it uses, both here and in
// the header's member list.
CloudLink::CloudLink(Hosts::Vault* vault, Hosts::ForwardStore* forwards, Macros::MacroStore* macros,
                     SyncNeighbours neighbours)
    : neighbours_(std::move(neighbours)),
      work_(std::make_unique<BackgroundWork>()),
      account_(std::make_unique<Account>(vault, forwards)) {
  // Copied, not moved, so that Neighbours() still shows the browser the program gave.
  AccountSignIn::Browser browser = neighbours_.openBrowser;
  // A weak function that no program defines has a null address, so the function itself is tested
  // before the call, and then the pointer it returns.
  if (TestBrowser) {
    if (const auto* stand = TestBrowser()) browser = *stand;
  }
  signIn_ = std::make_unique<AccountSignIn>(account_.get(), std::move(browser));
  keys_ = std::make_unique<AccountKeys>(*account_);
  docs_ = std::make_unique<DocSync>(*account_, *vault, forwards, macros);
  deletions_ = std::make_unique<AccountDeletions>(account_.get(), signIn_.get());
  notes_ = std::make_unique<AccountNotes>(account_.get());
  usage_ = std::make_unique<UsageCounts>(account_.get());
  extras_ = std::make_unique<ServiceExtras>(account_.get());
  phone_ = std::make_unique<PhoneUnlock>(account_.get());
  LiveHub::Options hubOptions;
  // Without a test address hubOptions.url keeps its default, which leaves the hub on the account's
  // own address.
  if (TestHubUrl) {
    if (const std::string* url = TestHubUrl()) hubOptions.url = *url;
  }
  hub_ = std::make_unique<LiveHub>(*account_, std::move(hubOptions));
  play_ = std::make_shared<PlayRelay>(*account_, *hub_);
  hub_->SetPlay(play_.get());
  approval_ = std::make_unique<DeviceApproval>(*account_, *keys_);
  access_ = std::make_unique<AccessCheck>(*account_);
  secrets_ = std::make_unique<LinkSecrets>(*account_, *keys_);
  recovery_ = std::make_unique<RecoveryCodes>(*account_, *keys_);
  wipe_ = std::make_unique<KeyWipe>(*account_, *keys_);
  linkNotes_ = std::make_unique<LinkNotes>(*notes_);
  // A short note comes in the message: it is taken as it is, the mailbox unread.
  hubRun_ = std::make_unique<HubRun>(*account_, *hub_, *work_, [this](const auto& payload) {
    // One call raises one of the two signals, not both: a payload that is absent or carries no
    // note, or a NoteCarried without a watcher, falls through to AddressedMessage.
    if (payload && !NoteCarried.empty())
      if (auto note = LiveHub::CarriedNote(*payload)) return NoteCarried(note->first, AccountNotes::FieldsOf(note->second));
    AddressedMessage();
  });
  signOuts_ = std::make_unique<SignOuts>(
      *account_, *hubRun_, *work_,
      SignOuts::Told{[this] { AccountChanged(); }, [this](const std::string& text) { LocalDataCleared(text); }});
  steps_ = std::make_unique<PassSteps>(*account_, *usage_, *hubRun_, *signOuts_);

  // The parts put in their steps here, before the caller has an object on which to call Begin or
  // SignIn, so the first pass already finds them in place.
  steps_->Install();
  approval_->Install();
  access_->Install();
  keys_->Install();
  docs_->Install();
  usage_->Install();
  counts_ = usage_->Counts();

  // These handlers capture `this` and reach the parts through the members at the time of the call,
  // so the hub must be stopped before any of those members goes.
  HubNeighbours onHub;
  onHub.keyMessage = [this](const Json& m) {
    keys_->TakeHubMessage(Base::JsonFields::Text(m, LiveHub::KindKey), Base::JsonFields::Text(m, LiveHub::SenderKey));
  };
  onHub.catchUp = [this] { docs_->CatchUp(); };
  // Anything but a JSON object is handed on as null. The pointer refers to the message's own JSON
  // and holds only for the length of the call.
  onHub.takeDeletion = [this](const Json& d) { deletions_->TakeDeletion(d.is_object() ? &d : nullptr); };
  // The message's details are ignored: whatever it says about a device, the list is read again.
  onHub.deviceStatus = [this](const std::string&, bool, const std::string&) { account_->Devices().RefreshDevices(); };
  onHub.reloadLinkSecret = [this] { (void)secrets_->ReloadLinkSecret(); };
  onHub.welcomeE2e = [this](const Json& m) {
    // The welcome's end-to-end flag; a welcome without a boolean one changes nothing.
    if (auto flag = m.find("e2e"); flag != m.end() && flag->is_boolean()) keys_->TakeServiceE2e(flag->get<bool>());
  };
  onHub.deviceUpdate = [this](const std::string& from, const Json& device) { signOuts_->TakeDeviceUpdate(from, device); };
  // Both looks raise the same signal; the flag is true for the one that comes at the hub's start.
  onHub.takeLook = [this](const Json& look) { LookArrived(look, false); };
  onHub.takeLookAtStart = [this](const Json& look) { LookArrived(look, true); };
  onHub.wxWanted = neighbours_.weatherWanted;
  hub_->SetNeighbours(std::move(onHub));

  auto& c = connections_;
  c.emplace_back(account_->StateChanged.connect([this](const AccountState& s) {
    // Raised before the program is told, so a listener that reads StateSerial() in its handler
    // already gets the new number.
    ++serial_;
    if (s.kind == Kind::SignedOut || s.kind == Kind::Unavailable) hubRun_->StopSoon();
    // The record decides here, not the state's kind: the first change that finds a signed-in
    // record ends the mark, whether that state is Running or WaitingApproval. As this comes before
    // StateChanged, its listeners already see HasSession() as false.
    if (account_->Record().IsSignedIn()) signingIn_ = false;
    StateChanged(static_cast<int>(s.kind));
  }));
  c.emplace_back(account_->Devices().DevicesChanged.connect([this] { DevicesChanged(); }));
  c.emplace_back(keys_->Requests().KeyAsked.connect([this] { KeyAsked(); }));
  c.emplace_back(keys_->Waiter().KeyTaken.connect([this] { KeyTaken(); }));
  c.emplace_back(keys_->Requests().Notified.connect([this] { Notified(); }));
  c.emplace_back(docs_->AiKeysArrived.connect([this](const std::string& text) { AiKeysReceived(text); }));
  // The question leaves as JSON, so MergeWanted's listeners depend on these four key names.
  c.emplace_back(docs_->Merge().Asked.connect([this](const MergeQuestion& q) {
    MergeWanted(Json{{"account", q.account}, {"hosts", q.hosts}, {"codes", q.codes}, {"aiKeys", q.aiKeys}});
  }));
  c.emplace_back(hub_->HubSaid.connect([this](const std::string& id, bool flag) { HubSaid(id, flag); }));
  c.emplace_back(hub_->HubMessage.connect([this](const Json& m) { HubNotice(m); }));
  c.emplace_back(hub_->WebSaid.connect([this](const std::string& id, const std::string& why) { WebSessionEnded(id, why); }));
  // A device that came online and waits for approval is a request for this PC to decide.
  c.emplace_back(hub_->DeviceSeen.connect([this](const Device& d) {
    // This PC can itself be unapproved while it waits, and its own announcement must not ask it to
    // approve itself. An unapproved "dev-2" raises the question; this PC's own id or an approved
    // device does not.
    if (!d.Approved && d.Id != account_->Record().DeviceId()) ApprovalWanted(d);
  }));
  // The service ended this PC's sign-in, or the session was revoked: the account's data
  // leaves this PC, with the reason.
  c.emplace_back(approval_->ForcedSignOut.connect([this](const std::string& text) {
    AccountChanged();
    LocalDataCleared(text);
  }));
  // A revoked session is told through SessionRevoked alone, without LocalDataCleared, so a
  // listener that removes the account's data has to watch both signals.
  c.emplace_back(signIn_->SessionEnded.connect([this] {
    AccountChanged();
    SessionRevoked();
  }));
}

// The order keeps each part alive while something may still call it. New background work is
// refused first, then the hub's run closes, the loop's threads end, the sign-in comes to rest, and
// the background work already taken is finished. The connections go last, so a state change raised
// during these steps still finds its handler and a whole object.
CloudLink::~CloudLink() {
  work_->StopTaking();
  hubRun_->Close();
  // Every loop thread ends here: one that stopped itself may still run a step of steps_,
  // which goes before the account.
  account_->Loop().StopAndWait();
  signIn_->WaitIdle();
  work_->Close();
  connections_.clear();
}

// Does nothing when the service is not configured or the record is signed out; the state then
// stays as it is until SignIn.
void CloudLink::Begin() {
  if (account_->IsConfigured() && account_->Record().IsSignedIn()) account_->Loop().Start();
}

void CloudLink::RunInBackground(std::function<void()> work) { work_->Run(std::move(work)); }

// ---------------------------------------------------------------------------------------------
// The live hub

void CloudLink::SetPlaySaves(Play::PlaySaves saves) { play_->Register(std::move(saves)); }
bool CloudLink::HubRunning() const { return hubRun_->Running(); }
std::map<std::string, std::string> CloudLink::RecentNames() { return hubRun_->RecentNames(); }

// ---------------------------------------------------------------------------------------------
// Signing in and out

bool CloudLink::IsSignedIn() { return account_->Record().IsSignedIn(); }

std::string CloudLink::NotConfiguredText() {
  return Base::Lang::Tr("이 프로그램에는 계정 서비스가 설정되어 있지 않아 로그인할 수 없습니다. 관리자가 계정 서비스 주소를 설정해야 합니다.");
}

void CloudLink::SignIn() {
  if (!account_->IsConfigured()) {
    // Nothing can sign in: the person is told why instead of a sign-in that never starts.
    Base::App::Log("cloud: sign-in asked without a configured account service");
    Message(NotConfiguredText());
    return;
  }
  // Set before the flow starts: the flow may finish on another thread, and setting the mark
  // afterwards could overwrite the handler's clearing of it and leave HasSession() true for a
  // signed-in account.
  signingIn_ = true;
  // HasSession() has just changed without a state change, so whoever polls StateSerial() needs a
  // new number to notice.
  ++serial_;
  signIn_->SignIn();
}

void CloudLink::CancelSignIn() {
  signingIn_ = false;
  signIn_->Cancel();
  // The sign-in may have completed just before the cancel; its state is then left alone. Otherwise
  // the state returns to SignedOut, or to Unavailable when no service is configured.
  if (!account_->Record().IsSignedIn()) {
    account_->SetState(AccountState::Of(account_->IsConfigured() ? Kind::SignedOut : Kind::Unavailable));
  }
}

void CloudLink::SignOut(bool keepKey, bool tellOthers) { signOuts_->SignOut(keepKey, tellOthers); }
void CloudLink::SignOutAndTell(bool tell) { signOuts_->SignOutAndTell(tell); }

// Going offline is said first, because it needs the hub that Stop ends. The account itself stays
// signed in.
void CloudLink::SignOff() {
  hubRun_->SayOffline();
  hubRun_->Stop();
}

void CloudLink::SetActive(bool active) {
  account_->Activity().SetActive(active);
  keys_->Waiter().SetActive(active);
}

void CloudLink::OnResume() {
  hubRun_->Resume();
  account_->Loop().WakeSync();
}

void CloudLink::OnSuspend() { hubRun_->Suspend(); }
void CloudLink::WakeSync() { account_->Loop().WakeSync(); }
void CloudLink::DropHub(const std::string& reason) { hubRun_->Drop(reason); }

void CloudLink::SetOtpStore(OtpStore* store) { docs_->SetOtpStore(store); }
int64_t CloudLink::ClockOffset() { return account_->Clock().ClockOffset(); }
std::string CloudLink::DeviceId() { return account_->Record().DeviceId(); }

bool CloudLink::SayLook(const nlohmann::json& look) {
  // False here means that nothing was sent; past this line the result is the hub's own.
  if (!IsSignedIn() || !look.is_object()) return false;
  return hub_->Say(Json{{LiveHub::KindKey, LiveHub::KindLook}, {"look", look}}.dump());
}

// Returns a copy of the cached list and asks the service nothing, so it can be older than the
// service's list.
std::vector<CloudLink::Device> CloudLink::Devices() { return *account_->Devices().CachedDevices(); }

bool CloudLink::HasOpenRequest(const std::string& id) {
  // Expiry times come from the service, so the local clock is first corrected by the known offset:
  // at 1,000,000 ms with an offset of -4,000, requests are judged as of 996,000.
  int64_t now = Sys::UnixMs() + account_->Clock().ClockOffset();
  auto list = account_->Devices().CachedDevices();
  return std::any_of(list->begin(), list->end(),
                     [&](const Device& d) { return d.Id == id && !d.Approved && !d.Expired(now); });
}

void CloudLink::CountUse(const std::string& kind, bool success, int64_t ms, const std::string& way,
                         const std::string& failure) {
  // Calls the function taken from the usage counts at construction, not usage_ itself.
  counts_(kind, success, ms, way, failure);
}

std::string CloudLink::Explain(const std::string&, bool flag) {
  return flag ? Base::Lang::Tr("다른 기기에서 요청을 허용했습니다.") : Base::Lang::Tr("다른 기기에서 요청을 거절했습니다.");
}

// ---------------------------------------------------------------------------------------------
// Deciding another device's request

std::optional<std::string> CloudLink::Approve(const std::string& id, bool allow, bool temporary) {
  // An empty result means that the decision went through; otherwise the text says why not, as when
  // signed out or when the service answers 404.
  return approval_->Decide(id, allow, temporary);
}

// ---------------------------------------------------------------------------------------------
// The protection's calls

// The access check owns the blocked-address calls; the program reaches them through here.
std::string CloudLink::BlockedCountry(const std::string& address) { return access_->BlockedCountry(address); }

bool CloudLink::TellBlocked(int32_t count, const std::string& address, const std::string& label,
                            const std::string& country, int64_t atMs, const std::string& detail) {
  return access_->TellBlocked(count, address, label, country, atMs, detail);
}

// ---------------------------------------------------------------------------------------------
// Notes

void CloudLink::PutNote(const std::string& key, const Json& note) { linkNotes_->Put(key, note); }

std::optional<Json> CloudLink::GetNote(const std::string& key, const std::string& field, int64_t waitMs) {
  // With a waitMs above 0, a note first read without `field` is read again in a call that waits
  // for a change. Signed out, the result is empty.
  return linkNotes_->Get(key, field, waitMs);
}

void CloudLink::DeleteNote(const std::string& key) { linkNotes_->Delete(key); }

// ---------------------------------------------------------------------------------------------
// CloudAccount

bool CloudLink::HasSession() { return signingIn_.load(); }
CloudLink::State CloudLink::CurrentState() { return account_->CurrentState().kind; }
// True in every state but WaitingApproval, SignedOut and Failed included, so it does not by itself
// mean that the account can be used.
bool CloudLink::DeviceApproved() { return account_->CurrentState().kind != Kind::WaitingApproval; }
bool CloudLink::SetupPending() { return account_->Record().IsSignedIn() && keys_->Waiter().SasPending(); }

std::string CloudLink::FailureText() {
  // One copy of the state is taken, so that kind and message belong together even if another
  // thread changes the state meanwhile.
  AccountState s = account_->CurrentState();
  return s.kind == Kind::Failed ? s.message : std::string();
}

bool CloudLink::FailureIsWarning() {
  AccountState s = account_->CurrentState();
  return s.kind == Kind::Failed && s.untranslated;
}

void CloudLink::Retry() { account_->Loop().Nudge("retry"); }
void CloudLink::CheckDevicesAgain() { account_->Loop().Nudge("check devices"); }
std::string CloudLink::AccountId() { return account_->Record().AccountId(); }

void CloudLink::AskPhoneUnlock(std::function<void(PhoneAsk)> done) {
  // `done` runs on the background thread, not the caller's, and what it captures must live until
  // then.
  RunInBackground([this, done = std::move(done)] {
    PhoneAsk out;
    if (auto ask = phone_->AskPhoneUnlock()) {
      // A refused ask gives sent false and refused true; when no ask came back at all, both keep
      // their PhoneAsk defaults.
      out.sent = !ask->refused;
      out.refused = ask->refused;
      out.devicesAsked = ask->phones;
      out.requestId = ask->requestId;
    }
    done(out);
  });
}

void CloudLink::WaitPhoneUnlock(const std::string& requestId, std::function<bool()> stop,
                                std::function<void(PhoneAnswer)> done) {
  RunInBackground([this, requestId, stop = std::move(stop), done = std::move(done)] {
    PhoneAnswer out;
    // The answer has three cases: a true inside means approved, a false inside means denied, and
    // an empty one means that no phone answered.
    auto answer = phone_->WaitPhoneUnlock(requestId, stop);
    if (answer && *answer) {
      out.outcome = PhoneAnswer::Outcome::Approved;
    } else if (answer) {
      out.outcome = PhoneAnswer::Outcome::Denied;
      // Asked for only after a denial; an approval leaves the label empty.
      out.deviceLabel = phone_->AnsweringPhone();
    } else {
      // `stop` is asked once more to tell a wait that the caller ended (Failed) from one that ran
      // out (Expired), so it must go on returning true once it has. An empty `stop` is not called
      // and counts as Expired.
      out.outcome = stop && stop() ? PhoneAnswer::Outcome::Failed : PhoneAnswer::Outcome::Expired;
    }
    done(out);
  });
}

void CloudLink::Marketing(std::function<void(std::optional<MarketingFlags>)> done) {
  // An empty optional from the service call reaches `done` unchanged, so the caller has to handle
  // having no flags.
  RunInBackground([this, done = std::move(done)] { done(extras_->Marketing()); });
}

void CloudLink::SetMarketing(bool consent, std::function<void(bool)> done) {
  RunInBackground([this, consent, done = std::move(done)] { done(extras_->SetMarketing(consent)); });
}

std::optional<CloudLink::MergeQuestion> CloudLink::PendingMerge() { return docs_->Merge().Pending(); }
void CloudLink::DropPendingMerge() { docs_->Merge().DropPending(); }
void CloudLink::ResolveMerge(bool merge) { docs_->Merge().Answer(merge); }

}  // namespace Pylonar::Cloud
