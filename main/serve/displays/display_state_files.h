// The folder of the host's small state files (under the user's state folder, never moved by
// the portable data folder), their JSON reading and writing, and their time texts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion::Displays {

std::filesystem::path HostStateFolder();

// The file's JSON object; none when it is missing, unreadable or not an object.
std::optional<nlohmann::ordered_json> ReadState(const std::filesystem::path& file);
// Writes the object whole (atomic replace, folder created); false with a log line on failure.
bool WriteState(const std::filesystem::path& file, const nlohmann::ordered_json& doc);

// A time as "2026-01-01T00:00:00.000Z": fixed, in UTC, sorting in time order.
std::string TimeText(int64_t unixMs);
// The Unix milliseconds of a TimeText; none for anything else.
std::optional<int64_t> ParseTimeText(const std::string& text);

}  // namespace Pylonar::Companion::Displays
