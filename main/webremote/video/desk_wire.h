// The words of a browser session's desk on the wire: its message types and members (both
// directions), and the support channel's where they differ from the browser's (the helper's
// side has the same texts).
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "main/base/json_fields.h"

namespace Pylonar::Web {

struct DeskWire {
  static constexpr const char* KeyType = "key";
  static constexpr const char* KeyCodeType = "key-code";
  static constexpr const char* TextType = "text";
  static constexpr const char* SpecialType = "special";
  static constexpr const char* PointerType = "pointer";
  static constexpr const char* WheelType = "wheel";
  static constexpr const char* ReleaseType = "release-all";
  static constexpr const char* MonitorType = "monitor";
  static constexpr const char* QualityType = "quality";
  static constexpr const char* ViewportType = "viewport";
  static constexpr const char* KeyFrameType = "key-frame";
  static constexpr const char* PingType = "ping";
  static constexpr const char* PongType = "pong";
  static constexpr const char* RelayType = "relay";
  static constexpr const char* VideoType = "video";
  static constexpr const char* ResizeType = "resize";
  static constexpr const char* CursorType = "cursor";
  static constexpr const char* CursorShapeType = "cursor-shape";
  static constexpr const char* DesktopType = "desktop";
  static constexpr const char* LossType = "loss";
  static constexpr const char* ReadyType = "hello";
  // The secure attention sequence: the service's part, which this PC does not have.
  static constexpr const char* SecureAttention = "ctrl-alt-del";
  // The support channel's words where they differ from the browser's.
  static constexpr const char* HelperKey = "key";
  static constexpr const char* HelperWheel = "wheel";
  static constexpr const char* HelperHorizontalKey = "height";
  static constexpr const char* HelperReleaseAll = "releaseall";
  static constexpr const char* HelperType = "typetext";
  static constexpr const char* HelperSecureAttention = "\x01sas";
  static constexpr const char* HelperKeyFrame = "keyframe";
  static constexpr const char* HelperViewSize = "size";
  static constexpr const char* HelperEnd = "end";
  static constexpr const char* HelperShape = "shape";
  // The helper's marks on this PC's screen: a pointer dot of a stroke, a shape (arrow, box or
  // oval between two corners) and the clearing of both.
  static constexpr const char* HelperDot = "ink";
  static constexpr const char* HelperMark = "inkshape";
  static constexpr const char* HelperClearMarks = "inkclear";
  static constexpr const char* HelperArrow = "arrow";
  static constexpr const char* HelperBox = "box";
  static constexpr const char* HelperOval = "oval";
  // The pong's figures in game mode: the last frame number sent as datagrams, the encoder's
  // time per frame.
  static constexpr const char* LastFrameKey = "frame";
  static constexpr const char* EncodeMsKey = "encodeMs";

  // A whole number of the page's, fractions cut; none when missing, not a number, or beyond
  // what a script's number holds exactly (such a value is no key code, index or size the page
  // meant).
  static std::optional<int64_t> Whole(const nlohmann::json& j, const char* key) {
    const auto d = Base::JsonFields::Number(j, key);
    if (!d || !(*d >= -9.0e15 && *d <= 9.0e15)) return std::nullopt;
    return Base::JsonFields::Int64(j, key, 0);
  }
};

}  // namespace Pylonar::Web
