/*
 * Keeps codecs whose encoder start ended an earlier run, or failed in this one, away from the next
 * stream start. Trying puts the marker file down before a start and takes it away after; the first
 * Bad of the following run merges a leftover marker into the list file and caches the set. Rest
 * and Resting share the mutex with Bad but touch no file. Bad has to run before a run's first
 * Trying, or it would take that run's own marker for a crash.
 */
#include "main/webremote/video/codec_guard.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Web {

namespace {

void Log(const std::string& line) { Base::App::Log("codec guard: " + line); }

// The whole text must be a number: " 1 " gives 1, while "AV1" and "1x" give nothing. from_chars
// does not accept a leading plus, so it is stepped over.
std::optional<int32_t> Number(std::string text) {
  text = std::string(Sys::TrimAscii(text));
  if (text.empty()) return std::nullopt;
  int32_t v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return v;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::filesystem::path CodecGuard::HomeFolder() {
  // An empty HOME counts as unset. The temp folder is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / FolderName;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir) / FolderName;
  return std::filesystem::temp_directory_path() / FolderName;
}

CodecGuard::CodecGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}

const char* CodecGuard::Name(int32_t codec) { return codec == Av1 ? "AV1" : codec == Hevc ? "HEVC" : "H.264"; }

std::set<int32_t> CodecGuard::Bad() {
  std::lock_guard lock(mu_);
  if (bad_) return *bad_;
  std::set<int32_t> bad;
  try {
    const auto list = folder_ / BadFile, marker = folder_ / MarkerFile;
    std::error_code ec;
    if (std::filesystem::exists(list, ec)) {
      std::istringstream lines(ReadAll(list));
      for (std::string line; std::getline(lines, line);)
        if (auto n = Number(line)) bad.insert(*n);
    }
    if (std::filesystem::exists(marker, ec)) {
      // A marker that names no codec is left where it is: nothing can be learnt from it.
      if (auto n = Number(ReadAll(marker))) {
        bad.insert(*n);
        std::string text;
        for (int32_t c : bad) text += std::to_string(c) + "\n";
        // The list is written before the marker goes. If the run ends between the two, the next
        // one reads the marker again, and the set absorbs the duplicate.
        Base::Storage::WriteFileAtomic(list, text);
        std::filesystem::remove(marker);
        Log("the last run ended while " + std::string(Name(*n)) + " started; it is not used again");
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("the bad list was not read whole: ") + e.what());
  }
  // Cached after a read error too, with whatever was read by then, so the files are not tried
  // again in this run.
  bad_ = bad;
  return bad;
}

void CodecGuard::Trying(int32_t codec, bool on) {
  try {
    if (on) {
      std::filesystem::create_directories(folder_);
      Base::Storage::WriteFileAtomic(folder_ / MarkerFile, std::to_string(codec));
    } else {
      std::error_code ec;
      std::filesystem::remove(folder_ / MarkerFile, ec);
    }
  } catch (const std::exception& e) {
    Log(std::string("the start marker was not ") + (on ? "written: " : "removed: ") + e.what());
  }
}

void CodecGuard::Rest(int32_t codec) {
  std::lock_guard lock(mu_);
  restUntil_[codec] = Sys::UnixMs() + RestMs;
}

bool CodecGuard::Resting(int32_t codec) {
  std::lock_guard lock(mu_);
  auto it = restUntil_.find(codec);
  // The end is exclusive: a rest begun at time 0 still holds at 1,799,999 ms and is over at
  // 1,800,000.
  return it != restUntil_.end() && Sys::UnixMs() < it->second;
}

}  // namespace Pylonar::Web
