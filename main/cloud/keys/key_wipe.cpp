/*
 * Turns the service's wipe object into an E2eWipeInfo, posts notices about it and sends the
 * requests that ask for, cancel, refresh or finish a wipe. The requests never write info_
 * themselves: they pass the answer to SetWipeInfo, which hands it to the shared AccountKeys. The
 * WipeChanged signal of AccountKeys runs Follow, which rebuilds info_ and, if it differs, posts
 * notices and raises this class's own WipeChanged. A wipe state set elsewhere through AccountKeys
 * therefore takes the same path.
 */
#include "main/cloud/keys/key_wipe.h"

#include <date/date.h>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/local_time.h"
#include "main/base/notices.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/keys/key_wire.h"
#include "main/cloud/keys/recovery_codes.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;

namespace {

int64_t NumberOf(const Json& o, const char* member, int64_t otherwise = 0) {
  return WholeOf(o, member, otherwise);
}

}  // namespace

KeyWipe::KeyWipe(Account& account, AccountKeys& keys) : account_(account), keys_(keys) {
  // Connected before the first Follow, so a change that arrives in between is not missed; the
  // direct call picks up a state that AccountKeys already holds.
  follow_ = keys_.WipeChanged.connect([this] { Follow(); });
  Follow();
}

// The slot captures `this`, so it is disconnected before the members are destroyed.
KeyWipe::~KeyWipe() { follow_.disconnect(); }

std::optional<E2eWipeInfo> KeyWipe::Build(const Json& wipe, const std::string& thisDevice) {
  if (!wipe.is_object()) return std::nullopt;
  E2eWipeInfo i;
  i.DeviceId = Base::JsonFields::Text(wipe, DeviceMember);
  i.Closed = KeyWire::True(wipe, ClosedMember);
  // A wipe that names no device counts only when it is closed; otherwise there is nothing to show.
  if (i.DeviceId.empty() && !i.Closed) return std::nullopt;
  // The empty check keeps a closed wipe without a device from matching when this PC has no device
  // id either.
  i.AskedHere = !i.DeviceId.empty() && i.DeviceId == thisDevice;
  i.Running = KeyWire::True(wipe, RunningMember);
  i.FirstTime = NumberOf(wipe, FirstTimeMember);
  i.Deadline = NumberOf(wipe, DeadlineMember);
  i.NoticeUntil = NumberOf(wipe, NoticeUntilMember);
  i.DeviceName = Base::JsonFields::Text(wipe, NameMember);
  auto support = wipe.find(SupportMember);
  // An object without a link still counts as present; SupportLink is then left unset.
  i.SupportPresent = support != wipe.end() && support->is_object();
  if (i.SupportPresent) {
    std::string link = Base::JsonFields::Text(*support, LinkMember);
    if (!link.empty()) i.SupportLink = link;
  }
  i.Way = Base::JsonFields::Text(wipe, WayMember);
  i.Flag = KeyWire::True(wipe, FlagMember);
  i.Text = Base::JsonFields::Text(wipe, TextMember);
  i.Count = static_cast<int32_t>(NumberOf(wipe, CountMember, 3));
  // Without its own member the second time repeats the first, so a wipe with only FirstTime 5,000
  // gets 5,000 for both.
  i.SecondTime = wipe.contains(SecondTimeMember) ? NumberOf(wipe, SecondTimeMember) : i.FirstTime;
  i.Variant = KeyWire::True(wipe, VariantMember);
  return i;
}

std::optional<E2eWipeInfo> KeyWipe::Info() const {
  std::lock_guard lock(mu_);
  return info_;
}

// Anything but an object is stored as null, from which Build makes no info, so passing Json()
// clears the state.
void KeyWipe::SetWipeInfo(const Json& wipe) { keys_.SetWipeInfo(wipe.is_object() ? wipe : Json()); }

void KeyWipe::Follow() {
  auto info = Build(keys_.WipeInfo(), account_.Record().DeviceId());
  {
    std::lock_guard lock(mu_);
    // An unchanged state stops here, so repeated refreshes neither post notices nor raise the
    // signal again. The lock ends before both, which lets a handler call Info().
    if (info_ == info) return;
    info_ = info;
  }
  if (info) PostNotices(*info);
  WipeChanged();
}

// Seconds are cut off, not rounded: 12:34:59 is shown as 12:34.
std::string KeyWipe::LocalText(int64_t unixMs) {
  return date::format("%Y-%m-%d %H:%M", std::chrono::floor<std::chrono::minutes>(Base::ToLocal(unixMs)));
}

// The two notices exclude each other, as the first needs a running wipe and the second one that is
// not running. The device that asked gets neither, and a closed wipe posts none.
void KeyWipe::PostNotices(const E2eWipeInfo& i) {
  if (i.Running && !i.AskedHere && !i.Closed) {
    std::string title = i.Variant ? Base::Lang::Tr("종단 간 데이터 초기화가 예약되었습니다")
                                  : Base::Lang::Tr("종단 간 데이터 초기화 요청");
    std::string body =
        !i.Variant && i.Way == SupportMember
            ? Base::Lang::Tr("지원팀을 통해 종단 간 데이터 초기화가 요청되었습니다. 키가 있는 기기에서 취소할 수 있습니다.")
            : Base::Lang::TrFormat("다른 기기에서 종단 간 데이터 초기화를 요청했습니다. 키가 있는 기기에서 {0}까지 취소할 수 있습니다.",
                                   LocalText(i.Deadline));
    // The deadline is part of the key, so a wipe with another deadline gets a notice key of its
    // own.
    Base::Notices::Post(NoticeKind, title, body, "", "", "wipe:" + std::to_string(i.Deadline),
                        Base::Notices::MakeFacts({{Base::Lang::Tr("초기화 예정"), LocalText(i.Deadline)}}));
  }
  // Posted only before NoticeUntil; at that very millisecond it is already too late.
  if (i.Variant && !i.Running && !i.AskedHere && !i.Closed && Sys::UnixMs() < i.NoticeUntil) {
    std::string name = i.DeviceName.empty() ? Base::Lang::Tr("다른 기기") : i.DeviceName;
    Base::Notices::Post(NoticeKind, Base::Lang::Tr("종단 간 데이터 초기화가 요청되었습니다"),
                        Base::Lang::TrFormat("{0}에서 종단 간 데이터 초기화를 요청했습니다.", name), "", "",
                        "wipe-asked:" + std::to_string(i.FirstTime),
                        Base::Notices::MakeFacts({{Base::Lang::Tr("요청 시각"), LocalText(i.FirstTime)}}));
  }
}

std::string KeyWipe::FailedText(int status) {
  return Base::Lang::TrFormat("초기화 요청이 실패했습니다: HTTP {0}", status);
}

// Gives null for an answer that is no object or has no wipe object, which SetWipeInfo then treats
// as no wipe.
Json KeyWipe::WipeOf(const std::string& answer) {
  Json object = ::Pylonar::Base::JsonFields::Read<Json>(answer);
  if (!object.is_object()) return Json();
  auto wipe = object.find(KeyNames::WipeMember);
  return wipe != object.end() && wipe->is_object() ? *wipe : Json();
}

std::optional<std::string> KeyWipe::E2eWipeAsk(bool withFlag) {
  Json body = withFlag ? Json{{AskMember, true}} : Json::object();
  auto [text, status] = account_.Api().HubRaw("POST", WipePath, &body);
  // Handled apart from other failures because this answer carries the time from which asking is
  // possible again.
  if (status == 429) {
    Json object = ::Pylonar::Base::JsonFields::Read<Json>(text);
    int64_t at = object.is_object() ? NumberOf(object, RetryAtMember) : 0;
    return Base::Lang::TrFormat("지금은 초기화를 요청할 수 없습니다. {0} 이후에 다시 시도하세요.", LocalText(at));
  }
  if (status != 200) return FailedText(status);
  Base::App::Log(std::string("cloud: an end-to-end wipe was asked") + (withFlag ? " (flagged)" : ""));
  SetWipeInfo(WipeOf(text));
  return std::nullopt;
}

std::optional<std::string> KeyWipe::E2eWipeCancel() {
  Json body = Json::object();
  auto info = Info();
  // A device that did not ask for the wipe sends the tag of its key, from the cache or else from
  // the account record. Without a key the request goes out untagged, and the service's status
  // decides.
  if (!info || !info->AskedHere) {
    auto key = keys_.CachedKey();
    if (!key) key = account_.Record().LocalKey();
    if (key) body[KeyNames::KeyTagMember] = Base::Sealing::Base64Encode(E2eCrypto::KeyTag(*key));
  }
  auto [text, status] = account_.Api().HubRaw("DELETE", WipePath, &body);
  // Only a conflict that carries the key tag marker means an outdated key; any other 409 falls
  // through to the general text.
  if (status == 409 && text.find(RecoveryCodes::KeyTagMarker) != std::string::npos) return RecoveryCodes::KeyNotCurrentText();
  if (status != 200) return FailedText(status);
  Base::App::Log("cloud: the end-to-end wipe was cancelled");
  SetWipeInfo(Json());
  return std::nullopt;
}

void KeyWipe::E2eWipeRefresh() {
  int64_t now = Sys::TickMs();
  int64_t last = lastRefresh_.load();
  // If two threads read the same last time, only one exchange succeeds and the other returns. The
  // time is claimed before the request, so a failed refresh also waits out RefreshEveryMs.
  if (now - last < RefreshEveryMs || !lastRefresh_.compare_exchange_strong(last, now)) return;
  try {
    auto [text, status] = account_.Api().HubRaw("GET", KeyNames::StatusPath);
    // Any other status keeps the current info, so a passing service error does not make a wipe
    // vanish.
    if (status == 200) SetWipeInfo(WipeOf(text));
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the wipe refresh failed: ") + e.what());
  }
}

// Exactly one half of the pair is set: the link first, or else the text of the failure. The wipe
// state is updated even when the answer has no link.
std::pair<std::optional<std::string>, std::optional<std::string>> KeyWipe::E2eWipeSupport() {
  Json body{{SupportMember, true}};
  auto [text, status] = account_.Api().HubRaw("POST", WipePath, &body);
  if (status != 200) return {std::nullopt, FailedText(status)};
  Json wipe = WipeOf(text);
  SetWipeInfo(wipe);
  Base::App::Log("cloud: support was asked for the end-to-end wipe");
  std::string link;
  if (wipe.is_object()) {
    auto support = wipe.find(SupportMember);
    if (support != wipe.end() && support->is_object()) link = Base::JsonFields::Text(*support, LinkMember);
  }
  if (link.empty()) return {std::nullopt, Base::Lang::Tr("지원 링크를 받지 못했습니다.")};
  return {link, std::nullopt};
}

std::optional<std::string> KeyWipe::E2eJoin() {
  Json body = Json::object();
  auto [text, status] = account_.Api().HubRaw("POST", JoinPath, &body);
  // The service answers 425 while the waiting period still runs; the wipe info is kept.
  if (status == 425) return Base::Lang::Tr("초기화 대기 기간이 아직 끝나지 않았습니다.");
  if (status != 200) return FailedText(status);
  Base::App::Log("cloud: joined the account again after the end-to-end wipe");
  // The finished wipe is cleared before the account's loop starts again.
  SetWipeInfo(Json());
  account_.Loop().Start();
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
