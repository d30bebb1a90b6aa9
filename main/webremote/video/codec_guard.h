// Starting a hardware encoder can take the whole process down inside a graphics driver. The
// codec guard lets a browser session try a codec without a crash loop: a marker file names the
// codec while its encoder starts and is removed as soon as the start returns. A marker still
// there at the next run means that run died in the start: the codec goes on the bad list for
// good and is never tried again. A codec whose start failed without a crash rests for 30
// minutes (in memory only).
//
// Codec numbers are the media library's: 0 H.264, 1 HEVC, 2 AV1. The files live in the
// user's home folder (`.pylonar-codecs/bad-codecs`, one number a line, and `trying`), not in
// the data folder, so that a portable copy of the program on another disk shares them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace Pylonar::Web {

class CodecGuard {
 public:
  static constexpr int32_t H264 = 0, Hevc = 1, Av1 = 2;
  static constexpr int64_t RestMs = 30 * 60'000;
  static constexpr const char* FolderName = ".pylonar-codecs";
  static constexpr const char* BadFile = "bad-codecs";
  static constexpr const char* MarkerFile = "trying";

  // The folder in the user's home ($HOME, else the password database's home).
  static std::filesystem::path HomeFolder();

  explicit CodecGuard(std::filesystem::path folder);

  // The bad codecs: the bad list and a marker left behind, read once (the marker then joins
  // the list and goes); later calls answer the same set.
  std::set<int32_t> Bad();
  // Before (on) and after (off) an encoder start. A file error is logged and never stops the
  // start: a guard that cannot write only guards less.
  void Trying(int32_t codec, bool on);
  void Rest(int32_t codec);
  bool Resting(int32_t codec);

  static const char* Name(int32_t codec);

 private:
  const std::filesystem::path folder_;
  std::mutex mu_;
  std::optional<std::set<int32_t>> bad_;
  std::map<int32_t, int64_t> restUntil_;  // wall clock, ms
};

}  // namespace Pylonar::Web
