// The host's pop-up windows of a picked window, shown as windows of this PC beside the view:
// each made, changed and closed by the host's messages, kept in place every 200 ms while the
// stream runs, all closed when it does not. UI thread only.
#pragma once

#include <cstdint>
#include <map>

#include <nlohmann/json.hpp>

#include "main/kit/ui_timer.h"

namespace Pylonar::Companion {

class PcStreamView;
class PcStreamPopWin;

class PcStreamPopups {
 public:
  static constexpr int64_t PlaceEveryMs = 200;

  explicit PcStreamPopups(PcStreamView* view) : view_(view) {}

  // The three steps of a pop-up message (shown, changed, closed).
  void OnMessage(const nlohmann::json& m);
  // Every window in its place (all closed once the stream does not run).
  void Place();
  void CloseAll();
  const std::map<int, PcStreamPopWin*>& Windows() const { return windows_; }

 private:
  PcStreamView* const view_;
  std::map<int, PcStreamPopWin*> windows_;
  UI::UiTimer placeTimer_;
};

}  // namespace Pylonar::Companion
