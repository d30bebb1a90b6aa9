// The texts of the support room service's HTTPS calls. Both ends of a support session (the
// helped PC's room calls and the helper's session) speak these, so each role is one constant.
#pragma once

namespace Pylonar::Companion::RoomProtocol {

// The room service lives below this path of the account's API base, unless the setting names
// another base address.
inline constexpr const char* ServicePath = "/support";
inline constexpr const char* BaseSetting = "supportRoomService";

inline constexpr const char* MakePath = "/rooms";
inline constexpr const char* JoinPath = "/rooms/join";
// Every call about one room is RoomPrefix + room id + a suffix.
inline constexpr const char* RoomPrefix = "/rooms/";
inline constexpr const char* EventsSuffix = "/events";
inline constexpr const char* DecisionSuffix = "/decision";
inline constexpr const char* RelaySuffix = "/relay";
inline constexpr const char* AnswerSuffix = "/answer";
inline constexpr const char* EndSuffix = "/end";
inline constexpr const char* CursorQuery = "?cursor=";
// The helper's own calls of a room: they carry the helper's credentials, never the room header.
inline constexpr const char* OfferSuffix = "/offer";
inline constexpr const char* ReplySuffix = "/reply";

inline constexpr const char* RoomHeader = "X-Room-Token";
inline constexpr const char* MediaType = "application/json";

// Request keys.
inline constexpr const char* RoleKey = "role";
inline constexpr const char* HostRole = "host";
inline constexpr const char* NameKey = "name";
inline constexpr const char* CodeKey = "code";
inline constexpr const char* DecisionKey = "decision";
inline constexpr const char* AnswerKey = "answer";
inline constexpr const char* ReasonKey = "reason";

// Reply keys.
inline constexpr const char* RoomIdKey = "roomId";
inline constexpr const char* RoomTokenKey = "roomToken";
inline constexpr const char* LifetimeKey = "lifetime";
inline constexpr const char* ErrorKey = "error";
inline constexpr const char* DailyLimitError = "daily-limit";
inline constexpr const char* PeerKey = "peer";
inline constexpr const char* LabelKey = "label";
inline constexpr const char* EndedKey = "ended";
inline constexpr const char* OfferKey = "offer";
inline constexpr const char* CursorKey = "cursor";
inline constexpr const char* RefusalKey = "refusal";

// Decisions.
inline constexpr const char* FullControl = "full";
inline constexpr const char* ViewOnly = "view";
inline constexpr const char* Refuse = "refuse";
inline constexpr const char* DefaultScope = "screen,input,chat,files";

// End reasons: the normal one, those the host sends, those it receives.
inline constexpr const char* NormalReason = "normal";
inline constexpr const char* NewRoomReason = "new-room";
inline constexpr const char* JoinedReason = "joined";
inline constexpr const char* CloseReason = "closed";
inline constexpr const char* PeerLeftReason = "peer-left";
inline constexpr const char* RefusedReason = "refused";
inline constexpr const char* StoppedReason = "stopped";
inline constexpr const char* LostReason = "lost";
inline constexpr const char* TimeoutReason = "timeout";
inline constexpr const char* ReplacedReason = "replaced";
// The room ended because the helper's PC was removed from its account; the helped PC passes
// it on to the helper.
inline constexpr const char* DeviceRemovedReason = "device-removed";
// The room ended because the helper's account was removed; passed on as the one above.
inline constexpr const char* AccountRemovedReason = "account-removed";

// Answers of a file question (declined also when nobody can ask).
inline constexpr const char* FileDeclined = "decline";
inline constexpr const char* FileAccepted = "accept";
inline constexpr const char* FileTimedOut = "timeout";

// The consent answer: the decision, this separator, the share scope.
inline constexpr char ScopeSeparator = '|';
// Share scopes: the whole screen, one monitor (prefix + 0-based index), one window (prefix +
// its id in decimal).
inline constexpr const char* WholeScreenScope = "screen";
inline constexpr const char* MonitorScopePrefix = "mon:";
inline constexpr const char* WindowScopePrefix = "win:";

}  // namespace Pylonar::Companion::RoomProtocol
