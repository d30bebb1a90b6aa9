// The desk's handlers, one per request kind of desk_protocol.h, and their table. Private to the
// desk library. Each handler acknowledges its request when the request calls for it.
#pragma once

#include <functional>
#include <string_view>
#include <unordered_map>

#include "main/serve/desk/device_desk.h"

namespace Pylonar::Companion {

struct DeviceDesk::Handlers {
  using Json = nlohmann::json;
  using Ack = std::function<void()>;
  using Fn = void (*)(DeviceDesk& desk, const Json& m, const Ack& ack);

  // Kind to handler.
  static const std::unordered_map<std::string_view, Fn>& Table();

  static void Keys(DeviceDesk& d, const Json& m, const Ack& ack);
  static void Action(DeviceDesk& d, const Json& m, const Ack& ack);
  static void RdpMove(DeviceDesk& d, const Json& m, const Ack& ack);
  static void RdpClick(DeviceDesk& d, const Json& m, const Ack& ack);
  static void RdpButton(DeviceDesk& d, const Json& m, const Ack& ack);
  static void RdpWheel(DeviceDesk& d, const Json& m, const Ack& ack);
  static void StartStream(DeviceDesk& d, const Json& m, const Ack& ack);
  static void StopStream(DeviceDesk& d, const Json& m, const Ack& ack);
  static void StreamBitrate(DeviceDesk& d, const Json& m, const Ack& ack);
  static void KeyFrame(DeviceDesk& d, const Json& m, const Ack& ack);
  static void StreamPointer(DeviceDesk& d, const Json& m, const Ack& ack);
  static void OpenView(DeviceDesk& d, const Json& m, const Ack& ack);
  static void CloseView(DeviceDesk& d, const Json& m, const Ack& ack);
  static void DeskPointer(DeviceDesk& d, const Json& m, const Ack& ack);
  static void DeskClick(DeviceDesk& d, const Json& m, const Ack& ack);
  static void DeskMove(DeviceDesk& d, const Json& m, const Ack& ack);
  static void DeskWheel(DeviceDesk& d, const Json& m, const Ack& ack);
  static void DeskButton(DeviceDesk& d, const Json& m, const Ack& ack);
  static void SelectMonitor(DeviceDesk& d, const Json& m, const Ack& ack);
  static void Mirror(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ExtendedMonitor(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ExtendedMonitorOff(DeviceDesk& d, const Json& m, const Ack& ack);

  // The parts' requests.
  static void SessionKey(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ListHosts(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ConnectHost(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ConnectHosts(DeviceDesk& d, const Json& m, const Ack& ack);
  static void CloseSession(DeviceDesk& d, const Json& m, const Ack& ack);
  static void FocusSession(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ReconnectSession(DeviceDesk& d, const Json& m, const Ack& ack);
  static void SplitSessions(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ListMacros(DeviceDesk& d, const Json& m, const Ack& ack);
  static void Macro(DeviceDesk& d, const Json& m, const Ack& ack);
  static void Broadcast(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ListPrograms(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ObsCommand(DeviceDesk& d, const Json& m, const Ack& ack);
  static void ObsState(DeviceDesk& d, const Json& m, const Ack& ack);
  static void PlaySound(DeviceDesk& d, const Json& m, const Ack& ack);
  static void HandoffRequest(DeviceDesk& d, const Json& m, const Ack& ack);
  static void HandoffResult(DeviceDesk& d, const Json& m, const Ack& ack);
  static void Thumbs(DeviceDesk& d, const Json& m, const Ack& ack);
  static void FramesSetup(DeviceDesk& d, const Json& m, const Ack& ack);

 private:
  // The desktop mode now; empty outside one.
  static std::string Mode(DeviceDesk& d);
};

}  // namespace Pylonar::Companion
