// The UI thread's stall watchdog: a background thread posts a heartbeat to the UI thread every
// second (at low priority, after input and painting); when the heartbeat is 3 s or more old it
// writes a report to the app log every 5 s (at most 12 per stall) with the windows that were
// busy (layout, moves, resizes, state and activation changes) since the last heartbeat, and on
// the first report the program's visible top-level windows. When the UI thread answers again
// after more than 3 s, the heartbeat logs how long it was away. It only observes and logs.
//
// The window list is a registry the UI thread keeps up to date under a lock, so the watchdog
// thread never touches a Qt object while the UI thread hangs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class QWidget;

namespace Pylonar::UI {

class StallWatch {
 public:
  static constexpr int64_t BeatMs = 1000;
  static constexpr int64_t StallMs = 3000;
  static constexpr int64_t ReportEveryMs = 5000;
  static constexpr int MaxReports = 12;
  static constexpr size_t MaxKeys = 12;
  static constexpr size_t MaxTitle = 120;
  static constexpr const char* ThreadName = "stall-watch";
  static constexpr const char* WatchedProperty = "stallWatched";
  static constexpr const char* ReportPrefix = "UI stall: no answer for ";
  static constexpr const char* WindowsPrefix = "UI stall: windows: ";
  static constexpr const char* RecoveryPrefix = "UI stall: the UI thread answered again after ";

  // The watchdog's logic over an injected clock and log: the thread calls Pass after each
  // sleep and post; the heartbeat calls Beat on the UI thread.
  class Core {
   public:
    using Clock = std::function<int64_t()>;
    using Log = std::function<void(const std::string&)>;
    Core(Clock now, Log log, std::function<std::string()> topWindows);
    void Beat();
    void Pass();
    void Count(const std::string& key);
    int Reports() const { return reports_; }

   private:
    Clock now_;
    Log log_;
    std::function<std::string()> topWindows_;
    std::atomic<int64_t> lastBeat_;
    std::optional<int64_t> reportedAt_;
    int reports_ = 0;
    std::mutex mu_;
    std::map<std::string, int64_t> counts_, snapshot_;
  };

  // Starts the watchdog once per process (later calls do nothing); needs the QApplication.
  static void Start();
  // Whether Start ran (for tests).
  static bool Started();
  // Begins counting a window's events (once per window).
  static void Watch(QWidget* window);
  // Title (or a fixed text), a separator and four hexadecimal digits of the object's address.
  static std::string Describe(QWidget* window);
  // The visible top-level windows as the UI thread last saw them.
  static std::string TopWindows();
  static std::string Seconds(int64_t ms);
};

}  // namespace Pylonar::UI
