// The words of a browser session's desk on the wire: its message types (the pages' own names,
// wire_names.h) and members (both directions), and the support channel's where they differ from
// the browser's (the helper's side has the same texts).
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/webremote/wire_names.h"

namespace Pylonar::Web {

struct DeskWire {
  static constexpr const char* KeyType = WireNames::Key;
  static constexpr const char* KeyCodeType = WireNames::KeyCode;
  static constexpr const char* TextType = WireNames::Text;
  static constexpr const char* SpecialType = WireNames::Special;
  static constexpr const char* PointerType = WireNames::Pointer;
  static constexpr const char* WheelType = WireNames::Wheel;
  static constexpr const char* ReleaseType = WireNames::ReleaseAll;
  static constexpr const char* MonitorType = WireNames::Monitor;
  static constexpr const char* QualityType = WireNames::Quality;
  static constexpr const char* ViewportType = WireNames::Viewport;
  static constexpr const char* KeyFrameType = WireNames::KeyFrame;
  static constexpr const char* PingType = WireNames::Ping;
  static constexpr const char* PongType = WireNames::Pong;
  static constexpr const char* RelayType = WireNames::Relay;
  static constexpr const char* VideoType = WireNames::Video;
  static constexpr const char* ResizeType = WireNames::Resize;
  static constexpr const char* CursorType = WireNames::Cursor;
  static constexpr const char* CursorShapeType = WireNames::CursorShape;
  static constexpr const char* DesktopType = WireNames::Desktop;
  static constexpr const char* LossType = WireNames::Loss;
  static constexpr const char* ReadyType = WireNames::Hello;
  // The secure attention sequence: the service's part, which this PC does not have.
  static constexpr const char* SecureAttention = "ctrl-alt-del";
  // The support channel's words: the browser's key and wheel, and the rest where they differ.
  static constexpr const char* HelperKey = WireNames::Key;
  static constexpr const char* HelperWheel = WireNames::Wheel;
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
