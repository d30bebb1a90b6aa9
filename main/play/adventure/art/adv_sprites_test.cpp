#include "main/play/adventure/art/adv_sprites.h"

#include <gtest/gtest.h>

namespace Pylonar::Play {
namespace {
TEST(AdvSpritesBuild, Placeholder) { EXPECT_EQ(AdvSprites::TextWidth("", 2), -2); }
}  // namespace
}  // namespace Pylonar::Play
