// An extra screen for another PC of the person: the service switches a display of the virtual
// display driver on, it joins the desktop right of the real displays (or where the person put
// it last time for that viewer, arrangement and size), gets the scale used last, and the
// viewer's stream is told which capture monitor it is. When the viewer leaves, the display is
// switched off and its place and scale are remembered. One at a time for the `PcDisplays` it
// opens on, and none while a virtual display of a stream is open.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "main/serve/displays/virtual_monitor.h"

namespace Pylonar::Companion::Displays {

class PcDisplays;

class ExtendedMonitor {
 public:
  static constexpr int64_t AppearMs = 10000;
  static constexpr int AppearErrorsMax = 17;
  static constexpr int IndexTries = 12;

  // The error texts sent to the viewing device (translated).
  static std::string NotAvailableText();
  static std::string RemoteSessionText();
  static std::string BusyText();
  static std::string UnreachableText();
  static std::string NotSwitchedOnText();
  static std::string DidNotAppearText();
  static std::string NoCaptureText();
  static std::string FailedText();

  static std::shared_ptr<ExtendedMonitor> Open(const std::shared_ptr<PcDisplays>& displays, int32_t width,
                                               int32_t height, int32_t scale, const std::string& owner,
                                               std::string& error);
  void Dispose();
  ~ExtendedMonitor();

  std::shared_ptr<VddLink> Source;
  std::string Owner;
  std::string ArrangementKey;
  std::string GdiName;
  int32_t CaptureIndex = -1;
  bool Disposed = false;
  bool Shown = false;
  int32_t Width = 0, Height = 0;
  int32_t X = 0, Y = 0, ActualWidth = 0, ActualHeight = 0;

 private:
  explicit ExtendedMonitor(std::shared_ptr<PcDisplays> displays) : displays_(std::move(displays)) {}
  // 1 lit (name written), 0 not lit, -1 refused, -2 no key or the displays cannot be read.
  int ActivatePath(const std::string& deviceId, std::string& name);
  bool SetModeAt(const std::string& name, std::optional<std::pair<int32_t, int32_t>> at);
  void DropNewOthers(const std::string& key);
  bool FindIndex();

  const std::shared_ptr<PcDisplays> displays_;
  std::set<std::string> before_;  // the outputs lit when the request came
  std::string key_;
};

// The remembered places, per owner, arrangement and size (24 kept).
class ExtendedMonitorPlace {
 public:
  static constexpr const char* FileName = "extended-places.json";
  static constexpr size_t Kept = 24;
  struct Found {
    int32_t x = 0, y = 0, scale = 0;
  };
  static std::optional<Found> Lookup(const std::string& owner, const std::string& arrangement, int32_t width,
                                     int32_t height);
  static void Remember(const std::string& owner, const std::string& arrangement, int32_t x, int32_t y, int32_t width,
                       int32_t height, int32_t scale);
};

}  // namespace Pylonar::Companion::Displays
