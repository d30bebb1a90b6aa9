/*
 * Asks the service whether the signed-in account may use its features and stores the answer in the
 * account record, where the account loop's step and the getters read it. CheckAccess does the
 * asking; when it fails and the account has no stored answer, ScheduleRetry arms a timer whose
 * callback starts a thread that calls CheckAccess again. mu_ guards the error text, the timer and
 * the thread list, while the retry counters are atomics. BlockedCountry and TellBlocked are
 * separate requests that turn failures into an empty or false result.
 */
#include "main/cloud/approval/access_check.h"

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/approval/record_entries.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

AccessCheck::AccessCheck(Account& account) : account_(account) {
  signedOut_ = ForgetOnSignOut(account_, {AccessEntry});
}

// The timer and the threads are moved out under mu_ but cancelled and joined without it: the timer
// callback and SetAccessError, which a retry thread calls, take mu_ themselves, so joining with it
// held could deadlock.
AccessCheck::~AccessCheck() {
  signedOut_.disconnect();
  *alive_ = false;
  std::unique_ptr<Sys::Timer> timer;
  std::vector<std::thread> retries;
  {
    std::lock_guard lock(mu_);
    timer = std::move(retryTimer_);
  }
  if (timer) timer->Cancel();
  {
    std::lock_guard lock(mu_);
    retries = std::move(retries_);
  }
  for (auto& t : retries) {
    if (t.joinable()) t.join();
  }
}

void AccessCheck::Install() {
  account_.Loop().SetStep(AccountLoop::PassStep::Access, [this] {
    CheckAccess();
    // An unknown answer also compares unequal to false, so only a stored refusal ends the pass; a
    // failed check with nothing stored lets it continue.
    if (AccessAllowed() != false) return AccountLoop::StepResult::Continue;
    AccountState failed = AccountState::Of(Kind::Failed);
    failed.account = account_.Record().AccountName();
    std::string reason = AccessReason();
    failed.message = reason.empty() ? Base::Lang::Tr("이 계정은 지금 클라우드 기능을 사용할 수 없습니다.") : reason;
    // The service's own reason is shown as it came; only the fallback text goes through Tr.
    failed.untranslated = !reason.empty();
    account_.SetState(failed);
    return AccountLoop::StepResult::EndPass;
  });
}

// An entry counts only if its owner is the current account id, so another account's answer reads
// as none.
std::optional<bool> AccessCheck::AccessAllowed() const {
  std::string id = account_.Record().AccountId();
  Json r = account_.Record().RecordCopy();
  auto e = r.find(AccessEntry);
  if (id.empty() || e == r.end() || !e->is_object() || Base::JsonFields::Text(*e, AccountRecord::OwnerMember) != id) return std::nullopt;
  auto allowed = e->find(AllowedMember);
  if (allowed == e->end() || !allowed->is_boolean()) return std::nullopt;
  return allowed->get<bool>();
}

std::string AccessCheck::AccessReason() const {
  // Tests whether an answer exists, not whether it is true: a refusal passes and gives its reason.
  if (!AccessAllowed()) return {};
  Json r = account_.Record().RecordCopy();
  return Base::JsonFields::Text(r[AccessEntry], ReasonMember);
}

std::string AccessCheck::AccessError() const {
  std::lock_guard lock(mu_);
  return error_;
}

void AccessCheck::SetAccessError(std::string text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

void AccessCheck::CheckAccess() {
  if (!account_.Record().IsSignedIn()) return;
  try {
    auto text = account_.Api().Hub("GET", AccessPath);
    bool allowed = true;
    std::optional<std::string> reason;
    // No text leaves allowed at true, which is how a 404 from the service ends up as permission.
    if (text) {
      Json answer = Base::JsonFields::Read<Json>(*text);
      if (!answer.is_object()) throw InvalidOperation(NotObjectMessage);
      auto value = answer.find(AllowedMember);
      if (value == answer.end() || !value->is_boolean()) throw InvalidOperation(NoAllowedMessage);
      allowed = value->get<bool>();
      auto r = answer.find(ReasonMember);
      if (r != answer.end() && r->is_string()) reason = r->get<std::string>();
    }
    auto old = AccessAllowed();
    // Asked again because the request blocks: a sign-out meanwhile has removed the entry, and
    // writing it now would bring it back.
    if (!account_.Record().IsSignedIn()) return;
    std::string id = account_.Record().AccountId();
    account_.Record().EditRecord([&](Json& rec) {
      rec[AccessEntry] = Json{{AccountRecord::OwnerMember, id},
                              {AllowedMember, allowed},
                              {ReasonMember, reason.value_or("")},
                              {CheckedAtMember, Sys::UnixMs()}};
    });
    account_.Record().SaveAccount();
    SetAccessError("");
    // The first answer is logged too, as an empty optional differs from either value.
    // AccessChanged below fires on every stored answer, changed or not.
    if (old != allowed) {
      Base::App::Log(std::string("cloud: access ") + (allowed ? "allowed" : "refused") + " (" +
                     (reason ? *reason : std::string("no reason")) + ")");
    }
    retryPeriod_ = 0;
    AccessChanged();
  } catch (const std::exception& e) {
    SetAccessError(e.what());
    Base::App::Log(std::string("cloud: the access check failed: ") + e.what());
    // The exchange lets one caller through, so concurrent failures arm a single retry.
    if (!AccessAllowed() && account_.Record().IsSignedIn() && retryScheduled_.exchange(1) == 0) ScheduleRetry();
  }
}

void AccessCheck::ScheduleRetry() {
  // From 0 the periods run 30 000, 60 000, 120 000, 240 000; then 480 000 is cut to 300 000.
  int64_t period = std::min(std::max(retryPeriod_.load() * 2, FirstRetryMs), LastRetryMs);
  auto alive = alive_;
  auto timer = Sys::GetClock().Schedule(period, 0, [this, alive] {
    if (!*alive) return;
    std::lock_guard lock(mu_);
    // Tested again under mu_: a thread added here is in retries_ before the destructor can take
    // the lock to collect the list.
    if (!*alive) return;
    retries_.emplace_back([this] {
      // Cleared before the check, so that its failure can schedule the next retry.
      retryScheduled_.exchange(0);
      CheckAccess();
    });
  });
  std::unique_ptr<Sys::Timer> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(retryTimer_);
    retryTimer_ = std::move(timer);
  }
  // Set once the timer runs, so that whoever sees the period also finds the retry scheduled.
  retryPeriod_ = period;
  ++retriesScheduled_;
  if (old) old->Cancel();
}

std::string AccessCheck::BlockedCountry(const std::string& address) {
  if (!account_.Record().IsSignedIn() || address.empty()) return {};
  try {
    auto [text, status] = account_.Api().HubRaw("GET", CountryPathPrefix + AccountApi::Escape(address));
    Json answer = Base::JsonFields::Read<Json>(text);
    if (status != 200 || !answer.is_object()) return {};
    return Base::JsonFields::Text(answer, CountryMember);
  } catch (const std::exception&) {
    return {};
  }
}

bool AccessCheck::TellBlocked(int32_t count, const std::string& address, const std::string& label,
                              const std::string& country, int64_t at, const std::string& detail) {
  if (!account_.Record().IsSignedIn() || count <= 0) return false;
  try {
    Json body{{DeviceNameMember, account_.Registration().DeviceName()}, {CountMember, count}};
    // Details describe one address, so a report of several carries just the device name and the
    // count.
    if (count == 1 && !address.empty()) {
      body[AddressMember] = address;
      if (!label.empty()) body[LabelMember] = label;
      if (!country.empty()) body[CountryMember] = country;
      if (at > 0) body[TimeMember] = at;
      if (!detail.empty()) body[DetailMember] = detail;
    }
    auto [text, status] = account_.Api().HubRaw("POST", ReportPath, &body);
    Base::App::Log("cloud: reported " + std::to_string(count) + " blocked addresses (" + std::to_string(status) + ")");
    return status == 200;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the blocked-address report failed: ") + e.what());
    return false;
  }
}

}  // namespace Pylonar::Cloud
