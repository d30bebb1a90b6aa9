// The kinds of the requests a device sends to this PC's desk, and the key that names a
// request's kind. One set for this program and the device applications: changing one breaks
// the exchange with the devices.
#pragma once

namespace Pylonar::Companion::DeskProtocol {

inline constexpr const char* Type = "type";

// Keys and text, to the desktop or the session view.
inline constexpr const char* Key = "key";
inline constexpr const char* KeyCombo = "key-combo";
inline constexpr const char* Text = "text";
inline constexpr const char* TypeText = "type";
inline constexpr const char* TextLine = "text-line";
inline constexpr const char* Run = "run";
// A named action (a desktop switch, the task view, locking, ...) or a command of the program.
inline constexpr const char* Action = "action";

// The remote control of this program.
inline constexpr const char* SessionKey = "session-key";
inline constexpr const char* ListHosts = "list-hosts";
inline constexpr const char* ConnectHost = "connect-host";
inline constexpr const char* ConnectHosts = "connect-hosts";
inline constexpr const char* CloseSession = "close-session";
inline constexpr const char* FocusSession = "focus-session";
inline constexpr const char* ReconnectSession = "reconnect-session";
inline constexpr const char* SplitSessions = "split-sessions";
inline constexpr const char* ListMacros = "list-macros";
inline constexpr const char* Macro = "macro";
inline constexpr const char* Broadcast = "broadcast";
inline constexpr const char* ListPrograms = "list-programs";
inline constexpr const char* ObsCommand = "obs-command";
inline constexpr const char* ObsState = "obs-state";
inline constexpr const char* PlaySound = "play-sound";
inline constexpr const char* HandoffRequest = "handoff-request";
inline constexpr const char* HandoffResult = "handoff-result";
inline constexpr const char* Thumbs = "thumbs";
inline constexpr const char* FramesSetup = "frames-setup";

// The pointer of an RDP session's frames view.
inline constexpr const char* RdpMove = "rdp-move";
inline constexpr const char* RdpClick = "rdp-click";
inline constexpr const char* RdpButton = "rdp-button";
inline constexpr const char* RdpWheel = "rdp-wheel";

// The screen stream.
inline constexpr const char* StartStream = "start-stream";
inline constexpr const char* StopStream = "stop-stream";
inline constexpr const char* StreamBitrate = "stream-bitrate";
inline constexpr const char* KeyFrame = "key-frame";
inline constexpr const char* StreamPointer = "stream-pointer";

// Views.
inline constexpr const char* OpenView = "open-view";
inline constexpr const char* CloseView = "close-view";

// The desktop's input and monitors (nothing outside a desktop mode).
inline constexpr const char* DeskPointer = "desk-pointer";
inline constexpr const char* DeskClick = "desk-click";
inline constexpr const char* DeskMove = "desk-move";
inline constexpr const char* DeskWheel = "desk-wheel";
inline constexpr const char* DeskButton = "desk-button";
inline constexpr const char* SelectMonitor = "select-monitor";
inline constexpr const char* Mirror = "mirror";
inline constexpr const char* ExtendedMonitor = "extended-monitor";
inline constexpr const char* ExtendedMonitorOff = "extended-monitor-off";

}  // namespace Pylonar::Companion::DeskProtocol
