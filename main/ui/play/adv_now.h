// The adventure's next-step chips: one clickable chip per hint of AdvNow::Items (icon and text),
// under a heading. A chip does nothing itself: a left-button release hands its kind to the
// pick callback, which opens the matching window. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::UI {

class AdvNowPanel {
 public:
  static constexpr uint8_t RestAlpha = 20, HoverAlpha = 40, LineAlpha = 89;

  // The strip for the state's hints at a time (the current time without one); null when there
  // are none.
  static QWidget* Make(const Play::AdvState& s, std::function<void(int)> pick,
                       std::optional<int64_t> nowMs = std::nullopt);
  // The save name, or the class's default hero name (class clamped to 0..2) without one.
  static QString DisplayName(const std::string& saveName, int heroClass);
};

}  // namespace Pylonar::UI
