// The scale of one display, as a step of the table below relative to the step the system
// recommends for it. The system side (finding the display's source, reading its relative
// steps, setting one) is a `ScaleSource`; this X server has no per-display scale, so its
// source finds no display and both calls report 0.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Companion::Displays {

inline constexpr std::array<int32_t, 12> ScaleSteps = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500};

struct ScaleRange {
  int32_t minimum = 0, current = 0, maximum = 0;  // relative steps
};

class ScaleSource {
 public:
  virtual ~ScaleSource() = default;
  // Whether a display of that name is active.
  virtual bool Find(const std::string& name) = 0;
  // The display's relative steps; none when the request fails.
  virtual std::optional<ScaleRange> Read(const std::string& name) = 0;
  // Sets a relative step; 0 done, else the system's code.
  virtual int32_t Write(const std::string& name, int32_t step) = 0;
};

class DisplayScale {
 public:
  // None: the X server's source, which finds no display.
  explicit DisplayScale(std::shared_ptr<ScaleSource> source);

  // The percent shown on the display; 0 when it is not found or the request fails.
  int32_t GetScale(const std::string& name);
  // Sets the step at or below `percent`, kept inside the display's range; the percent set,
  // or 0 on failure. Throws std::range_error when the system's range is empty (minimum
  // above maximum).
  int32_t SetScale(const std::string& name, int32_t percent);

  // The index the system recommends: minus the minimum step, inside the table.
  static int32_t RecommendedIndex(const ScaleRange& r);
  // The highest index whose percent is at most `percent` (0 below 100).
  static int32_t IndexAtOrBelow(int32_t percent);

 private:
  const std::shared_ptr<ScaleSource> source_;
};

}  // namespace Pylonar::Companion::Displays
