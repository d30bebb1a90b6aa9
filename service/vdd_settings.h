// The virtual display driver's settings file and log folder.
//
// The driver folder is ServiceFolder()/vdd. Before every switch-on the service writes
// vdd_settings.xml there: one monitor, the refresh rates besides the main one, and the list
// of resolutions the monitor offers (the main mode first). The driver writes its own logs to
// the folder's Logs; files older than 7 days are removed at each settings write, and the tail
// of the newest one is copied beside the service log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/helper_supervise.h"  // LogFn

namespace Pylonar::Service {

using VddModeList = std::vector<std::pair<uint16_t, uint16_t>>;

struct VddSettings {
  int width = 0, height = 0, rate = 0;
  std::vector<int> extraRates;                     // the global rates besides the main one
  std::vector<std::pair<int, int>> resolutions;    // the main mode first
};

inline constexpr int VddMaxModeSlots = 90;               // resolutions × rates
inline constexpr int64_t VddLogKeepMs = 7LL * 24 * 3600 * 1000;
inline constexpr size_t VddLogTailBytes = 131072;

// The rates and resolutions for a main mode of W × H at R Hz and the extra modes received.
VddSettings BuildVddSettings(int width, int height, int rate, const VddModeList& extra);
// The file's text.
std::string VddSettingsXml(const VddSettings& s, bool hdr, bool logging);

std::filesystem::path VddDriverFolder();
// Makes the driver's Logs folder when missing and removes its files older than 7 days;
// false when the folder cannot be made.
bool PrepareVddLogFolder(const LogFn& log);
// Writes vdd_settings.xml; logs "vdd-modes" with rates × resolutions; true when all of it
// was written.
bool WriteVddSettings(int width, int height, int rate, bool hdr, const VddModeList& extra, const LogFn& log);
// Copies the last 131072 bytes of the newest driver log to vdd-driver.log in the service folder.
void CopyDriverLog(const LogFn& log);
// Removes the settings file and the Logs folder, then the driver folder when it is empty.
void RemoveVddFiles();

}  // namespace Pylonar::Service
