// The online watch: the person asks to be told when an offline saved host comes online. While
// a host is watched, every reachability result and a 60 s timer check the table; a host seen
// online is reported with a toast that connects it and a notice, a host offline for more than
// an hour is dropped with a toast and a notice of its own. The table lives in memory only.
//
// Watch, Check, OnTick and Report run on the UI thread (the program posts the sweep's change
// event there, so the check reads the window's tabs on their own thread); IsWatched and
// AnyWatched may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/hosts/host.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class OnlineWatch {
 public:
  static constexpr int64_t TickMs = 60'000;
  static constexpr int64_t LimitMs = 3'600'000;
  static constexpr const char* ToastKey = "toastHostOnline";

  struct Neighbours {
    std::function<std::optional<Hosts::Host>(const std::string& id)> find;
    // Whether a session of the host is open; may throw (counts as not open).
    std::function<bool(const Hosts::Host&)> isOpen;
    std::function<std::optional<bool>(const Hosts::Host&)> reachable;
    std::function<void()> nudge;
    // Shows a toast; `click` may be empty.
    std::function<void(const std::string& title, const std::string& text, std::function<void()> click)> toast;
    std::function<void(const Hosts::Host&)> connect;
  };

  explicit OnlineWatch(Neighbours neighbours);

  // Starts watching a host; watching it again keeps the hour's start.
  void Watch(const Hosts::Host& host);
  bool IsWatched(const std::string& hostId) const;
  bool AnyWatched() const;
  // One pass over the table; reports are posted to the UI thread in table order.
  void Check();
  // The timer's tick: a check, then the timer stops when nothing is watched.
  void OnTick();
  bool TimerRunning() const { return timer_.Running(); }
  // Shows one outcome: toasts (when the setting allows) and a notice.
  void Report(const Hosts::Host& host, bool online);

 private:
  struct Entry {
    std::string id;
    int64_t since = 0;
  };
  bool IsOpen(const Hosts::Host& host) const;

  Neighbours neighbours_;
  mutable std::mutex lock_;
  std::vector<Entry> table_;
  UiTimer timer_;
};

}  // namespace Pylonar::UI
