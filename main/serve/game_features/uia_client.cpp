#include "main/serve/game_features/uia_client.h"

#include <openssl/rand.h>

#include <algorithm>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/serve/game_features/uia_host.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {

std::vector<Cloud::CloudDevice> UiaClient::Pcs(const std::vector<Cloud::CloudDevice>& devices,
                                               const std::string& selfId) {
  std::vector<Cloud::CloudDevice> pcs;
  for (const auto& d : devices)
    if (d.Kind == PcKind && d.Id != selfId) pcs.push_back(d);
  std::stable_sort(pcs.begin(), pcs.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return pcs;
}

std::optional<Cloud::CloudDevice> UiaClient::FindPc(const std::vector<Cloud::CloudDevice>& devices,
                                                    const std::string& text) {
  for (const auto& d : devices)
    if (Sys::AsciiIEquals(d.Name, text)) return d;
  for (const auto& d : devices)
    if (Sys::AsciiIEquals(d.Model, text) || Sys::AsciiIEquals(d.Id, text)) return d;
  return std::nullopt;
}

std::string UiaClient::NewKey() {
  unsigned char bytes[10];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  return UiaNote::KindText + Sys::Hex(bytes, sizeof bytes);
}

nlohmann::json UiaClient::Ask(Cloud::CloudNotes& notes, const std::string& selfId, const std::string& selfName,
                              const std::string& device, const std::string& op, const nlohmann::json& args, int32_t x,
                              int32_t y, int64_t waitMs, const std::string& subject) {
  std::string key;
  nlohmann::json result;
  try {
    key = NewKey();
    auto arg = [&](const char* name) { return Base::JsonFields::Text(args, name); };
    nlohmann::json note = {{UiaNote::Kind, UiaNote::KindText},
                           {UiaNote::Target, device},
                           {UiaNote::Asker, selfId},
                           {UiaNote::AskerName, selfName},
                           {UiaNote::Op, op},
                           {UiaNote::Window, arg(UiaNote::Window)},
                           {UiaNote::Name, arg(UiaNote::Name)},
                           {UiaNote::AutomationId, arg(UiaNote::AutomationId)},
                           {UiaNote::ControlType, arg(UiaNote::ControlType)},
                           {UiaNote::Text, arg(UiaNote::Text)},
                           {UiaNote::X, x},
                           {UiaNote::Y, y},
                           {UiaNote::Subject, subject},
                           // The mailbox keeps a request fresh for 120 s from this mark.
                           {UiaNote::Time, Sys::UnixMs()}};
    Base::App::Log("UI element ask " + op + " of " + device.substr(0, 8) + " as " + key.substr(0, 9));
    notes.PutNote(key, note);
    auto read = notes.GetNote(key, UiaNote::Answer, waitMs);
    if (read && read->is_object() && read->contains(UiaNote::Answer) && (*read)[UiaNote::Answer].is_string()) {
      auto answer = ::Pylonar::Base::JsonFields::Read<nlohmann::json>((*read)[UiaNote::Answer].get<std::string>());
      if (!answer.is_discarded() && answer.is_object()) result = answer;
    }
    if (result.is_null()) {
      bool marked = read && read->is_object() && read->contains(UiaNote::Marker);
      if (!marked) {
        auto again = notes.GetNote(key, "", 0);
        marked = again && again->is_object() && again->contains(UiaNote::Marker);
      }
      result = UiaHost::Fail(marked ? UiaNote::MarkerText : UiaNote::NoAnswer);
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("UI element ask failed: ") + e.what());
    result = UiaHost::Fail(UiaNote::NativeFailed);
  }
  if (!key.empty()) {
    try {
      notes.DeleteNote(key);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("UI element note not deleted: ") + e.what());
    }
  }
  return result;
}

std::string UiaClient::ReasonLabel(const std::string& reason) {
  if (reason == UiaNote::SettingOff) return Base::Lang::Tr("상대 PC에서 원격 창 조작이 꺼져 있습니다.");
  if (reason == UiaNote::MarkerText) return Base::Lang::Tr("상대 PC가 사용자에게 허락을 묻는 중입니다.");
  if (reason == UiaNote::Refused) return Base::Lang::Tr("상대 PC가 요청을 거절했습니다.");
  if (reason == UiaNote::Locked) return Base::Lang::Tr("상대 PC가 잠겨 있습니다.");
  if (reason == UiaNote::NoAnswer) return Base::Lang::Tr("상대 PC가 응답하지 않았습니다.");
  if (reason == "noWindow") return Base::Lang::Tr("창을 찾지 못했습니다.");
  if (reason == "noElement") return Base::Lang::Tr("요소를 찾지 못했습니다.");
  return Base::Lang::Tr("요청을 처리하지 못했습니다.");
}

}  // namespace Pylonar::Companion
