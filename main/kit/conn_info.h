// The connection-information window of a session view and the texts of its rows: sections of
// label and value rows (a value may carry its own tone), refreshed once a second while the
// window is open and its view lives. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/kit/tone.h"

class QWidget;

namespace Pylonar::UI {

class Modal;

struct InfoRow {
  std::string Label, Value;
  std::optional<Tone> ValueTone;  // none: the text tone
};

struct InfoSection {
  std::string Title;
  std::vector<InfoRow> Rows;
};

class ConnInfo {
 public:
  static constexpr int RefreshMs = 1000;

  // "0 B", "1.0 KB" ... "1.0 TB" (1024 each step); negative counts as 0.
  static std::string FormatBytes(int64_t bytes);
  static std::string FormatRate(int64_t bytesPerSecond) { return FormatBytes(bytesPerSecond) + "/s"; }
  // A duration as h:mm:ss; negative counts as 0.
  static std::string FormatSince(int64_t elapsedMs);
  // "640 kbit/s", "1.5 Mbit/s".
  static std::string FormatKbps(int64_t kbps);
  static std::string OnOff(bool on);

  // The window over `owner`: the title and subtitle in its header, one block per section, and
  // `further` below them (none when empty). `sections` is asked again every second while
  // `alive` lives and the window is open (the blocks are made again when rows come or go).
  static Modal* Show(QWidget* owner, const std::string& title, const std::string& subtitle,
                     std::function<std::vector<InfoSection>()> sections, const std::string& further = {},
                     std::weak_ptr<void> alive = {});
};

}  // namespace Pylonar::UI
