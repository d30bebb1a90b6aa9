// One-time Wake-on-LAN of saved computers at a time of day. The entries live as one JSON array
// in a setting, so they survive restarts; nothing is kept in memory between calls. A timer of
// the UI thread checks every 15 s: due entries are removed from the stored list first (each
// fires at most once, even when sending fails), then each is sent on a worker thread unless it
// is more than 30 minutes late, and its outcome is told through a toast and a notice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QTime>

#include "main/hosts/host.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

class WakeSchedules {
 public:
  struct Wake {
    std::string Id;
    std::string HostId;
    int64_t AtMs = 0;
    bool operator==(const Wake&) const = default;
  };

  static constexpr const char* SettingKey = "wakeSchedules";
  static constexpr const char* IdKey = "id";
  static constexpr const char* HostKey = "hostId";
  static constexpr const char* AtKey = "at";
  // The desktop-toast switch of host events (shared with the settings window's alerts page).
  static constexpr const char* ToastKey = "toastHostOnline";
  static constexpr int64_t TickMs = 15'000;
  static constexpr int64_t GraceMs = 1'800'000;

  // What a check reaches outside the list; the program hands it to the timer it starts.
  struct Neighbours {
    std::function<std::optional<Hosts::Host>(const std::string& id)> findHost;
    // Sends the magic packet; throws with the reason (runs on a worker thread).
    std::function<void(const Hosts::Host&)> send;
    // Runs the outcome on the UI thread.
    std::function<void(std::function<void()>)> post;
    std::function<void()> nudge;
    // The desktop toast (its click opens the host) and the notices list.
    std::function<void(const std::string& title, const std::string& text, const Hosts::Host& host)> toast;
    std::function<void(const std::string& title, const std::string& text, const std::string& hostId)> notice;
    std::function<int64_t()> nowMs;
  };

  static std::vector<Wake> Load();
  static void Save(const std::vector<Wake>& list);
  // The host's entries, earliest first.
  static std::vector<Wake> Of(const std::string& hostId);
  // Schedules the host at the next occurrence of the time of day and returns that time.
  static QDateTime Add(const Hosts::Host& host, const QTime& time, const QDateTime& now);
  static void Remove(const std::string& id);
  // Starts a timer, whose checks reach `neighbours`, and runs one check at once; the timer runs
  // while the caller keeps it.
  static std::unique_ptr<UiTimer> Start(Neighbours neighbours);
  static void Tick(const Neighbours& neighbours);
  static void Notify(const Neighbours& neighbours, const Hosts::Host& host, const std::string& text);
};

}  // namespace Pylonar::UI
