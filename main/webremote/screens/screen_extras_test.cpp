// The host's pointer and clipboard for the browser, through a screen and a recording gateway.
#include "main/webremote/screens/screen_extras.h"

#include "main/webremote/screens/screen_source_rig.h"

namespace Pylonar::Web {
namespace {

TEST(ScreenClipboard, ARestrictedScreenNeverSendsTheHostsClipboard) {
  for (bool restricted : {false, true}) {
    Rig rig(false, restricted);
    rig.screen->Extras().ClipboardToBrowser("from the host");
    rig.screen->SendClipboard();
    rig.screen->Extras().ClipboardToBrowser(std::string(1'048'577, 'x'));  // too long: not even kept
    rig.screen->SendClipboard();
    const auto sent = rig.gateway.Of(ScreenSource::ClipboardKind);
    if (restricted) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 3u);
      for (const auto& m : sent) EXPECT_EQ(m["text"], "from the host");
    }
  }
}

TEST(ScreenCursor, HiddenDefaultOrAPngUpTo256Pixels) {
  Rig rig(false);
  const std::vector<uint8_t> small(2 * 3 * 4, 0xFF), wide(300 * 2 * 4, 0xFF);
  rig.screen->Extras().Cursor(nullptr, 0, 0, 4, 5, true);
  rig.screen->Extras().Cursor(nullptr, 0, 0, 0, 0, false);
  rig.screen->Extras().Cursor(&small, 2, 3, 1, 1, false);
  rig.screen->Extras().Cursor(&wide, 300, 2, 1, 1, false);
  const auto sent = rig.gateway.Of(ScreenSource::CursorKind);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (Json{{"type", "cursor"}, {"id", 7}, {"x", 4}, {"y", 5}, {"hidden", true}}));
  EXPECT_FALSE(sent[1].contains("image")) << "the default arrow";
  EXPECT_FALSE(sent[1].contains("hidden"));
  EXPECT_EQ(sent[2]["image"].get<std::string>().rfind("iVBORw0KGgo", 0), 0u) << "a PNG in Base64";
  EXPECT_FALSE(sent[3].contains("image")) << "wider than 256 pixels";
}

}  // namespace
}  // namespace Pylonar::Web
