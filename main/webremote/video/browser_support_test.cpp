// The helper's channel words as the desk executes them: each input kind becomes the browser's
// message with its values, the secure-attention token its chord, and anything the desk does
// not serve is dropped rather than run as a browser message of the same name.
#include "main/webremote/video/desk_support.h"

#include <gtest/gtest.h>

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

TEST(SupportWords, HelperMessagesBecomeTheDesksOwnOrNothing) {
  struct Case {
    Json helper;
    std::optional<Json> desk;
  };
  const Case cases[] = {
      {{{"type", "key"}, {"code", 65}, {"down", true}}, Json{{"type", "key-code"}, {"code", 65}, {"down", true}}},
      {{{"type", "key"}, {"code", 0x125}}, Json{{"type", "key-code"}, {"code", 0x125}, {"down", false}}},
      {{{"type", "key"}, {"code", "65"}, {"down", true}}, std::nullopt},
      {{{"type", "wheel"}, {"delta", -3}, {"height", true}}, Json{{"type", "wheel"}, {"notches", -3}, {"horizontal", true}}},
      {{{"type", "wheel"}, {"notches", 2}}, std::nullopt},
      {{{"type", "releaseall"}}, Json{{"type", "release-all"}}},
      {{{"type", "typetext"}, {"text", "héllo"}}, Json{{"type", "text"}, {"text", "héllo"}}},
      {{{"type", "typetext"}, {"text", "\x01sas"}}, Json{{"type", "special"}, {"name", "ctrl-alt-del"}}},
      {{{"type", "keyframe"}}, Json{{"type", "key-frame"}}},
      {{{"type", "size"}, {"width", 800}, {"height", 600}}, Json{{"type", "viewport"}, {"width", 800}, {"height", 600}}},
      {{{"type", "end"}, {"reason", "normal"}}, Json{{"type", "bye"}, {"reason", "support"}}},
      {{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.25}, {"y", 1}},
       Json{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.25}, {"y", 1}}},
      // The locked pointer of games is not the helper's: a move without a place is not taken.
      {{{"type", "pointer"}, {"kind", "move"}, {"relative", true}, {"dx", 5}}, std::nullopt},
      {{{"type", "pointer"}, {"kind", "move"}, {"button", "left"}, {"x", 0.5}}, std::nullopt},
      // Browser words the helper never sends are not run under the helper's name.
      {{{"type", "text"}, {"text", "abc"}}, std::nullopt},
      {{{"type", "key-code"}, {"code", 65}, {"down", true}}, std::nullopt},
      {{{"type", "special"}, {"name", "alt-f4"}}, std::nullopt},
      {{{"type", "monitor"}, {"index", 1}}, std::nullopt},
      {{{"type", "game"}, {"on", true}}, std::nullopt},
      {{{"type", "ink"}, {"x", 0.5}, {"y", 0.5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = DeskSupport::FromHelper(c.helper);
    if (!c.desk) {
      EXPECT_FALSE(got) << c.helper.dump() << " gave " << got->dump();
      continue;
    }
    ASSERT_TRUE(got) << c.helper.dump();
    EXPECT_EQ(*got, *c.desk) << c.helper.dump();
  }
}

}  // namespace
}  // namespace Pylonar::Web
