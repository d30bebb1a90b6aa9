// The master switch of the game features (the host page's first row): the stream's game mode
// and the game hosts follow it.
#pragma once

namespace Pylonar::Companion {

inline constexpr const char* GameFeaturesSetting = "GameFeatures";

}  // namespace Pylonar::Companion
