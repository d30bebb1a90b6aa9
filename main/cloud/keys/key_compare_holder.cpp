// The key holder's side of the comparison of six-digit codes.
#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "main/base/lang.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/account.h"
#include "main/cloud/keys/key_compare_holder.h"
#include "main/cloud/keys/key_names.h"
#include "main/cloud/keys/key_stop.h"
#include "main/cloud/keys/key_wire.h"
#include "main/network/http_client.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

using Json = nlohmann::json;
using Kind = AccountState::Kind;

namespace {

std::string GoneText() { return Base::Lang::Tr("기기의 요청이 더 이상 없습니다."); }
std::string TooManyText() { return Base::Lang::Tr("코드 비교 시도가 너무 많습니다. 잠시 후 다시 시도하세요."); }
std::string RefusedText() { return Base::Lang::Tr("서비스가 코드 비교를 거절했습니다."); }
std::string StatusText(int status) { return Base::Lang::TrFormat("코드 비교가 실패했습니다: {0}", status); }

bool KeyConflict(int status, const std::string& text) {
  return status == 409 && text.find(KeyNames::KeyChangedMarker) != std::string::npos;
}
bool Has(const std::string& text, const char* marker) { return text.find(marker) != std::string::npos; }

Json ObjectOf(const std::string& text) {
  Json j = ::Pylonar::Base::JsonFields::Read<Json>(text);
  return j.is_object() ? j : Json::object();
}

bool IsCancel(const std::exception& e) {
  auto* http = dynamic_cast<const Network::HttpError*>(&e);
  return http && http->kind() == Network::HttpError::Kind::Cancelled;
}

}  // namespace

KeyCompareHolder::KeyCompareHolder(Account& account, std::function<std::optional<std::string>()> heldKey)
    : account_(account), heldKey_(std::move(heldKey)) {}

std::shared_ptr<const KeyCompareHolder::SasDoneRec> KeyCompareHolder::DoneRec(const std::string& deviceId) const {
  std::lock_guard lock(mu_);
  auto it = done_.find(deviceId);
  return it == done_.end() ? nullptr : it->second;
}

void KeyCompareHolder::ForgetSas(const std::string& deviceId) {
  std::lock_guard lock(mu_);
  done_.erase(deviceId);
  sentNonce_.erase(deviceId);
}

void KeyCompareHolder::OnSasMessage(const std::string& deviceId) {
  {
    std::lock_guard lock(mu_);
    ++sasMessages_[deviceId];
  }
  KeyWire::WakeAll();
}

// ---------------------------------------------------------------------------------------------
// The holder's side

void KeyCompareHolder::SasRun(const std::string& deviceId, const std::function<void(const SasView&)>& report, SasGo& go,
                         const std::shared_ptr<KeyStop>& stop) {
  {
    std::lock_guard lock(mu_);
    done_.erase(deviceId);
  }
  std::string account = account_.Record().AccountId();
  if (account.empty()) return report(SasView{SasStep::Failed});
  auto key = heldKey_();
  if (!key) return report(SasView{SasStep::NoKey});
  std::string checkBytes = E2eCrypto::KeyCheck(*key);
  KeyWire::Wipe(*key);
  std::string check = Base::Sealing::Base64Encode(checkBytes);
  std::string path = KeyWire::DevicePath(deviceId, KeyNames::SasSuffix);
  int attempts = 0;

  auto call = [&](const char* method, const Json* body) -> std::pair<std::string, int> {
    try {
      return account_.Api().HubRaw(method, path, body);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: comparison request failed: ") + e.what());
      return {std::string(), 0};
    }
  };
  auto fail = [&](std::string message) { report(SasView{SasStep::Failed, "", std::move(message)}); };
  // However the run ends: its record goes, and a nonce it sent is taken back.
  struct End {
    KeyCompareHolder* self;
    const std::string& device;
    const std::string& path;
    ~End() {
      bool sent;
      {
        std::lock_guard lock(self->mu_);
        self->done_.erase(device);
        sent = self->sentNonce_.erase(device) > 0;
      }
      if (!sent) return;
      try {
        auto [text, status] = self->account_.Api().HubRaw("DELETE", path);
        Base::App::Log("cloud: comparison of " + device.substr(0, 8) + " taken back: " + std::to_string(status));
      } catch (const std::exception& e) {
        Base::App::Log(std::string("cloud: taking the comparison back failed: ") + e.what());
      }
    }
  } end{this, deviceId, path};

  for (;;) {
    if (stop->Cancelled()) return;
    // Waiting for the start.
    while (!go.Started) {
      auto [text, status] = call("GET", nullptr);
      if (status == 404 || KeyConflict(status, text)) return;
      if (status == 410) return fail(GoneText());
      report(SasView{SasStep::Waiting, "", "", status == 200 && KeyWire::True(ObjectOf(text), KeyNames::ReadyMember)});
      uint64_t fired = go.Fired(), messages;
      {
        std::lock_guard lock(mu_);
        messages = sasMessages_[deviceId];
      }
      if (!KeyWire::Sleep(KeyFigures::GoWaitMs, stop, [&] {
            std::lock_guard lock(mu_);
            return go.Fired() != fired || go.Started || sasMessages_[deviceId] != messages;
          })) {
        return;
      }
    }
    report(SasView{SasStep::Started});
    auto [text, status] = call("GET", nullptr);
    if (status == 0 || (status == 409 && Has(text, KeyNames::RetryMarker))) {
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      continue;
    }
    if (status == 410) return fail(GoneText());
    if (status == 404 || KeyConflict(status, text)) return;
    if (status != 200) return fail(StatusText(status));
    Json answer = ObjectOf(text);
    std::string publicKey = Base::JsonFields::Text(answer, KeyNames::PublicKeyMember), commit = Base::JsonFields::Text(answer, KeyNames::CommitMember);
    if (publicKey.empty() || commit.empty()) {
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      auto& times = nonceTimes_[deviceId];
      int64_t now = Sys::TickMs();
      while (!times.empty() && now - times.front() > KeyFigures::DeviceNonceWindowMs) times.pop_front();
      if (attempts >= KeyFigures::RunNonceLimit || times.size() >= KeyFigures::DeviceNonceLimit) {
        Base::App::Log("cloud: too many comparison attempts for " + deviceId.substr(0, 8));
        attempts = -1;
      }
    }
    if (attempts < 0) return fail(TooManyText());

    std::string nonceBytes = E2eCrypto::Random(32);
    std::string nonce = Base::Sealing::Base64Encode(nonceBytes);
    Json body{{KeyNames::NonceMember, nonce}, {KeyNames::CheckMember, check}};
    std::tie(text, status) = call("POST", &body);
    if (status == 200) {
      ++attempts;
      std::lock_guard lock(mu_);
      nonceTimes_[deviceId].push_back(Sys::TickMs());
    } else if (status == 409 && Has(text, KeyNames::RefusalMarker)) {
      return fail(RefusedText());
    } else if (status == 429) {
      return fail(TooManyText());
    } else if (status == 409 && Has(text, KeyNames::RestartMarker)) {
      Base::App::Log("cloud: the waiting device asks to start the comparison again");
      go.Started = false;
      continue;
    } else if (status == 0 || (status == 409 && Has(text, KeyNames::RetryMarker))) {
      KeyWire::Sleep(KeyFigures::HolderRetryMs, stop);
      continue;
    } else if (status == 410) {
      return fail(GoneText());
    } else if (status == 404 || KeyConflict(status, text)) {
      return;
    } else {
      return fail(StatusText(status));
    }
    Json latest = ObjectOf(text);
    auto echoes = [&](const Json& j) {
      return Base::JsonFields::Text(j, KeyNames::NonceMember) == nonce && Base::JsonFields::Text(j, KeyNames::CommitMember) == commit;
    };
    if (Base::JsonFields::Text(latest, KeyNames::NonceMember) == nonce) {
      std::lock_guard lock(mu_);
      sentNonce_.insert(deviceId);
    }

    // Waiting for the reveal.
    int64_t lastPoll = INT64_MIN / 2;
    while (Base::JsonFields::Text(latest, KeyNames::RevealMember).empty() && echoes(latest)) {
      // The service may answer a long poll at once; never ask more often than the floor.
      if (!KeyWire::Sleep(lastPoll + KeyFigures::PollFloorMs - Sys::TickMs(), stop)) return;
      lastPoll = Sys::TickMs();
      try {
        auto [polled, pollStatus] =
            account_.Api().HubPoll(path + KeyNames::HolderPollSuffix, [stop] { return stop->Cancelled(); });
        if (pollStatus == 404 || pollStatus == 410 || KeyConflict(pollStatus, polled)) return;
        Json object = ::Pylonar::Base::JsonFields::Read<Json>(polled);
        if (pollStatus == 200 && object.is_object()) {
          latest = object;
        } else if (!KeyWire::Sleep(KeyFigures::HolderRetryMs, stop)) {
          return;
        }
      } catch (const std::exception& e) {
        if (IsCancel(e) || stop->Cancelled()) return;
        Base::App::Log(std::string("cloud: comparison poll failed: ") + e.what());
        if (!KeyWire::Sleep(KeyFigures::HolderRetryMs, stop)) return;
      }
    }
    if (!echoes(latest) || Base::JsonFields::Text(latest, KeyNames::PublicKeyMember) != publicKey) continue;

    std::string reveal;
    try {
      reveal = E2eCrypto::Decode(Base::JsonFields::Text(latest, KeyNames::RevealMember));
    } catch (const std::exception&) {
      reveal.clear();
    }
    if (reveal.empty() || !E2eCrypto::CheckCommit(commit, publicKey, reveal)) {
      Base::App::Log("cloud: the comparison reveal does not match the commitment of " + deviceId.substr(0, 8));
      return report(SasView{SasStep::Mismatch});
    }
    std::string code = E2eCrypto::SasCode(account, deviceId, publicKey, nonceBytes, reveal, checkBytes);
    auto rec = std::make_shared<const SasDoneRec>(SasDoneRec{publicKey, code, nonce});
    {
      std::lock_guard lock(mu_);
      done_[deviceId] = rec;
    }
    report(SasView{SasStep::CodeReady, code});

    // The code is shown: watch that the values stay while the person compares.
    bool again = false;
    while (!again) {
      if (!KeyWire::Sleep(KeyFigures::CodeCheckMs, stop, [&] { return DoneRec(deviceId) != rec; })) return;
      const auto held = DoneRec(deviceId);
      // The key went to the device in a box for this code: the comparison has served. Starting
      // again would hand the device a new nonce, and the device would refuse the box it is
      // about to take.
      if (!held) return;
      if (held == rec) {
        auto [now, nowStatus] = call("GET", nullptr);
        if (nowStatus == 404 || nowStatus == 410 || KeyConflict(nowStatus, now)) return;
        if (nowStatus != 200 && !(nowStatus == 409 && Has(now, KeyNames::RetryMarker))) continue;
        Json current = ObjectOf(now);
        if (nowStatus == 200 && echoes(current) && Base::JsonFields::Text(current, KeyNames::PublicKeyMember) == publicKey) continue;
      }
      Base::App::Log("cloud: the comparison with " + deviceId.substr(0, 8) + " changed; starting again");
      {
        std::lock_guard lock(mu_);
        auto it = done_.find(deviceId);
        if (it != done_.end() && it->second == rec) done_.erase(it);
      }
      again = true;
    }
  }
}

}  // namespace Pylonar::Cloud
