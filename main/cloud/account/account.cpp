#include "main/cloud/account/account.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/sealing.h"
#include "main/cloud/account/config_file.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/x11idle/idle.h"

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

Account::Account(Hosts::Vault* vault, Hosts::ForwardStore* forwards, InputIdle inputIdleMs)
    : vault_(vault), forwards_(forwards), inputIdleMs_(std::move(inputIdleMs)), config_(ConfigFile::Load()), builtTick_(Sys::TickMs()) {
  apiClient_ = CallGuard::NewClient(ApiTimeoutMs);
  identityClient_ = CallGuard::NewClient(IdentityTimeoutMs);
  relayClient_ = CallGuard::NewClient(RelayTimeoutMs);
  LoadRecord();
  state_ = AccountState::Of(!IsConfigured() ? AccountState::Kind::Unavailable : AccountState::Kind::SignedOut);
}

Account::~Account() {
  Stop();
  std::lock_guard lock(loopMu_);
  for (auto& t : retired_) {
    if (t.joinable()) t.join();
  }
}

// ---------------------------------------------------------------------------------------------
// State

AccountState Account::CurrentState() const {
  std::lock_guard lock(stateMu_);
  return state_;
}

void Account::SetState(AccountState state) {
  {
    std::lock_guard lock(stateMu_);
    state_ = state;
  }
  Base::App::Log(std::string("cloud: state ") + AccountState::KindName(state.kind));
  StateChanged(state);
}

// ---------------------------------------------------------------------------------------------
// The account record

void Account::LoadRecord() {
  if (!vault_) return;
  auto path = Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_object()) {
    record_ = std::move(parsed);
    return;
  }
  // Nothing of an unreadable record is lost: it is set aside and the account starts signed out.
  Base::App::Log("cloud: the account record is unreadable; kept aside");
  Hosts::Vault::KeepDamagedCopy(path);
}

void Account::SaveAccount() {
  if (!vault_) return;
  std::lock_guard lock(recordMu_);
  Hosts::Vault::WriteFileAtomic(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName, record_.dump(2));
}

void Account::EditRecord(const std::function<void(nlohmann::json&)>& edit) {
  std::lock_guard lock(recordMu_);
  edit(record_);
}

nlohmann::json Account::RecordCopy() const {
  std::lock_guard lock(recordMu_);
  return record_;
}

std::string Account::TextOf(const nlohmann::json& object, const char* name) {
  return Base::JsonFields::Text(object, name);
}

int64_t Account::WholeOf(const nlohmann::json& object, const char* name, int64_t missing) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return missing;
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? missing : static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  // -2^63 and 2^63 are exact doubles; NaN fails both comparisons.
  double d = it->get<double>();
  constexpr double Limit = 9223372036854775808.0;
  return d >= -Limit && d < Limit ? static_cast<int64_t>(d) : missing;
}

std::string Account::AccountIdLocked() const { return TextOf(record_, AccountIdEntry); }

std::string Account::AccountId() const {
  std::lock_guard lock(recordMu_);
  return AccountIdLocked();
}

std::string Account::AccountName() const {
  std::lock_guard lock(recordMu_);
  return TextOf(record_, EmailEntry);
}

std::string Account::DeviceId() const {
  std::lock_guard lock(recordMu_);
  return TextOf(record_, DeviceIdEntry);
}

const nlohmann::json* Account::OwnedLocked(const std::string& entry) const {
  std::string id = AccountIdLocked();
  auto it = record_.find(entry);
  if (id.empty() || it == record_.end() || !it->is_object() || TextOf(*it, OwnerMember) != id) return nullptr;
  return &*it;
}

std::optional<std::string> Account::OpenSealed(const std::string& entry, const std::string& member) const {
  std::string sealed;
  {
    std::lock_guard lock(recordMu_);
    const nlohmann::json* e = OwnedLocked(entry);
    if (!e) return std::nullopt;
    sealed = TextOf(*e, member.c_str());
  }
  if (sealed.empty() || !vault_) return std::nullopt;
  try {
    std::string plain = vault_->Open(sealed);
    if (plain.empty()) return std::nullopt;
    return plain;
  } catch (const Base::VaultOpenError&) {
    Base::App::Log("cloud: a sealed account entry does not open: " + entry);
    return std::nullopt;
  }
}

void Account::PutSealed(const std::string& entry, const std::string& member, std::string_view plain) {
  if (!vault_) return;
  std::string sealed = vault_->Seal(plain);
  std::lock_guard lock(recordMu_);
  std::string id = AccountIdLocked();
  if (id.empty()) return;
  record_[entry] = nlohmann::json{{OwnerMember, id}, {member, sealed}};
}

bool Account::IsSignedIn() const {
  std::lock_guard lock(recordMu_);
  const nlohmann::json* e = OwnedLocked(RefreshTokenEntry);
  return e && !TextOf(*e, ValueMember).empty();
}

std::optional<std::string> Account::DeviceSecret() const { return OpenSealed(DeviceEntry, SecretMember); }

std::optional<std::string> Account::DeviceHeaderValue() const {
  std::string id = DeviceId();
  if (id.empty()) return std::nullopt;
  auto secret = DeviceSecret();
  if (!secret) return std::nullopt;
  return id + ":" + *secret;
}

std::optional<std::string> Account::LocalKey() const {
  auto b64 = OpenSealed(KeyEntry, ValueMember);
  if (!b64) return std::nullopt;
  auto key = Base::Sealing::Base64Decode(*b64);
  if (!key || key->empty()) return std::nullopt;
  return key;
}

void Account::StoreKey(std::string_view key) {
  if (AccountId().empty()) return;
  PutSealed(KeyEntry, ValueMember, Base::Sealing::Base64Encode(key));
  SaveAccount();
}

std::optional<std::string> Account::StoredCheck() const {
  std::lock_guard lock(recordMu_);
  const nlohmann::json* e = OwnedLocked(CheckEntry);
  if (!e) return std::nullopt;
  std::string value = TextOf(*e, ValueMember);
  if (value.empty()) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------------------------
// The ID token

// A session signed in at another service address than the one set now (the person changed
// the setting): its tokens go to no other service; this PC is signed out and signs in again.
bool Account::SessionMoved() const {
  std::string at;
  {
    std::lock_guard lock(recordMu_);
    at = TextOf(record_, ServiceEntry);
  }
  return !at.empty() && at != Endpoints::ApiBase();
}

std::string Account::Token(int64_t marginMs) {
  if (SessionMoved()) {
    Base::App::Log("cloud: the service address changed; the session of the last one ends here");
    SignOut(false, false);
    throw NoToken("cloud: signed in at another service address");
  }
  std::function<std::string(int64_t)> refresher;
  {
    std::lock_guard lock(tokenMu_);
    if (!idToken_.empty() && idTokenExpires_ > Sys::UnixMs() + marginMs) return idToken_;
    refresher = refresher_;
  }
  if (!refresher) throw NoToken("cloud: no usable ID token");
  return refresher(marginMs);
}

void Account::SetIdToken(std::string token, int64_t expiresAtUnixMs) {
  std::lock_guard lock(tokenMu_);
  idToken_ = std::move(token);
  idTokenExpires_ = expiresAtUnixMs;
}

void Account::SetTokenRefresher(std::function<std::string(int64_t)> refresher) {
  std::lock_guard lock(tokenMu_);
  refresher_ = std::move(refresher);
}

nlohmann::json Account::TokenClaims(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return nlohmann::json::object();
  size_t second = token.find('.', first + 1);
  std::string part(token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (part.size() % 4) part += '=';
  auto bytes = Base::Sealing::Base64Decode(part);
  if (!bytes) return nlohmann::json::object();
  auto claims = Base::JsonFields::Read<nlohmann::json>(*bytes);
  return claims.is_object() ? claims : nlohmann::json::object();
}

// ---------------------------------------------------------------------------------------------
// The GET answer cache

Account::CachedAnswer Account::CachedGet(const std::string& path) {
  std::string account = AccountId();
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(path);
  if (it == cache_.end() || account.empty() || it->second.accountId != account ||
      Sys::UnixMs() - it->second.storedAt > CacheMaxAgeMs) {
    return {};
  }
  return {true, it->second.text, it->second.status};
}

int64_t Account::CachedAge(const std::string& path) {
  std::string account = AccountId();
  std::lock_guard lock(cacheMu_);
  auto it = cache_.find(path);
  if (it == cache_.end() || account.empty() || it->second.accountId != account) return INT64_MAX;
  return Sys::UnixMs() - it->second.storedAt;
}

void Account::DropCachedGets() {
  std::lock_guard lock(cacheMu_);
  cache_.clear();
  ++cacheGeneration_;
}

void Account::DropCachedGet(const std::string& path) {
  std::lock_guard lock(cacheMu_);
  cache_.erase(path);
}

uint64_t Account::CacheGeneration() {
  std::lock_guard lock(cacheMu_);
  return cacheGeneration_;
}

bool Account::StoreCachedGet(const std::string& path, std::string text, int status, uint64_t generation) {
  std::string account = AccountId();
  if (account.empty()) return false;
  std::lock_guard lock(cacheMu_);
  if (generation != cacheGeneration_) return false;
  cache_[path] = CacheEntry{std::move(text), status, Sys::UnixMs(), account};
  return true;
}

// ---------------------------------------------------------------------------------------------
// Server clock and activity

void Account::NoteServerTime(int64_t serverUnixMs) {
  int64_t measured = serverUnixMs - Sys::UnixMs();
  int64_t kept = clockOffset_.load();
  if (measured - kept > OffsetStepMs || kept - measured > OffsetStepMs) clockOffset_ = measured;
}

void Account::SetActive(bool active) {
  active_ = active;
  if (!active) return;
  // The comparison waiter joins with the comparison flows.
  if (hubConnected_) return;
  int64_t now = Sys::TickMs();
  {
    std::lock_guard lock(loopMu_);
    if (activeReleased_ && now - lastActiveRelease_.load() < 60'000) return;
    activeReleased_ = true;
    lastActiveRelease_ = now;
  }
  WakeSync();
}

void Account::SetShown(bool shown) {
  bool was = shown_.exchange(shown);
  if (!was && shown) SetActive(true);
}

int64_t Account::IdleNow() const {
  if (inputIdleMs_) return inputIdleMs_();
  return static_cast<int64_t>(Sys::IdleMilliseconds());
}

bool Account::IsActiveNow() const { return active_ && IdleNow() <= ActiveInputMs; }

bool Account::MarkActive() {
  if (!IsActiveNow()) return false;
  lastActivityReport_ = Sys::TickMs();
  return true;
}

int64_t Account::LoopWaitMs() {
  if (hubConnected_) return WaitHubUpMs;
  if (!active_ || !shown_) return WaitInactiveMs;
  return IdleNow() <= ActiveInputMs ? WaitActiveMs : WaitActiveIdleMs;
}

void Account::Authorize(Network::HttpRequest& request) {
  auto value = DeviceHeaderValue();
  if (!value) return;
  request.headers.emplace_back(DeviceHeader, *value);
  if (MarkActive()) request.headers.emplace_back(ActiveHeader, FlagValue);
}

// ---------------------------------------------------------------------------------------------
// Back-off helpers

int64_t Account::RetryDelay(int attempt, double u) {
  int exponent = std::min(std::max(attempt - 1, 0), 5);
  int64_t base = std::min<int64_t>((int64_t{1} << exponent) * 3000, 60'000);
  return static_cast<int64_t>(static_cast<double>(base) * (0.8 + 0.4 * u));
}

int64_t Account::RetryDelay(int attempt) {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return RetryDelay(attempt, std::uniform_real_distribution<double>(0.0, 1.0)(gen));
}

void Account::NoteReveal() {
  std::lock_guard lock(revealMu_);
  reveals_.push_back(Sys::TickMs());
}

int64_t Account::RevealWait() {
  std::lock_guard lock(revealMu_);
  int64_t now = Sys::TickMs();
  while (!reveals_.empty() && now - reveals_.front() > RevealWindowMs) reveals_.pop_front();
  if (static_cast<int>(reveals_.size()) < RevealLimit) return 0;
  return std::max<int64_t>(0, reveals_.front() + RevealPauseMs - now);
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

void Account::Trace(const std::string& text) {
  if (Sys::TickMs() - builtTick_ <= TraceWindowMs) Base::App::Log("cloud: " + text);
}

}  // namespace Pylonar::Cloud
