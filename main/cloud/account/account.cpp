#include "main/cloud/account/account.h"

#include <system_error>

#include "main/base/app.h"
#include "main/cloud/account/config_file.h"
#include "main/cloud/account/service_problem.h"
#include "main/hosts/vault.h"
#include "main/security/unlock_phones.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

const char* AccountState::KindName(Kind kind) {
  switch (kind) {
    case Kind::Unavailable: return "Unavailable";
    case Kind::SignedOut: return "SignedOut";
    case Kind::SigningIn: return "SigningIn";
    case Kind::NoKey: return "NoKey";
    case Kind::TooManyDevices: return "TooManyDevices";
    case Kind::Running: return "Running";
    case Kind::WaitingApproval: return "WaitingApproval";
    case Kind::Failed: return "Failed";
    case Kind::KeyPending: return "KeyPending";
  }
  return "?";
}

Account::Account(Hosts::Vault* vault, Hosts::ForwardStore*, AccountActivity::InputIdle inputIdleMs)
    : config_(ConfigFile::Load()),
      record_(vault),
      tokens_(record_, [this] { SignOut(false, false); }),
      cache_(record_),
      activity_(std::move(inputIdleMs), [this] { loop_.WakeSync(); }),
      api_({tokens_, record_, cache_, offset_, activity_,
            [this] {
              if (CurrentState().kind == AccountState::Kind::Running) loop_.Nudge("approval pending");
            }}),
      devices_(api_, record_, offset_),
      registration_(record_, api_, cache_),
      loop_([this] { return activity_.LoopWaitMs(); }) {
  state_ = AccountState::Of(!IsConfigured() ? AccountState::Kind::Unavailable : AccountState::Kind::SignedOut);
  loop_.SetPassFailed([this](std::exception_ptr error) { ShowPassFailure(error); });
}

void Account::ShowPassFailure(std::exception_ptr error) {
  using Kind = AccountState::Kind;
  // A state that waits for the person or another device keeps its page; the others (the sync
  // running, the first pass after a sign-in, an earlier failure) would otherwise go on saying
  // what no longer holds.
  Kind now = CurrentState().kind;
  if (now != Kind::Running && now != Kind::Failed && now != Kind::SigningIn) return;
  std::optional<std::string> words = ServiceProblem::Words(error, Endpoints::ApiBase(), Endpoints::CaFile());
  if (!words) return;
  AccountState failed = AccountState::Of(Kind::Failed);
  failed.message = *words;
  failed.untranslated = true;  // whole words already: shown as they are
  failed.reason = {{"kind", ServiceProblem::ReasonKind}};
  SetState(failed);
}

Account::~Account() { loop_.Stop(); }

// ---------------------------------------------------------------------------------------------
// State

AccountState Account::CurrentState() const {
  AccountState s;
  {
    std::lock_guard lock(stateMu_);
    s = state_;
  }
  // The service's address is a setting read at each use: an address typed in (or cleared)
  // since the state was set decides between "not set up" and "signed out" now.
  if (s.kind == AccountState::Kind::Unavailable && IsConfigured()) return AccountState::Of(AccountState::Kind::SignedOut);
  if (s.kind == AccountState::Kind::SignedOut && !IsConfigured()) return AccountState::Of(AccountState::Kind::Unavailable);
  return s;
}

void Account::SetState(AccountState state) {
  {
    std::lock_guard lock(stateMu_);
    state_ = state;
  }
  Base::App::Log(std::string("cloud: state ") + AccountState::KindName(state.kind));
  StateChanged(state);
}

void Account::SignOut(bool keepKey, bool tellOthers) {
  (void)tellOthers;  // the announcement to the other devices belongs to its caller
  loop_.Stop();
  tokens_.Forget();
  api_.SetPendingClaim(std::nullopt);
  Security::UnlockPhones::Disarm();
  cache_.DropCachedGets();
  // This PC's device secret stays, sealed and tagged with its account, beside the device id
  // that stays too: the service knows this PC by both, and refuses a known approved id that
  // comes without its secret, so the next sign-in of the same account proves with it that this
  // PC is that device again (a rejoin). It is kept for as long as a kept secret lasts
  // (DeviceRegistration::SecretKeepMs); the secret of another account's sign-in is never sent.
  const bool keepSecret = record_.DeviceSecret().has_value();
  const int64_t now = Sys::UnixMs();
  record_.EditRecord([&](nlohmann::json& r) {
    using R = AccountRecord;
    for (const char* entry : {R::RefreshTokenEntry, R::AccountIdEntry, R::EmailEntry, R::CheckEntry, R::ServiceEntry})
      r.erase(entry);
    if (keepSecret) {
      // A secret kept by an earlier sign-out keeps its first time: the keep never grows.
      if (!r.contains(R::SecretKeptEntry) || !r[R::SecretKeptEntry].is_number()) r[R::SecretKeptEntry] = now;
    } else {
      r.erase(R::DeviceEntry);
      r.erase(R::SecretKeptEntry);
    }
    if (!keepKey) r.erase(R::KeyEntry);
  });
  record_.SaveAccount();
  SetState(AccountState::Of(IsConfigured() ? AccountState::Kind::SignedOut : AccountState::Kind::Unavailable));
}

bool Account::IsNetworkError(std::exception_ptr error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const CallHeldException&) {
    return false;
  } catch (const Network::HttpError&) {
    return true;
  } catch (const std::system_error&) {
    return true;
  } catch (const std::nested_exception& nested) {
    return IsNetworkError(nested.nested_ptr());
  } catch (...) {
    return false;
  }
}

}  // namespace Pylonar::Cloud
