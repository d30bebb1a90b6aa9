// The message types and key names of the stream between this PC and a viewer on a device
// link. One set for the whole system and the device applications: changing one breaks the
// exchange with other devices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pylonar::Companion::StreamProtocol {

inline constexpr const char* Type = "type";

// Host to viewer.
inline constexpr const char* Ready = "ready";
inline constexpr const char* Error = "error";
inline constexpr const char* Notice = "notice";
inline constexpr const char* Format = "format";
inline constexpr const char* Sound = "sound";
inline constexpr const char* NoSound = "noSound";
inline constexpr const char* Stats = "stats";
inline constexpr const char* Pong = "pong";
inline constexpr const char* Cursor = "cursor";
inline constexpr const char* CursorShape = "cursorShape";
inline constexpr const char* PublicAddress = "publicAddress";
inline constexpr const char* ProbeResult = "probeResult";
inline constexpr const char* ProbeRefused = "probeRefused";
inline constexpr const char* LanesReply = "lanesOn";
// The host wants the viewer to confirm before it streams (answered with Confirm).
inline constexpr const char* ConfirmNeeded = "confirm";

// Viewer to host.
inline constexpr const char* Bitrate = "bitrate";
inline constexpr const char* FixedBitrate = "fixedBitrate";
inline constexpr const char* FrameRate = "fps";
inline constexpr const char* Quality = "quality";
inline constexpr const char* ThrottleLevel = "throttle";
inline constexpr const char* KeyFrame = "keyframe";
inline constexpr const char* Invalidate = "rfi";
inline constexpr const char* ReferenceAck = "ltrAck";
inline constexpr const char* Ping = "ping";
inline constexpr const char* StatsReport = "report";
inline constexpr const char* Probe = "probe";
// Whether an editable text field lies under a point of the picture (x, y, id); answered with a
// message of the same type (id, found, and the field's top and bottom as fractions).
inline constexpr const char* TextField = "textField";
inline constexpr const char* Pointer = "pointer";
inline constexpr const char* RelativeMove = "rel";
inline constexpr const char* CumulativeMove = "cum";
inline constexpr const char* Wheel = "wheel";
inline constexpr const char* SequencedButton = "sbutton";
inline constexpr const char* SequencedKey = "skey";
// On a key: true when its code names the key by the letter it shows on the viewer's keyboard (a
// shortcut's), which the PC presses wherever its own layout has that letter; else by its place.
inline constexpr const char* Letter = "letter";
inline constexpr const char* InputBatch = "batch";
inline constexpr const char* Text = "text";
inline constexpr const char* Pen = "pen";
inline constexpr const char* Touch = "touch";
inline constexpr const char* Gamepad = "gamepad";
inline constexpr const char* Pause = "pause";
inline constexpr const char* Resume = "resume";
inline constexpr const char* Goodbye = "bye";
// The viewer's view changed size: width and height of the stream, displayWidth and
// displayHeight of its virtual display (default the same).
inline constexpr const char* Resize = "resize";
// A pop-up window of the streamed program shown, moved or with new pixels (Id; Order, its
// place in the host's list; X, Y, PopupW, PopupH as fractions of the streamed view;
// PixelWidth, PixelHeight; Picture, a PNG in Base64, only when its pixels changed), and one
// gone (Id). The shown type's text also names the pop-up in the viewer's pointer messages
// (`PopupOf`): a pointer message with it is aimed at that pop-up, x and y fractions of it.
inline constexpr const char* PopupShown = "popup";
inline constexpr const char* PopupClosed = "popupClosed";
inline constexpr const char* PopupOf = PopupShown;
inline constexpr const char* Order = "order";
inline constexpr const char* PopupW = "w";
inline constexpr const char* PopupH = "h";
inline constexpr const char* PixelWidth = "pixelWidth";
inline constexpr const char* PixelHeight = "pixelHeight";
// Clipboard text (Text), both ways; the request's and the ready message's ClipboardShare
// say that the viewer wants it and that the host shares it.
inline constexpr const char* Clipboard = "clipboard";
inline constexpr const char* ClipboardShare = "clipboard";
// The windows the viewer can pick (WindowList with Windows: objects with a window id and a
// title), the pick (Window: an id, 0 for the whole screen).
inline constexpr const char* WindowList = "windowList";
inline constexpr const char* Windows = "windows";
inline constexpr const char* PickWindow = "pickWindow";
inline constexpr const char* Window = "window";
inline constexpr const char* Title = "title";
inline constexpr const char* ProgramName = "program";
// The request: the one program the viewer wants to see, a pinned app of the PC panels by its
// id (App) or a running program by its process's file name (AppProcess).
inline constexpr const char* App = "app";
inline constexpr const char* AppProcess = "appProcess";
// The request: a game of the PC's games library to start and show (its id).
inline constexpr const char* LaunchGame = "launchGame";
// The ready message: the host takes side buttons (ExtraButtons) and streams all its monitors
// as one picture (AllMonitors, the request's monitor 0).
inline constexpr const char* ExtraButtons = "extras";
inline constexpr const char* AllMonitors = "allMonitors";
inline constexpr const char* UdpAddresses = "udpAddresses";
inline constexpr const char* LanesRequest = "lanes";
inline constexpr const char* Confirm = "confirmed";

// Error codes and notice kinds.
inline constexpr const char* Stopping = "stopping";
inline constexpr const char* VirtualDisplayFailed = "vdFailed";
inline constexpr const char* Busy = "busy";
inline constexpr const char* TakenOver = "takenOver";
inline constexpr const char* RemoteSession = "remoteSession";
inline constexpr const char* StoppedHere = "stoppedHere";
inline constexpr const char* QualityReduced = "quality";
// The viewer's text held characters this PC's layout cannot type (text: those characters); sent
// once a session.
inline constexpr const char* UntypedNotice = "untyped";
// This PC's session is not on its screen (with Service: whether the service could move it).
inline constexpr const char* ConsoleNotice = "console";
// Only the built-in panel of a closed laptop is lit: the stream shows what it can.
inline constexpr const char* InternalOnlyNotice = "internalOnly";

// Keys.
inline constexpr const char* Code = "code";
inline constexpr const char* Message = "message";
inline constexpr const char* Kind = "kind";
inline constexpr const char* Name = "name";
inline constexpr const char* MaxBitrate = "maxBitrate";
inline constexpr const char* Mode = "mode";
inline constexpr const char* Fixed = "fixed";
inline constexpr const char* BoostOff = "boostOff";
inline constexpr const char* StartBitrate = "startBitrate";
inline constexpr const char* Codecs = "codecs";
inline constexpr const char* HdrWish = "hdr";
inline constexpr const char* Codec = "codec";
inline constexpr const char* Fps = "fps";
inline constexpr const char* Chroma444 = "chroma444";
inline constexpr const char* MaxHeight = "maxHeight";
inline constexpr const char* PixelRate = "pixelRate";
inline constexpr const char* Choice = "choice";
inline constexpr const char* UdpWish = "udp";
inline constexpr const char* LossRecovery = "lossRecovery";
inline constexpr const char* InvalidationWish = "rfi";
inline constexpr const char* Width = "width";
inline constexpr const char* Height = "height";
inline constexpr const char* CaptureWidth = "captureWidth";
inline constexpr const char* CaptureHeight = "captureHeight";
// The request and the resize message: the size of a virtual display made for the viewer
// (default the stream's size); the request's captureWidth and captureHeight are the viewer's
// own screen, and its density that screen's dots per inch.
inline constexpr const char* DisplayWidth = "displayWidth";
inline constexpr const char* DisplayHeight = "displayHeight";
inline constexpr const char* Density = "density";
// The ready message: a virtual display is wanted for streams.
inline constexpr const char* VirtualDisplay = "virtualDisplay";
inline constexpr const char* Monitor = "monitor";
inline constexpr const char* SoundOn = "sound";
inline constexpr const char* SoundHere = "soundHere";
inline constexpr const char* OpusWish = "opus";
inline constexpr const char* SoundDatagrams = "soundDatagrams";
inline constexpr const char* Hardware = "hardware";
inline constexpr const char* Monitors = "monitors";
inline constexpr const char* UdpOffer = "udpOffer";
inline constexpr const char* Port = "port";
inline constexpr const char* Key = "key";
inline constexpr const char* Candidates = "candidates";
inline constexpr const char* Lanes = "lanes";
inline constexpr const char* Token = "token";
inline constexpr const char* MaxFps = "maxFps";
inline constexpr const char* Generation = "generation";
inline constexpr const char* Rate = "rate";
inline constexpr const char* PreSkip = "preSkip";
inline constexpr const char* On = "on";
inline constexpr const char* Level = "level";
inline constexpr const char* ReportFrame = "report";
inline constexpr const char* LostFrame = "lost";
inline constexpr const char* Frame = "frame";
inline constexpr const char* Echo = "echo";
inline constexpr const char* Expected = "expected";
inline constexpr const char* Lost = "lost";
inline constexpr const char* Dropped = "dropped";
inline constexpr const char* ReceiveKbps = "receiveKbps";
inline constexpr const char* RoundTrip = "rtt";
inline constexpr const char* UdpRoundTrip = "udpRtt";
inline constexpr const char* DroppedTotal = "droppedTotal";
inline constexpr const char* LastFrame = "lastFrame";
inline constexpr const char* CurrentKbps = "kbps";
inline constexpr const char* MorePossible = "more";
inline constexpr const char* CaptureFps = "captureFps";
inline constexpr const char* EffectiveFps = "effectiveFps";
inline constexpr const char* EncodeMs = "encodeMs";
inline constexpr const char* HostLatencyMs = "hostMs";
inline constexpr const char* Stages = "stages";
inline constexpr const char* SoundTimes = "soundTimes";
inline constexpr const char* Rested = "rested";
inline constexpr const char* Id = "id";
inline constexpr const char* Duration = "duration";
inline constexpr const char* Pattern = "pattern";
inline constexpr const char* Bytes = "bytes";
inline constexpr const char* Frames = "frames";
inline constexpr const char* Reason = "reason";
inline constexpr const char* Action = "action";
inline constexpr const char* Button = "button";
inline constexpr const char* X = "x";
inline constexpr const char* Y = "y";
inline constexpr const char* Dx = "dx";
inline constexpr const char* Dy = "dy";
inline constexpr const char* Delta = "delta";
inline constexpr const char* Horizontal = "horizontal";
inline constexpr const char* Sequence = "seq";
inline constexpr const char* Down = "down";
inline constexpr const char* Vk = "vk";
inline constexpr const char* Events = "events";
inline constexpr const char* Visible = "visible";
inline constexpr const char* Picture = "picture";
inline constexpr const char* HotX = "hotX";
inline constexpr const char* HotY = "hotY";
inline constexpr const char* Addresses = "addresses";
inline constexpr const char* Address = "address";
inline constexpr const char* Epoch = "epoch";
inline constexpr const char* Phase = "phase";
inline constexpr const char* Pressure = "pressure";
inline constexpr const char* Points = "points";
inline constexpr const char* SleepAfter = "sleep";
// The goodbye: freeze the game while the player is away (a session that ends without a
// goodbye freezes it too).
inline constexpr const char* PauseGame = "pauseGame";
// The ready message: the game frozen for an earlier session that was thawed for this one.
inline constexpr const char* GamePaused = "gamePause";
// The ready message and the cap report (type FrameCapReport): the frame-rate cap on this PC's
// games and the way it is held.
inline constexpr const char* FrameCap = "frameCap";
inline constexpr const char* CapSource = "capSource";
inline constexpr const char* FrameCapReport = "frameCap";
// The request: ask before a remote desktop session of this PC is ended.
inline constexpr const char* RemoteConfirm = "remoteConfirm";
// The ready message: a remote desktop session was ended for this stream.
inline constexpr const char* RemoteEnded = "remoteEnded";
inline constexpr const char* Service = "service";
// The stats reply: the secure desktop (a screen locker) is shown.
inline constexpr const char* SecureDesktop = "secureDesktop";

// Codec names.
inline constexpr const char* H264 = "h264";
inline constexpr const char* Hevc = "hevc";
inline constexpr const char* Av1 = "av1";
inline constexpr const char* OpusName = "opus";
inline constexpr const char* PcmName = "pcm";
inline constexpr const char* RelaxedMode = "relaxed";
inline constexpr const char* GameMode = "game";

// Link chunk flags (kind-2 frames): bit 0 key frame, bit 1 last chunk; sound is 0x12.
inline constexpr uint8_t ChunkKey = 0x1;
inline constexpr uint8_t ChunkLast = 0x2;
inline constexpr uint8_t ChunkSound = 0x12;
inline constexpr size_t ChunkHeader = 9;
inline constexpr uint8_t SoundDatagramMarker = 0xD7;

}  // namespace Pylonar::Companion::StreamProtocol
