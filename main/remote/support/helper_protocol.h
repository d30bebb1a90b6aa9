// The support channel's framing and message texts, shared by the helper and the helped PC.
// Every data-channel message is one unit. From the helped PC the first byte says the kind
// (video part, JSON, file chunk); from the helper a file chunk starts with its own byte and
// everything else is a bare JSON object.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pylonar::Companion::ChannelProtocol {

// First bytes.
inline constexpr uint8_t VideoKind = 1;
inline constexpr uint8_t JsonKind = 2;
inline constexpr uint8_t HelperChunkKind = 4;
inline constexpr uint8_t HostChunkKind = 5;

// The video part's header: kind, flags, frame number (u32 BE), capture time (i64 BE, µs).
inline constexpr size_t VideoHeader = 14;
inline constexpr uint8_t KeyFlag = 0x1, FirstFlag = 0x2, LastFlag = 0x4;
// A file chunk's header: kind, file id (u32 BE).
inline constexpr size_t ChunkHeader = 5;
inline constexpr size_t HostChunkData = 49152;
inline constexpr size_t HelperChunkData = 32768;

// Type texts.
inline constexpr const char* Hello = "hello";
inline constexpr const char* Chat = "chat";
inline constexpr const char* Clip = "clip";
inline constexpr const char* InputPause = "pause";
inline constexpr const char* ClipPermit = "clipok";
inline constexpr const char* DrawPermit = "drawok";
inline constexpr const char* Sharing = "sharing";
inline constexpr const char* Label = "label";
inline constexpr const char* Status = "status";
inline constexpr const char* CursorPos = "cursor";
inline constexpr const char* CursorShape = "shape";
inline constexpr const char* AskYes = "askyes";
inline constexpr const char* AskNo = "askno";
inline constexpr const char* End = "end";
// The helped PC's session ends in the web session's own word, which carries its reason as the end does.
inline constexpr const char* Bye = "bye";
inline constexpr const char* FileOffer = "fileoffer";
inline constexpr const char* FileEnd = "fileend";
inline constexpr const char* FileAbort = "fileabort";
inline constexpr const char* ReplyAccept = "accept";
inline constexpr const char* ReplyRefuse = "refuse";
inline constexpr const char* ReplySaved = "saved";
inline constexpr const char* ReplyFailed = "failed";
inline constexpr const char* Pong = "pong";
inline constexpr const char* Ping = "ping";
inline constexpr const char* KeyFrame = "keyframe";
inline constexpr const char* ViewSize = "size";  // the same text as the size key
inline constexpr const char* Pointer = "pointer";
inline constexpr const char* Wheel = "wheel";
inline constexpr const char* Key = "key";
inline constexpr const char* ReleaseAll = "releaseall";
inline constexpr const char* Type = "typetext";
inline constexpr const char* AskRequest = "ask";
inline constexpr const char* InkPoint = "ink";
inline constexpr const char* InkShape = "inkshape";
inline constexpr const char* InkClear = "inkclear";
// Chat: the helper asks, the helped PC's person accepts or declines.
inline constexpr const char* ChatAsk = "chatask";
inline constexpr const char* ChatYes = "chatok";
inline constexpr const char* ChatNo = "chatno";

// Key texts (one text per row; some serve several roles).
inline constexpr const char* TypeKey = "type";
inline constexpr const char* IdKey = "id";
inline constexpr const char* TextKey = "text";
inline constexpr const char* FlagKey = "flag";
inline constexpr const char* NameKey = "name";
inline constexpr const char* SizeKey = "size";
inline constexpr const char* WidthKey = "width";
inline constexpr const char* HeightKey = "height";
inline constexpr const char* XKey = "x";
inline constexpr const char* YKey = "y";
inline constexpr const char* VisibleKey = "visible";
inline constexpr const char* DownKey = "down";
inline constexpr const char* ReasonKey = "reason";
inline constexpr const char* LabelKey = "label";
inline constexpr const char* RelayedKey = "relayed";
inline constexpr const char* InteractiveKey = "interactive";
inline constexpr const char* WatchOnlyKey = "watch-only";
inline constexpr const char* VersionKey = "version";
inline constexpr const char* RelayExpiryKey = "relayExpiry";
inline constexpr const char* ClientKey = "client";
inline constexpr const char* LanKey = "lan";
inline constexpr const char* TickKey = "tick";
inline constexpr const char* ButtonKey = "button";
inline constexpr const char* KindKey = "kind";
inline constexpr const char* DeltaKey = "delta";
inline constexpr const char* CodeKey = "code";
inline constexpr const char* PictureKey = "png";
inline constexpr const char* HotXKey = "hx";
inline constexpr const char* HotYKey = "hy";
inline constexpr const char* StyleKey = "style";
inline constexpr const char* StyleFlagKey = "styled";
inline constexpr const char* StartXKey = "sx";
inline constexpr const char* StartYKey = "sy";
inline constexpr const char* CountKey = "count";
inline constexpr const char* DetailKey = "detail";

inline constexpr const char* ClientKind = "pylonar-helper";
inline constexpr const char* PressKind = "down";  // the same text as the down key
inline constexpr const char* MoveKind = "move";
inline constexpr const char* ReleaseKind = "up";
inline constexpr const char* SecureAttentionToken = "\x01sas";

// Shape kinds of InkShape.
inline constexpr const char* LineShape = "line";
inline constexpr const char* ArrowShape = "arrow";
inline constexpr const char* BoxShape = "box";
inline constexpr const char* OvalShape = "oval";
// The host version from which it takes stroke numbers and InkClear.
inline constexpr int StrokeVersion = 2;

// Status kinds.
inline constexpr const char* NormalStatus = "normal";
inline constexpr const char* CountingStatus = "viewers";
inline constexpr const char* FlagStatus = "guard";

// Reasons of End and ReplyRefuse.
inline constexpr const char* HelperRole = "helper";
inline constexpr const char* GeneralReason = "normal";
inline constexpr const char* HostClosedReason = "host-closed";
inline constexpr const char* ShareBusyReason = "busy";
inline constexpr const char* RefuseTooManyReason = "too-many";
inline constexpr const char* RefuseDeclinedReason = "declined";

}  // namespace Pylonar::Companion::ChannelProtocol
