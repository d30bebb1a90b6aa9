// The scale-step arithmetic on a scripted source (this X server has no per-display scale).
#include "main/serve/displays/display_scale.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Pylonar::Companion::Displays {
namespace {

struct ScriptedScale : ScaleSource {
  bool found = true;
  std::optional<ScaleRange> range;
  int32_t written = 999;
  int32_t code = 0;
  bool Find(const std::string& name) override { return found && name == "DUMMY1"; }
  std::optional<ScaleRange> Read(const std::string&) override { return range; }
  int32_t Write(const std::string&, int32_t step) override {
    written = step;
    return code;
  }
};

class Scale : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedScale> src_ = std::make_shared<ScriptedScale>();
  DisplayScale scale_{src_};
};

TEST_F(Scale, StepsAreRelativeToTheRecommendedOneAndKeptInRange) {
  struct Case {
    ScaleRange range;
    int32_t wanted, percent, step;  // step 999: nothing written
  } cases[] = {
      // Recommended 150 % (minimum -2): 300 % is step +5.
      {{-2, 0, 6}, 300, 300, 5},
      // 130 % gives the step at or below it.
      {{-2, 0, 6}, 130, 125, -1},
      // More than the display allows is cut to its maximum.
      {{-2, 0, 3}, 500, 225, 3},
      // Below 100 % is the first step, cut to the minimum.
      {{-2, 1, 6}, 50, 100, -2},
      // Already there: nothing is sent.
      {{0, 2, 4}, 150, 150, 999},
      // A recommended index past the table (minimum -14) is clamped to the last entry.
      {{-14, 0, 0}, 500, 500, 999},
  };
  for (const auto& c : cases) {
    src_->range = c.range;
    src_->written = 999;
    EXPECT_EQ(scale_.SetScale("DUMMY1", c.wanted), c.percent) << c.wanted;
    EXPECT_EQ(src_->written, c.step) << c.wanted;
  }
  src_->range = ScaleRange{-2, 3, 6};
  EXPECT_EQ(scale_.GetScale("DUMMY1"), 225);
}

TEST_F(Scale, FailuresGiveZeroAndAnEmptyRangeThrows) {
  EXPECT_EQ(scale_.GetScale("DUMMY1"), 0) << "the range cannot be read";
  EXPECT_EQ(scale_.SetScale("DUMMY1", 200), 0);
  src_->range = ScaleRange{-2, 0, 6};
  EXPECT_EQ(scale_.GetScale("nothing"), 0) << "a name that matches no display";
  src_->code = 87;
  EXPECT_EQ(scale_.SetScale("DUMMY1", 200), 0) << "a refused set";
  src_->range = ScaleRange{3, 0, 1};
  EXPECT_THROW(scale_.SetScale("DUMMY1", 200), std::range_error);
  EXPECT_EQ(DisplayScale(nullptr).GetScale("DUMMY0"), 0) << "X has no scale of its own";
}

}  // namespace
}  // namespace Pylonar::Companion::Displays
