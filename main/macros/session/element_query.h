// UI element steps through the account's other PCs: the step dialog's list of linked PCs, the
// PC that serves a session's host, its element-at-point query with the texts of its refusals,
// and the player's element actions. Each question goes to the other PC's element host as a
// cloud note; the step's member names and actions are turned into the note's here, and the
// host's answer back into the step's.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/cloud_device.h"
#include "main/cloud/cloud_notes.h"
#include "main/macros/ui/macro_ui.h"
#include "main/rdp/session/macro_run.h"

namespace Pylonar::MacroUi {

class ElementQuery {
 public:
  // The operation of the step dialog's pick (the element at a point).
  static constexpr const char* AtPointOp = "elementAt";
  // The player's operations, chosen by the step's action.
  static constexpr const char* ClickOp = "click";
  static constexpr const char* ValueOp = "invoke";
  static constexpr const char* ToggleOp = "toggle";

  // What the queries use of the account; every member is asked at the time of a question.
  struct Account {
    std::function<Cloud::CloudNotes*()> notes;  // none: signed out, nothing is asked
    std::function<std::vector<Cloud::CloudDevice>()> devices;
    std::function<std::string()> selfId, selfName;
  };
  // The step dialog's linked PCs, the PC of a host, the element-at-point query and the texts
  // of its refusals, over `account`.
  static void AddTo(Neighbours& windows, const Account& account);
  // The player's element actions over `account`.
  static Rdp::MacroRun::ElementAsk PlayerAsk(Account account);

  // The note's operation and element fields for a step operation and the step's members.
  static std::pair<std::string, nlohmann::json> Request(const std::string& stepOp, const nlohmann::json& step);
  // The host's answer with the step's members: "ok", and either the element (window, name, id,
  // class) or "error".
  static nlohmann::json Answer(const nlohmann::json& hostAnswer);
  // The player's reasons to ask again within a step's time limit: the other PC is asking its
  // person ("busy"), or the window or element is not there yet ("notReady").
  static constexpr const char* BusyReason = "busy";
  static constexpr const char* NotReadyReason = "notReady";
  // An answer of Answer() with the reasons worth waiting for turned into the player's.
  static nlohmann::json ForPlayer(const nlohmann::json& answer);
  // The account's PC whose name (or, failing that, model or id) is the host address or its
  // first label; empty when none.
  static std::string PcFor(const std::vector<Cloud::CloudDevice>& pcs, const std::string& address);
};

}  // namespace Pylonar::MacroUi
