// A device as the remote control of this program: saved hosts, the main window's session tabs
// and special keys, the macros of the open RDP session, a line for every SSH session, the
// PC's programs, the screen recorder, a sound clip, and hand-over of a session to the device.
// It talks to the main window and the local input of the desk's neighbours; the one thing it
// keeps is a hand-over asked for and not answered yet.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/hosts/host.h"
#include "main/serve/desk/desk_record.h"

namespace Pylonar::Companion {

class DeskControl {
 public:
  using Json = nlohmann::json;
  using Ack = std::function<void()>;
  static constexpr size_t ConnectLimit = 9, SplitLimit = 4, SoundLimit = 3'000'000;
  static constexpr int HandoffNoticeMs = 4500;

  DeskControl(DeviceDeskNeighboursPtr neighbours, DeskSendFn send, std::string deviceName);

  // The saved-host entry of the host list and the session details of a hand-over.
  static Json HostEntry(const Hosts::Host& host);
  static Json SessionDetails(const Hosts::Host& host);

  // The main window's hosts and tabs.
  void SessionKey(const Json& m);
  void ListHosts();
  void ConnectHost(const Json& m);
  void ConnectHosts(const Json& m);
  void CloseSession(const Json& m);
  void FocusSession(const Json& m);
  void ReconnectSession(const Json& m);
  void SplitSessions(const Json& m);
  // The macros of `view`, the session view the device opened (none: none there): their names,
  // or one played (or the one playing stopped).
  void Macro(bool play, const Json& m, std::shared_ptr<DeskView> view, const Ack& ack);
  // A line typed into every connected SSH session.
  void Broadcast(const std::string& text);
  // This PC's programs, the screen recorder and a sound clip.
  void ListPrograms();
  void ObsCommand(const Json& m, const Ack& ack);
  void ObsState();
  void PlaySound(const Json& m);
  // A hand-over: the device asks for a session's details, then tells how taking it went.
  void HandoffRequest(const Json& m);
  void HandoffResult(const Json& m);

 private:
  const DeviceDeskNeighboursPtr n_;
  const DeskSendFn send_;
  const std::string deviceName_;
  std::mutex lock_;
  // A hand-over asked for and not yet answered: (session id, move).
  std::optional<std::pair<std::string, bool>> handoff_;
};

}  // namespace Pylonar::Companion
