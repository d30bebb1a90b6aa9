// Popups of a hand-picked streamed window: menus, lists, tips and small dialogs of its
// program are windows of their own that a window capture does not hold. Each scan finds them
// (owned by the window, or unmanaged windows of its process), copies their pixels from the
// screen and sends each as a PNG picture placed relative to the stream's picture, only when its
// pixels or place changed; a popup that goes away gets a gone message (the stream's
// PopupShown and PopupClosed). The viewer's pointer on
// a popup is mapped back to a desktop point.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/windows/x_windows.h"

namespace Pylonar::Companion {

class StreamPopups {
 public:
  using Handle = uint64_t;
  using Json = nlohmann::json;

  static constexpr int64_t FastScanMs = 100, SlowScanMs = 200;
  static constexpr size_t MaxExamined = 64, MaxSent = 24;
  static constexpr int32_t MaxCaptureSide = 2000;

  struct View {
    bool ok = false;
    int32_t left = 0, top = 0, width = 0, height = 0;
  };

  struct Pop {
    int32_t id = 0;
    uint32_t hash = 0;
    bool sent = false;
    XWindows::Rect rect;
  };

  StreamPopups(std::function<Handle()> target, std::function<View()> view, std::function<void(const Json&)> send);

  // The scan loop on the calling thread until `stopped` says so. `wait` waits the given
  // milliseconds (real time when empty).
  void Run(const std::function<bool()>& stopped, const std::function<void(int64_t)>& wait = {});
  void Scan();
  bool MapPoint(int32_t id, double fx, double fy, int32_t* x, int32_t* y);
  bool IsOnPopup(int32_t x, int32_t y);
  size_t Known();

  // The popups of `target` to send, in stacking order (top first), at most 24.
  static std::vector<Handle> FindPopups(Handle target);
  // The rectangle within its monitor; none when less than 4 pixels remain either way.
  static std::optional<XWindows::Rect> ClipToMonitor(const XWindows::Rect& r);

 private:
  // (PNG bytes or none, new pixels).
  std::pair<std::optional<std::vector<uint8_t>>, bool> Capture(const XWindows::Rect& r, Pop& pop);

  std::function<Handle()> target_;
  std::function<View()> view_;
  std::function<void(const Json&)> send_;
  std::mutex lock_;
  std::map<Handle, Pop> pops_;
  int32_t nextId_ = 1;
  View last_;
};

}  // namespace Pylonar::Companion
