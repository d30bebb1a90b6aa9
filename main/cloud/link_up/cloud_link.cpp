#include "main/cloud/link_up/cloud_link.h"

#include <algorithm>

#include "main/base/json_fields.h"
#include "main/base/app.h"
#include "main/base/guid.h"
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
using Step = AccountLoop::StepResult;
using Kind = AccountState::Kind;

CloudLink::CloudLink(Hosts::Vault* vault, Hosts::ForwardStore* forwards, Macros::MacroStore* macros,
                     SyncNeighbours neighbours)
    : neighbours_(std::move(neighbours)), account_(std::make_unique<Account>(vault, forwards)) {
  AccountSignIn::Browser browser = neighbours_.openBrowser;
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

  account_->Loop().SetStep(AccountLoop::PassStep::Session, [this] { return SessionStep(); });
  account_->Loop().SetStep(AccountLoop::PassStep::Register, [this] { return RegisterStep(); });
  approval_->Install();
  access_->Install();
  keys_->Install();
  account_->Loop().SetStep(AccountLoop::PassStep::Devices, [this] { return DevicesStep(); });
  docs_->Install();
  account_->Loop().SetStep(AccountLoop::PassStep::Finish, [this] { return FinishStep(); });
  usage_->Install();
  counts_ = usage_->Counts();

  HubNeighbours onHub;
  onHub.keyMessage = [this](const Json& m) { OnKeyMessage(m); };
  onHub.catchUp = [this] { docs_->CatchUp(); };
  onHub.takeDeletion = [this](const Json& d) { deletions_->TakeDeletion(d.is_object() ? &d : nullptr); };
  onHub.deviceStatus = [this](const std::string&, bool, const std::string&) { account_->Devices().RefreshDevices(); };
  onHub.reloadLinkSecret = [this] { (void)secrets_->ReloadLinkSecret(); };
  onHub.welcomeE2e = [this](const Json& m) { TakeWelcomeE2e(m); };
  onHub.deviceUpdate = [this](const std::string& from, const Json& device) { TakeDeviceUpdate(from, device); };
  onHub.takeLook = [this](const Json& look) { LookArrived(look, false); };
  onHub.takeLookAtStart = [this](const Json& look) { LookArrived(look, true); };
  onHub.wxWanted = neighbours_.weatherWanted;
  hub_->SetNeighbours(std::move(onHub));

  auto& c = connections_;
  c.emplace_back(account_->StateChanged.connect([this](const AccountState& s) {
    ++serial_;
    if (s.kind == Kind::SignedOut || s.kind == Kind::Unavailable) StopHubSoon();
    if (s.kind == Kind::SigningIn) removalTold_ = false;  // a new sign-in may be told again
    if (account_->Record().IsSignedIn()) signingIn_ = false;
    StateChanged(static_cast<int>(s.kind));
  }));
  c.emplace_back(account_->Devices().DevicesChanged.connect([this] { DevicesChanged(); }));
  c.emplace_back(keys_->Requests().KeyAsked.connect([this] { KeyAsked(); }));
  c.emplace_back(keys_->Waiter().KeyTaken.connect([this] { KeyTaken(); }));
  c.emplace_back(keys_->Requests().Notified.connect([this] { Notified(); }));
  c.emplace_back(docs_->AiKeysArrived.connect([this](const std::string& text) { AiKeysReceived(text); }));
  c.emplace_back(docs_->MergeAsked.connect([this](const MergeQuestion& q) {
    MergeWanted(Json{{"account", q.account}, {"hosts", q.hosts}, {"codes", q.codes}, {"aiKeys", q.aiKeys}});
  }));
  c.emplace_back(hub_->HubSaid.connect([this](const std::string& id, bool flag) { HubSaid(id, flag); }));
  c.emplace_back(hub_->HubMessage.connect([this](const Json& m) { HubNotice(m); }));
  c.emplace_back(hub_->WebSaid.connect([this](const std::string& id, const std::string& why) { WebSessionEnded(id, why); }));
  // A device that came online and waits for approval is a request for this PC to decide.
  c.emplace_back(hub_->DeviceSeen.connect([this](const Device& d) {
    if (!d.Approved && d.Id != account_->Record().DeviceId()) ApprovalWanted(d);
  }));
  // The service ended this PC's sign-in, or the session was revoked: the account's data
  // leaves this PC, with the reason.
  c.emplace_back(approval_->ForcedSignOut.connect([this](const std::string& text) {
    AccountChanged();
    LocalDataCleared(text);
  }));
  c.emplace_back(signIn_->SessionEnded.connect([this] {
    AccountChanged();
    SessionRevoked();
  }));
}

CloudLink::~CloudLink() {
  closing_ = true;
  StopHub();
  account_->Loop().Stop();
  signIn_->WaitIdle();
  std::vector<Work> work;
  {
    std::lock_guard lock(workMu_);
    work.swap(work_);
  }
  for (auto& w : work) {
    if (w.thread.joinable()) w.thread.join();
  }
  connections_.clear();
}

void CloudLink::Begin() {
  if (account_->IsConfigured() && account_->Record().IsSignedIn()) account_->Loop().Start();
}

void CloudLink::RunInBackground(std::function<void()> work) {
  std::lock_guard lock(workMu_);
  if (closing_) return;
  // Threads that ended are joined here, so the list holds only running ones.
  std::erase_if(work_, [](Work& w) {
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([w = std::move(work), done] {
    try {
      w();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: background call failed: ") + e.what());
    }
    *done = true;
  });
  work_.push_back({std::move(t), done});
}

// ---------------------------------------------------------------------------------------------
// The loop's steps

Step CloudLink::SessionStep() {
  if (!account_->IsConfigured()) {
    account_->SetState(AccountState::Of(Kind::Unavailable));
    return Step::StopLoop;
  }
  if (!account_->Record().IsSignedIn()) {
    account_->SetState(AccountState::Of(Kind::SignedOut));
    return Step::StopLoop;
  }
  if (account_->Record().DeviceId().empty()) {
    // This PC's id in the account, made once and kept across sign-outs.
    account_->Record().EditRecord([](Json& r) { r[AccountRecord::DeviceIdEntry] = Base::NewGuid(); });
    account_->Record().SaveAccount();
  }
  Kind kind = account_->CurrentState().kind;
  if (kind == Kind::SignedOut || kind == Kind::Unavailable) account_->SetState(AccountState::Of(Kind::SigningIn));
  try {
    (void)account_->Tokens().Token(0);
  } catch (const std::exception& e) {
    // A revoked session signed the account out already; anything else waits for the next pass.
    if (!account_->Record().IsSignedIn()) return Step::StopLoop;
    throw;
  }
  return account_->Record().IsSignedIn() ? Step::Continue : Step::StopLoop;
}

Step CloudLink::RegisterStep() {
  AccountState s;
  s.account = account_->Record().AccountName();
  switch (account_->Registration().PutDevice()) {
    case DeviceRegistration::Put::Approved:
      return Step::Continue;
    case DeviceRegistration::Put::Pending:
      s.kind = Kind::WaitingApproval;
      s.device = account_->Registration().DeviceName();
      s.deadline = account_->Registration().ApprovalDeadline();
      account_->SetState(s);
      // The approval wait runs next in the same pass.
      return Step::Continue;
    case DeviceRegistration::Put::Conflict:
      s.kind = Kind::Failed;
      s.message = Base::Lang::Tr("이 PC의 등록이 다른 기기와 충돌합니다. 잠시 후 다시 시도하세요.");
      account_->SetState(s);
      return Step::EndPass;
    case DeviceRegistration::Put::Removed:
      Base::App::Log("cloud: this device was removed from the account");
      SignOutRemoved(Base::Lang::Tr("이 PC의 계정 사용 요청이 거절되었거나 기기가 제거되어 로그아웃되었습니다."));
      return Step::StopLoop;
  }
  return Step::EndPass;
}

Step CloudLink::DevicesStep() {
  auto devices = account_->Devices().ReadDevices();
  account_->Devices().NoteHeldDevices(devices);
  return Step::Continue;
}

Step CloudLink::FinishStep() {
  AccountState s = AccountState::Of(Kind::Running);
  s.account = account_->Record().AccountName();
  s.lastSync = Sys::UnixMs();
  account_->SetState(s);
  usage_->FlushIfPending();
  StartHub();
  return Step::Continue;
}

// ---------------------------------------------------------------------------------------------
// The live hub

void CloudLink::SetPlaySaves(Play::PlaySaves saves) { play_->Register(std::move(saves)); }

void CloudLink::StartHub() {
  std::lock_guard lock(hubMu_);
  if (hubRunning_ || closing_) return;
  if (hubThread_.joinable()) hubThread_.join();
  hubStop_ = std::make_shared<StopFlag>();
  hubRunning_ = true;
  Base::App::Log("cloud: live hub started");
  hubThread_ = std::thread([this, stop = hubStop_, id = account_->Record().DeviceId()] {
    try {
      hub_->WatchHub(
          id,
          [this](const auto&, const auto& payload) {
            // A short note comes in the message: it is taken as it is, the mailbox unread.
            if (payload && !NoteCarried.empty())
              if (auto note = LiveHub::CarriedNote(*payload)) return NoteCarried(note->first, AccountNotes::FieldsOf(note->second));
            AddressedMessage();
          },
          {}, *stop);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: live hub ended: ") + e.what());
    }
    account_->Activity().SetHubConnected(false);
  });
}

void CloudLink::StopHub() {
  std::thread old;
  {
    std::lock_guard lock(hubMu_);
    if (hubStop_) hubStop_->Request();
    old = std::move(hubThread_);
    if (hubRunning_.exchange(false)) Base::App::Log("cloud: live hub stopped");
  }
  if (old.joinable()) {
    if (old.get_id() == std::this_thread::get_id()) old.detach();
    else old.join();
  }
}

void CloudLink::StopHubSoon() {
  // The state may change on the hub's own thread; the join happens on another.
  if (!hubRunning_) return;
  {
    std::lock_guard lock(hubMu_);
    if (hubStop_) hubStop_->Request();
  }
  RunInBackground([this] { StopHub(); });
}

std::map<std::string, std::string> CloudLink::RecentNames() {
  std::map<std::string, std::string> out;
  if (!hubRunning_) return out;
  if (auto recent = hub_->RecentDevices()) {
    for (const auto& [id, entry] : *recent) out[id] = Base::JsonFields::Text(entry, "name");
  }
  return out;
}

void CloudLink::OnKeyMessage(const Json& m) {
  std::string kind = Base::JsonFields::Text(m, LiveHub::KindKey);
  std::string from = Base::JsonFields::Text(m, LiveHub::SenderKey);
  if (kind == "key-ask") keys_->OnKeyRequest(from);
  else if (kind == "key-box") keys_->OnBox(from);
  else if (kind.rfind("sas-", 0) == 0) keys_->Holder().OnSasMessage(from);
  else keys_->WakeKeys();
}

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
  signingIn_ = true;
  ++serial_;
  signIn_->SignIn();
}

void CloudLink::CancelSignIn() {
  signingIn_ = false;
  signIn_->Cancel();
  if (!account_->Record().IsSignedIn()) {
    account_->SetState(AccountState::Of(account_->IsConfigured() ? Kind::SignedOut : Kind::Unavailable));
  }
}

void CloudLink::SignOut(bool keepKey, bool tellOthers) {
  StopHub();
  account_->SignOut(keepKey, tellOthers);
  AccountChanged();
}

void CloudLink::SignOutRemoved(const std::string& text) {
  // No lock across the sign-out: it stops the loop and the hub, whose threads may be on
  // their way here themselves.
  const bool wasIn = account_->Record().IsSignedIn();
  SignOut(false, false);
  if (wasIn && !removalTold_.exchange(true)) LocalDataCleared(text);
}

void CloudLink::TakeWelcomeE2e(const Json& welcome) {
  auto flag = welcome.find("e2e");
  if (flag == welcome.end() || !flag->is_boolean()) return;
  const bool on = flag->get<bool>();
  if (keys_->Distrust()) {
    // A device that distrusts the service's open key waits for protection to come back on.
    if (on) keys_->WakeKeys();
    return;
  }
  // Protection went off elsewhere while this PC holds the proof of the key it had: the pass
  // decides whether the service's key may be taken.
  if (!on && keys_->E2eOn() && account_->Record().StoredCheck()) account_->Loop().Start();
  else keys_->SetE2e(on, false);
}

void CloudLink::TakeDeviceUpdate(const std::string& from, const Json& device) {
  if (from.empty()) return;
  if (from == account_->Record().DeviceId() && !device.is_object()) {
    // This PC was removed from the account: sign out at once. Off the hub's thread, since
    // signing out stops the hub.
    Base::App::Log("cloud: the hub says this device was removed from the account");
    RunInBackground([this] {
      SignOutRemoved(Base::Lang::Tr("이 기기가 계정에서 제거되었습니다."));
    });
    return;
  }
  try {
    account_->Devices().RefreshDevices();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: device list after an update: ") + e.what());
  }
}

void CloudLink::SignOutAndTell(bool tell) {
  if (account_->Record().IsSignedIn()) {
    if (std::optional<std::string> token = account_->Tokens().HeldToken(0)) {
      Network::HttpRequest request;
      request.method = "POST";
      request.url = Endpoints::ApiBase() + SignOutPath;
      request.body = "{}";
      request.headers.emplace_back("Content-Type", AccountApi::MediaType);
      request.headers.emplace_back("Authorization", AccountApi::BearerScheme + *token);
      if (std::optional<std::string> device = account_->Record().DeviceHeaderValue()) request.headers.emplace_back(AccountApi::DeviceHeader, *device);
      RunInBackground([this, request = std::move(request)]() mutable {
        Network::HttpResponse answer = account_->Api().SendOpen(std::move(request));
        Base::App::Log("cloud: the service was told of the sign-out, HTTP " + std::to_string(answer.status));
      });
    } else {
      Base::App::Log("cloud: signed out without a token to tell the service with");
    }
  }
  SignOut(false, !tell);
}

void CloudLink::SignOff() {
  if (hubRunning_ && hub_->Current()) {
    if (!hub_->Say(GoingOfflineMessage)) Base::App::Log("cloud: the going-offline message was not sent");
  }
  StopHub();
}

void CloudLink::SetActive(bool active) {
  account_->Activity().SetActive(active);
  keys_->Waiter().SetActive(active);
}

void CloudLink::OnResume() {
  if (hubRunning_) hub_->Resume();
  account_->Loop().WakeSync();
}

void CloudLink::OnSuspend() {
  if (hubRunning_) hub_->Suspend();
}

void CloudLink::WakeSync() { account_->Loop().WakeSync(); }

void CloudLink::DropHub(const std::string& reason) {
  if (!hubRunning_) return;
  Base::App::Log("cloud: hub connection dropped: " + reason);
  // Resuming aborts the current socket; the watch connects again.
  hub_->Resume();
}

void CloudLink::SetOtpStore(OtpStore* store) { docs_->SetOtpStore(store); }
int64_t CloudLink::ClockOffset() { return account_->Clock().ClockOffset(); }
std::string CloudLink::DeviceId() { return account_->Record().DeviceId(); }

bool CloudLink::SayLook(const nlohmann::json& look) {
  if (!IsSignedIn() || !look.is_object()) return false;
  return hub_->Say(Json{{LiveHub::KindKey, LiveHub::KindLook}, {"look", look}}.dump());
}

std::vector<CloudLink::Device> CloudLink::Devices() { return *account_->Devices().CachedDevices(); }

bool CloudLink::HasOpenRequest(const std::string& id) {
  int64_t now = Sys::UnixMs() + account_->Clock().ClockOffset();
  auto list = account_->Devices().CachedDevices();
  return std::any_of(list->begin(), list->end(),
                     [&](const Device& d) { return d.Id == id && !d.Approved && !d.Expired(now); });
}

void CloudLink::CountUse(const std::string& kind, bool success, int64_t ms, const std::string& way,
                         const std::string& failure) {
  counts_(kind, success, ms, way, failure);
}

std::string CloudLink::Explain(const std::string&, bool flag) {
  return flag ? Base::Lang::Tr("다른 기기에서 요청을 허용했습니다.") : Base::Lang::Tr("다른 기기에서 요청을 거절했습니다.");
}

// ---------------------------------------------------------------------------------------------
// Deciding another device's request

std::optional<std::string> CloudLink::Approve(const std::string& id, bool allow, bool temporary) {
  if (!account_->Record().IsSignedIn() || account_->Record().AccountId().empty()) {
    return Base::Lang::Tr("클라우드 계정에 로그인되어 있지 않습니다.");
  }
  try {
    Json body{{AllowMember, allow}, {TemporaryMember, allow && temporary}};
    auto [text, status] =
        account_->Api().HubRaw("POST", std::string(AccountApi::DevicePathPrefix) + AccountApi::Escape(id) + ApproveSuffix, &body);
    Json answer = Base::JsonFields::Read<Json>(text);
    if (status >= 200 && status < 300) {
      Base::App::Log(std::string("cloud: device ") + id.substr(0, 8) + (allow ? " allowed" : " declined"));
      if (allow && answer.is_object()) {
        auto held = answer.find(DeviceApproval::HeldMember);
        if (held != answer.end() && held->is_boolean() && held->get<bool>()) {
          auto done = keys_->Holder().DoneRec(id);
          std::string code = done ? done->Code : std::string();
          Base::App::Log("cloud: the service holds device " + id.substr(0, 8) + " after the allow");
          approval_->Hold(id, {code, Base::JsonFields::Text(answer, DeviceApproval::CheckMember)});
          keys_->Requests().ShowSent(id, code, true, false);
        }
      }
      try {
        account_->Devices().RefreshDevices();
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: the device list was not read after a decision: ") + e.what());
      }
      return std::nullopt;
    }
    // The request is gone or decided: nothing is left to decide here.
    if (status == 404 || status == 409 || status == 410) return Base::Lang::Tr("이 요청은 더 이상 이 PC에서 결정할 수 없습니다.");
    if (status == 403) return account_->Devices().IsHeld() ? account_->Devices().HoldText() : Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다.");
    return DeviceList::DeviceFailurePrefix + std::to_string(status);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the decision was not sent: ") + e.what());
    return Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요.");
  }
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

void CloudLink::PutNote(const std::string& key, const Json& note) { notes_->PutNote(key, {{NoteField, note.dump()}}); }

std::optional<Json> CloudLink::GetNote(const std::string& key, const std::string& field, int64_t waitMs) {
  int64_t deadline = Sys::TickMs() + std::max<int64_t>(waitMs, 0);
  std::optional<std::string> known;
  std::optional<Json> note;
  for (;;) {
    int64_t left = deadline - Sys::TickMs();
    auto text = notes_->GetNoteText(key, known, static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX)));
    note.reset();
    if (text) {
      auto fields = AccountNotes::FieldsOf(Base::JsonFields::Read<Json>(*text));
      if (auto it = fields.find(NoteField); it != fields.end()) {
        Json value = Base::JsonFields::Read<Json>(it->second);
        if (!value.is_discarded()) note = std::move(value);
      }
    }
    if ((note && note->is_object() && note->contains(field)) || Sys::TickMs() >= deadline) return note;
    // The service waits for a change of the text it was given; without a note it waits too.
    known = text.value_or("");
  }
}

void CloudLink::DeleteNote(const std::string& key) { notes_->DeleteNote(key); }

// ---------------------------------------------------------------------------------------------
// CloudAccount

bool CloudLink::HasSession() { return signingIn_.load(); }
CloudLink::State CloudLink::CurrentState() { return account_->CurrentState().kind; }
bool CloudLink::DeviceApproved() { return account_->CurrentState().kind != Kind::WaitingApproval; }
bool CloudLink::SetupPending() { return account_->Record().IsSignedIn() && keys_->Waiter().SasPending(); }

std::string CloudLink::FailureText() {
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
  RunInBackground([this, done = std::move(done)] {
    PhoneAsk out;
    if (auto ask = phone_->AskPhoneUnlock()) {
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
    auto answer = phone_->WaitPhoneUnlock(requestId, stop);
    if (answer && *answer) {
      out.outcome = PhoneAnswer::Outcome::Approved;
    } else if (answer) {
      out.outcome = PhoneAnswer::Outcome::Denied;
      out.deviceLabel = phone_->AnsweringPhone();
    } else {
      out.outcome = stop && stop() ? PhoneAnswer::Outcome::Failed : PhoneAnswer::Outcome::Expired;
    }
    done(out);
  });
}

void CloudLink::Marketing(std::function<void(std::optional<MarketingFlags>)> done) {
  RunInBackground([this, done = std::move(done)] { done(extras_->Marketing()); });
}

void CloudLink::SetMarketing(bool consent, std::function<void(bool)> done) {
  RunInBackground([this, consent, done = std::move(done)] { done(extras_->SetMarketing(consent)); });
}

std::optional<CloudLink::MergeQuestion> CloudLink::PendingMerge() { return docs_->PendingMerge(); }
void CloudLink::DropPendingMerge() { docs_->DropPendingMerge(); }
void CloudLink::ResolveMerge(bool merge) { docs_->AnswerMerge(merge); }

}  // namespace Pylonar::Cloud
