// The account's device list: reading, ordering and keeping it, holds, and the two actions on
// another device (ending its hold early, taking it off the account).
#include <algorithm>
#include <set>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/local_time.h"
#include "main/base/notices.h"
#include "main/cloud/account/account_api.h"
#include "main/cloud/account/account_devices.h"
#include "main/cloud/account/account_record.h"
#include "main/cloud/account/server_clock.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {

// Keys of a device entry and of the service's refusals.
constexpr const char* IdKey = "deviceId";
constexpr const char* SpecialKind = "web";
constexpr const char* PeriodKey = "periodDays";
constexpr std::array<const char*, 4> LimitKeys{"maxRemovals", "removed", "retryAfter", PeriodKey};
constexpr const char* HeldKey = "held";
constexpr const char* StatusA = "left", *StatusB = "returning", *StatusHeldA = "held", *StatusHeldB = "held-admin";

int64_t Time(const nlohmann::json& o, const char* key) { return WholeOf(o, key); }
namespace JsonFields = ::Pylonar::Base::JsonFields;
bool IsSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

DeviceList::DeviceList(AccountApi& api, const AccountRecord& record, const ServerOffset& offset)
    : api_(api), record_(record), offset_(offset) {}

std::vector<DeviceList::Device> DeviceList::ParseDevices(const std::string& text, const std::string& self, bool e2e) {
  nlohmann::json list = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  std::vector<const nlohmann::json*> entries;
  if (list.is_array()) {
    for (const auto& e : list) {
      if (e.is_object()) entries.push_back(&e);
    }
  }
  std::map<std::string, std::string> names;
  for (const auto* e : entries) {
    std::string name = JsonFields::Text(*e, "name");
    if (name.empty()) name = JsonFields::Text(*e, "model");
    if (!names.emplace(JsonFields::Text(*e, IdKey), name).second) {
      throw InvalidOperation("Device list repeats a device id");
    }
  }
  std::vector<Device> devices;
  for (const auto* p : entries) {
    const auto& e = *p;
    Device d;
    d.Id = JsonFields::Text(e, IdKey);
    d.Name = JsonFields::Text(e, "name");
    d.Model = JsonFields::Text(e, "model");
    d.LastSeen = Time(e, "lastSeen");
    d.IsCurrent = d.Id == self;
    d.Detail = JsonFields::Text(e, "detail");
    d.Approved = JsonFields::Flag(e, "approved", true);
    d.ExpiresAt = Time(e, "expiresAt");
    d.Kind = JsonFields::Flag(e, SpecialKind, false) ? SpecialKind : JsonFields::Text(e, "kind");
    d.Temporary = JsonFields::Flag(e, "temporary", false);
    auto where = names.find(JsonFields::Text(e, "referrer"));
    d.Where = where != names.end() && !JsonFields::Text(e, "referrer").empty() ? where->second : std::string();
    d.LinkId = JsonFields::Text(e, "linkId");
    d.PublicKey = e2e ? JsonFields::Text(e, "publicKey") : std::string();
    auto features = e.find("features");
    if (features != e.end() && features->is_array()) {
      auto has = [&](const char* word) { return std::find(features->begin(), features->end(), word) != features->end(); };
      d.HasFeatures = has(Features[0]) && has(Features[1]);
    }
    std::string st = JsonFields::Text(e, "status");
    d.NoteA = st == StatusA;
    d.NoteB = st == StatusB;
    d.HeldUntil = Time(e, "heldUntil");
    d.HeldByA = st == StatusHeldA;
    d.HeldByB = st == StatusHeldB;
    d.LeftAt = Time(e, "leftAt");
    d.LeftUntil = Time(e, "leftUntil");
    d.TemporaryUntil = Time(e, "temporaryUntil");
    d.Limit = static_cast<int32_t>(Time(e, "limit"));
    devices.push_back(std::move(d));
  }
  std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
    if (a.IsCurrent != b.IsCurrent) return a.IsCurrent;
    return a.LastSeen > b.LastSeen;
  });
  return devices;
}

std::vector<DeviceList::Device> DeviceList::ReadDevices() {
  auto [text, status] = api_.HubRaw("GET", DeviceListPath);
  if (status == 410) return {};
  if (status != 200 && status != 404) throw InvalidOperation(DeviceFailurePrefix + std::to_string(status));
  std::vector<Device> devices = status == 404 ? std::vector<Device>() : ParseDevices(text, record_.DeviceId(), E2eOn());
  {
    std::lock_guard lock(mu_);
    devices_ = std::make_shared<const std::vector<Device>>(devices);
  }
  DevicesChanged();
  NoteHeldDevices(devices);
  return devices;
}

void DeviceList::RefreshDevices() {
  if (!record_.AccountId().empty()) ReadDevices();
}

std::shared_ptr<const std::vector<DeviceList::Device>> DeviceList::CachedDevices() const {
  std::lock_guard lock(mu_);
  return devices_;
}

bool DeviceList::IsHeld() const {
  auto list = CachedDevices();
  int64_t now = Sys::UnixMs() + offset_.ClockOffset();
  for (const auto& d : *list) {
    if (d.IsCurrent) return d.HeldUntil > now;
  }
  return false;
}

std::string DeviceList::HoldText() const {
  std::string when;
  for (const auto& d : *CachedDevices()) {
    if (d.IsCurrent && d.HeldUntil > 0) {
      when = date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(Base::ToLocal(d.HeldUntil)));
    }
  }
  return Base::Lang::TrFormat("이 컴퓨터는 {0}까지 새 기기 대기 기간입니다.", when);
}

void DeviceList::NoteHeldDevices(const std::vector<Device>& devices) {
  int64_t now = Sys::UnixMs() + offset_.ClockOffset();
  for (const auto& d : devices) {
    if (d.IsCurrent && now < d.HeldUntil) return;
  }
  for (const auto& d : devices) {
    if (d.IsCurrent || d.HeldUntil <= now) continue;
    Base::Notices::Post(HeldNoticeKind, Base::Lang::Tr("새 기기가 대기 중입니다"),
                        Base::Lang::TrFormat("{0}은(는) 대기 기간이 끝나면 계정을 쓸 수 있습니다.",
                                             d.Name.empty() ? d.Model : d.Name),
                        "", "", std::string("held:") + std::to_string(d.HeldUntil));
  }
}

std::string DeviceList::SignInGoneText() {
  return Base::Lang::Tr("이 PC는 더 이상 계정에 로그인되어 있지 않습니다. 계정이 삭제되었거나 이 PC가 계정에서 빠졌을 수 있습니다. 다시 로그인하세요.");
}

std::optional<std::string> DeviceList::ReleaseDevice(const std::string& id) {
  if (record_.AccountId().empty()) return Base::Lang::Tr("클라우드 계정에 로그인되어 있지 않습니다.");
  try {
    nlohmann::json empty = nlohmann::json::object();
    auto [text, status] = api_.HubRaw("POST", AccountApi::DevicePathPrefix + AccountApi::Escape(id) + ReleaseSuffix, &empty);
    if (IsSuccess(status) || status == 404) {
      ReadDevices();
      return std::nullopt;
    }
    if (status == 403) return IsHeld() ? HoldText() : Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다.");
    if (status == 401) return SignInGoneText();
    return DeviceFailurePrefix + std::to_string(status);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: device release failed: ") + e.what());
    return Base::Lang::Tr("기기의 대기 기간을 끝내지 못했습니다.");
  }
}

std::optional<std::string> DeviceList::RemoveDevice(const std::string& id) {
  if (record_.AccountId().empty()) return Base::Lang::Tr("클라우드 계정에 로그인되어 있지 않습니다.");
  std::string self = record_.DeviceId();
  if (id == self) return Base::Lang::Tr("이 컴퓨터는 여기에서 제거할 수 없습니다.");
  auto [text, status] = api_.HubRaw("DELETE", AccountApi::DevicePathPrefix + AccountApi::Escape(id) + RemoveSeparator + AccountApi::Escape(self));
  auto answer = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  if (status == 403 && answer.is_object()) {
    if (answer.contains(RefusedKey)) return Base::Lang::Tr("이 기기에서는 허용되지 않는 작업입니다.");
    if (JsonFields::Flag(answer, HeldKey, false)) return HoldText();
  }
  if (status == 429) {
    bool limited = answer.is_object() &&
                   std::any_of(LimitKeys.begin(), LimitKeys.end(), [&](const char* k) { return answer.contains(k); });
    if (!limited) return Base::Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요.");
    int64_t days = WholeOf(answer, PeriodKey, 30);
    return Base::Lang::TrFormat("기기는 {1}일에 {0}대까지 제거할 수 있습니다.", 3, days);
  }
  if (IsSuccess(status)) {
    ReadDevices();
    return std::nullopt;
  }
  if (status == 401) return SignInGoneText();
  return DeviceFailurePrefix + std::to_string(status);
}

}  // namespace Pylonar::Cloud
