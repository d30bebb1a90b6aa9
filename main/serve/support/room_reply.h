// The room service's answers, read the same way by both ends of a support session.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/json_fields.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Companion::RoomProtocol {

// A text member; empty when it is missing or not a text.
inline std::string TextOf(const nlohmann::json& object, const char* key) {
  return Base::JsonFields::Text(object, key);
}

// A whole number member (a fraction is cut, a value beyond the range saturates); none when it is
// missing, not a number, or not finite.
inline std::optional<int64_t> NumberOf(const nlohmann::json& object, const char* key) {
  if (!Base::JsonFields::Number(object, key)) return std::nullopt;
  return Base::JsonFields::Int64(object, key, 0);
}

// What the answer to making a room carries.
struct MadeRoom {
  std::string Id, Token, Code;
  int64_t LifetimeS = 0;
};

inline MadeRoom ReadMadeRoom(const nlohmann::json& reply, int64_t defaultLifetimeS) {
  return {TextOf(reply, RoomIdKey), TextOf(reply, RoomTokenKey), TextOf(reply, CodeKey),
          NumberOf(reply, LifetimeKey).value_or(defaultLifetimeS)};
}

// One side's place in a room's events (docs/cloud-service.md, "Support rooms"): every answer
// of the events call carries the room's version as its cursor; a poll that sends back the
// cursor it last read is held by the service until the room changes or the hold ends; a poll
// without one (the first) is answered at once. So an answer that brings no news (no cursor,
// or the one sent) sooner than MinHoldMs after the poll went out means the service did not
// hold it: the caller counts it as a failed poll and waits before the next, in place of
// asking again at once.
class RoomCursor {
 public:
  static constexpr int64_t MinHoldMs = 1000;

  // The query part of the next poll: empty before any cursor was read.
  std::string Query() const { return value_ >= 1 ? std::string(CursorQuery) + std::to_string(value_) : std::string(); }
  int64_t Value() const { return value_; }
  // The poll goes out now (program clock, ms).
  void Sent(int64_t nowMs) {
    sentAt_ = nowMs;
    sent_ = value_;
  }
  // An answer object of the poll arrived now: takes its cursor. False when the answer came
  // at once without news, which the caller treats as a failed poll.
  bool Take(const nlohmann::json& reply, int64_t nowMs) {
    const auto cursor = NumberOf(reply, CursorKey);
    const bool news = cursor && *cursor >= 1 && *cursor != sent_;
    if (cursor && *cursor >= 1) value_ = *cursor;
    return news || nowMs - sentAt_ >= MinHoldMs;
  }

 private:
  int64_t value_ = 0, sent_ = 0, sentAt_ = 0;
};

}  // namespace Pylonar::Companion::RoomProtocol
