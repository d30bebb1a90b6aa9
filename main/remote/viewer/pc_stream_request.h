// What the viewer asks of the PC it streams: the menu's choices, the one program or game to
// show, and the start request made of them with the sizes of the view.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

struct StreamChoices {
  static constexpr const char* NoSound = "off";
  static constexpr const char* OnlyHere = "here";
  // The density the virtual display is made for: its scale is 100 %.
  static constexpr int32_t BaselineDensity = 160;

  int32_t BitrateKbps = 0;  // 0: automatic
  std::string Codec;        // H.264 unless HEVC or AV1 is named and decodable
  int32_t Monitor = 0;
  std::string Sound;  // empty: here and on the PC; OnlyHere: here alone; NoSound: none
  bool Clipboard = false;
  int32_t Mode = 0;
  // The one program to stream: a pinned app's id, else a process's file name (both empty: the
  // screen).
  std::string AppFirst, AppSecond;
  // A game of the PC's library to start and show (empty: none).
  std::string Game;

  // The bit rate a stream starts with when none is chosen.
  static int32_t DefaultBitrate(int32_t width, int32_t height, int32_t fps, bool fastRoute);
};

// The sizes of a start: the view, the viewer's screen, the frame rate, and the size of a
// virtual display made for the view (0: the view's size).
struct StartSizes {
  int32_t Width = 0, Height = 0, ScreenWidth = 0, ScreenHeight = 0, Fps = 0;
  int32_t DisplayWidth = 0, DisplayHeight = 0;
};

// The start request for `choices` over a fast route or not; `kbps` is set to the bit rate it
// asks for.
nlohmann::json StartRequest(const StreamChoices& choices, const StartSizes& sizes, bool fastRoute,
                            const std::function<bool(const std::string&)>& canDecode, int32_t& kbps);

}  // namespace Pylonar::Companion
