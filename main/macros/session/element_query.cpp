#include "main/macros/session/element_query.h"

#include "platform/json_fields.h"
#include "main/macros/macro_editing.h"
#include "main/serve/game_features/uia_client.h"
#include "main/serve/game_features/uia_host.h"

namespace Pylonar::MacroUi {

namespace {

namespace Note = Companion::UiaNote;
using Companion::UiaClient;
using Json = nlohmann::json;
using Macros::UiTarget;

// The first present text of the members, else "".
std::string FirstText(const Json& j, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (const auto text = Base::JsonFields::FoundText(j, n)) return *text;
  return "";
}

std::vector<Cloud::CloudDevice> PcsOf(const ElementQuery::Account& a) {
  if (!a.devices || !a.selfId) return {};
  return UiaClient::Pcs(a.devices(), a.selfId());
}

Json Ask(const ElementQuery::Account& a, const std::string& pc, const std::string& op, const Json& args, int32_t x,
         int32_t y, int64_t waitMs, const std::string& subject) {
  Cloud::CloudNotes* notes = a.notes ? a.notes() : nullptr;
  if (!notes) return ElementQuery::Answer(Companion::UiaHost::Fail(Note::NoAnswer));
  return ElementQuery::Answer(UiaClient::Ask(*notes, a.selfId ? a.selfId() : "", a.selfName ? a.selfName() : "", pc,
                                             op, args, x, y, waitMs, subject));
}

}  // namespace

std::pair<std::string, Json> ElementQuery::Request(const std::string& stepOp, const Json& step) {
  if (stepOp == AtPointOp) return {Note::AtPoint, Json::object()};
  Json args = {{Note::Window, FirstText(step, {UiTarget::WindowKey})},
               {Note::Name, FirstText(step, {UiTarget::NameKey})},
               {Note::AutomationId, FirstText(step, {UiTarget::IdKey})},
               {Note::ControlType, FirstText(step, {UiTarget::ClassKey})}};
  if (stepOp == ValueOp) {
    args[Note::Text] = FirstText(step, {UiTarget::ValueKey});
    return {Note::SetValue, args};
  }
  // A click and a toggle both activate the element (the host runs its toggle action when it
  // has no press).
  return {Note::Invoke, args};
}

Json ElementQuery::Answer(const Json& a) {
  if (!a.is_object()) return {{"ok", false}, {"error", Note::NoAnswer}};
  if (a.value("ok", false) != true) {
    std::string why = FirstText(a, {"why", "error"});
    // The element host's own spellings of its two "not found" reasons.
    if (why == "no-window") why = "noWindow";
    if (why == "no-element") why = "noElement";
    return {{"ok", false}, {"error", why}};
  }
  return {{"ok", true},
          {UiTarget::WindowKey, FirstText(a, {"win", Note::Window})},
          {UiTarget::NameKey, FirstText(a, {"n", Note::Name})},
          {UiTarget::IdKey, FirstText(a, {"id", Note::AutomationId})},
          {UiTarget::ClassKey, FirstText(a, {"ct", Note::ControlType})}};
}

Json ElementQuery::ForPlayer(const Json& answer) {
  if (!answer.is_object() || answer.value("ok", false)) return answer;
  const std::string error = FirstText(answer, {"error"});
  Json out = answer;
  if (error == Note::MarkerText) out["error"] = BusyReason;
  else if (error == "noWindow" || error == "noElement") out["error"] = NotReadyReason;
  return out;
}

std::string ElementQuery::PcFor(const std::vector<Cloud::CloudDevice>& pcs, const std::string& address) {
  if (address.empty()) return "";
  if (auto pc = UiaClient::FindPc(pcs, address)) return pc->Id;
  std::string label = address.substr(0, address.find('.'));
  if (auto pc = UiaClient::FindPc(pcs, label)) return pc->Id;
  return "";
}

void ElementQuery::AddTo(Neighbours& windows, const Account& account) {
  windows.linkedPcs = [account] {
    std::vector<Neighbours::Pc> out;
    for (const auto& d : PcsOf(account)) out.push_back({d.Id, d.Name.empty() ? d.Id : d.Name});
    return out;
  };
  windows.pcForHost = [account](const std::string& address) -> std::optional<std::string> {
    std::string id = PcFor(PcsOf(account), address);
    return id.empty() ? std::nullopt : std::optional(id);
  };
  windows.askPc = [account](const std::string& pc, const std::string& op, int32_t x, int32_t y, int64_t waitMs) {
    auto [noteOp, args] = Request(op, Json::object());
    return Ask(account, pc, noteOp, args, x, y, waitMs, "");
  };
  windows.pcErrorText = [](const std::string& error) { return UiaClient::ReasonLabel(error); };
}

Rdp::MacroRun::ElementAsk ElementQuery::PlayerAsk(Account account) {
  return [account = std::move(account)](const std::string& pc, const std::string& op, const Json& step,
                                        int64_t waitMs, const std::string& runId) {
    auto [noteOp, args] = Request(op, step);
    return ForPlayer(Ask(account, pc, noteOp, args, 0, 0, waitMs, runId));
  };
}

}  // namespace Pylonar::MacroUi
