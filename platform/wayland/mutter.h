// GNOME's compositor's own screen-cast and remote-desktop services on the session bus (what
// GNOME's remote desktop uses): a screen cast of a monitor or a window without the portal's
// dialog, and a remote desktop (pointer, keyboard, touch) on the casts of every monitor. They
// serve any program of the session's user, so the program uses them only where the person
// allowed access without asking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/wayland/portal.h"
#include "platform/wayland/virtual_input.h"

namespace Pylonar::Platform::Wayland {

struct MutterOffer {
  bool screenCast = false, remoteDesktop = false;
  int32_t castVersion = 0, remoteVersion = 0;
  uint32_t devices = 0;  // Remote:: kinds
};
MutterOffer QueryMutterOffer();

// The connectors of the monitors in the compositor's display configuration, in its order
// (empty when it does not tell).
std::vector<std::string> MutterMonitors();

struct MutterCastRequest {
  // The monitor (its connector); empty for the primary one.
  std::string connector;
  // A window (the compositor's id of it) in place of a monitor, when not 0.
  uint64_t window = 0;
  // The cursor as metadata of the stream, else drawn into the picture.
  bool cursorMetadata = true;
  int32_t timeoutMs = 10000;
};

// Records the monitor or window and starts the cast; null with `error` set when the service
// is missing or refuses, or no stream came in time. Its remote is the session's PipeWire.
std::unique_ptr<ScreenCast> OpenMutterCast(const MutterCastRequest& request, std::string& error);

// A remote-desktop session with a cast of every monitor (the places absolute moves and
// touches land on); null with `error` set when the service is missing or refuses.
std::unique_ptr<VirtualInput> OpenMutterRemoteDesktop(std::string& error, int32_t timeoutMs = 10000);

// Whether the person allowed this PC's screen and input to be served through the compositor's
// own services, which ask no one: read at every choice, from a file of the user's
// configuration folder (pylonar/compositor-unattended, readable by the user alone), so the
// stream library's capture and the program's input read the same answer; no until saved.
bool UnattendedAccess();
bool SaveUnattendedAccess(bool allowed);
// Tests answer in place of the file (null: the file again).
void SetUnattendedAccess(std::function<bool()> allowed);

}  // namespace Pylonar::Platform::Wayland
