/*
 * Turns queue snapshots and plain numbers into the texts, states and palette places that the panel
 * and its cards show. A snapshot is first reduced to a state by StateOf, and ToneOf maps that
 * state to a colour place. StatusText joins the smaller formatters into one line, so a change to
 * FormatSize or FormatDuration shows up there as well. No state is kept between calls.
 */
#include "main/ui/transfers/transfer_format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "main/base/lang.h"
#include "main/base/lang_count.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::LangCount;
using Kind = Activity::Transfers::Kind;

// Error has three meanings: text is a failure, an empty string on a finished batch is a
// cancellation, and no value is neither. The text is tested first, so a batch with one is Failed
// even without a finish time.
TransferFormat::BatchState TransferFormat::StateOf(const View& v) {
  if (v.Error && !v.Error->empty()) return BatchState::Failed;
  if (v.Finished && v.Error) return BatchState::Cancelled;
  if (!v.Finished) return BatchState::Running;
  return BatchState::Done;
}

int TransferFormat::ToneOf(BatchState s) {
  switch (s) {
    case BatchState::Failed: return 12;
    case BatchState::Cancelled: return 11;
    case BatchState::Running: return 9;
    case BatchState::Done: return 10;
  }
  return 9;
}

// Partial progress counts just while the batch runs: a file with 300 of 1000 bytes is InProgress
// then, and Waiting once the batch has ended.
TransferFormat::FileState TransferFormat::StateOf(const ItemView& item, bool batchRunning) {
  if (item.Failed) return FileState::Failed;
  if (item.IsDone()) return FileState::Complete;
  if (batchRunning && item.Done > 0) return FileState::InProgress;
  return FileState::Waiting;
}

int TransferFormat::ToneOf(FileState s) {
  switch (s) {
    case FileState::Failed: return 12;
    case FileState::Complete: return 10;
    case FileState::InProgress: return 9;
    case FileState::Waiting: return 7;
  }
  return 7;
}

std::string TransferFormat::Percent(int64_t done, int64_t total) {
  if (total <= 0) return NoTotal;
  int64_t p = 0;
  if (done >= total) p = 100;
  else if (done > 0)
    p = done <= std::numeric_limits<int64_t>::max() / 100
            ? done * 100 / total
            : static_cast<int64_t>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
  return std::to_string(p) + "%";
}

namespace {
std::string Fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}
}  // namespace

std::string TransferFormat::FormatSize(int64_t bytes) {
  if (bytes < 0) return {};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double b = static_cast<double>(bytes);
  if (bytes < 1048576) return Fixed(b / 1024.0, 1) + " KB";
  // Tested before the MB case, which takes whatever is left: 1536 bytes give "1.5 KB", 1073741824
  // give "1.00 GB".
  if (bytes >= 1073741824) return Fixed(b / 1073741824.0, 2) + " GB";
  return Fixed(b / 1048576.0, 1) + " MB";
}

std::string TransferFormat::FormatRate(double bytesPerSecond) {
  int64_t whole = 0;
  // Casting NaN or a value outside the int64 range is undefined, so those are caught before the
  // cast. The upper constant rounds to 2^63 as a double, the first value that no longer fits.
  if (std::isnan(bytesPerSecond)) whole = 0;
  else if (bytesPerSecond >= 9223372036854775807.0) whole = std::numeric_limits<int64_t>::max();
  else if (bytesPerSecond <= -9223372036854775807.0) whole = std::numeric_limits<int64_t>::min();
  else whole = static_cast<int64_t>(bytesPerSecond);
  return FormatSize(whole) + "/s";
}

std::string TransferFormat::FormatDuration(double seconds) {
  // Written as a negation so that NaN also becomes 0. The cap on the next line keeps the cast in
  // range.
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 9.0e15) seconds = 9.0e15;
  int64_t s = static_cast<int64_t>(seconds);
  // 3725 seconds give 1, 2 and 5, shown as "1:02:05"; 125 seconds give "2:05".
  int64_t h = s / 3600, m = (s / 60) % 60, sec = s % 60;
  char buf[64];
  if (h >= 1) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                            static_cast<long long>(sec));
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(sec));
  return buf;
}

std::string TransferFormat::KindLabel(Kind kind) {
  switch (kind) {
    case Kind::Phone: return Lang::Tr("기기 연결");
    case Kind::Rdp: return Lang::Tr("원격 데스크톱 클립보드");
    case Kind::Drive: return Lang::Tr("세션에 놓은 파일");
    default: return "SSH";
  }
}

// Counts among the listed entries: the folders "a", "a", "" and "b" give 2.
int TransferFormat::FolderCount(const View& v) {
  std::set<std::string> folders;
  for (const auto& i : v.Items)
    if (!i.Folder.empty()) folders.insert(i.Folder);
  return static_cast<int>(folders.size());
}

std::string TransferFormat::FilesText(int32_t complete, int32_t count) {
  return std::to_string(complete) + OfSeparator + std::to_string(count);
}

std::string TransferFormat::StatusText(const View& v, int64_t nowMs) {
  const std::string files = FilesText(v.DoneFiles(), v.Files);
  // Waiting is tested before running, so a queued batch shows no sizes or speed.
  if (v.Waiting) return Lang::Tr("기다리는 중");
  if (v.IsRunning()) {
    std::string t = Lang::TrFormat("파일 {0}", files) + Separator + FormatSize(v.Done) + OfSeparator + FormatSize(v.Total);
    if (v.Rate > 1) t += Separator + FormatRate(v.Rate);
    if (auto left = v.Remaining()) t += Separator + Lang::TrFormat("{0} 남음", FormatDuration(left->count()));
    return t;
  }
  // nowMs must be on the same millisecond clock as Started. 65000 ms between them give 65.0
  // seconds, shown as "1:05".
  int64_t end = v.Finished.value_or(nowMs);
  double elapsed = static_cast<double>(end - v.Started) / 1000.0;
  if (v.Error && !v.Error->empty()) return Lang::Tr("실패") + Separator + *v.Error;
  if (v.Error) return Lang::TrFormat("취소됨 · 파일 {0}", files);
  return LangCount::Tr("파일 {0}개 · {1} · {2}", v.Files, FormatSize(v.Total), FormatDuration(elapsed));
}

}  // namespace Pylonar::UI
