// The texts of the transfers panel and its cards: percentages, sizes, speeds and durations,
// the kind labels, a batch's status line and the states of a batch and of one of its files.
// Plain functions over queue snapshots; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "main/activity/transfers.h"

namespace Pylonar::UI {

class TransferFormat {
 public:
  using View = Activity::Transfers::View;
  using ItemView = Activity::Transfers::ItemView;

  static constexpr const char* Separator = " · ";
  static constexpr const char* OfSeparator = " / ";
  static constexpr const char* NoTotal = "—";

  // Tones are the kit's palette places (Ui::Tones()).
  enum class BatchState { Failed, Cancelled, Running, Done };
  enum class FileState { Failed, Complete, InProgress, Waiting };
  static BatchState StateOf(const View& v);
  static int ToneOf(BatchState s);
  static FileState StateOf(const ItemView& item, bool batchRunning);
  static int ToneOf(FileState s);

  // NoTotal when total <= 0, else done x 100 / total (whole numbers, 0..100) and "%".
  static std::string Percent(int64_t done, int64_t total);
  // 1024-based: B below 1 KB, KB and MB with one decimal, GB with two; empty below 0.
  static std::string FormatSize(int64_t bytes);
  static std::string FormatRate(double bytesPerSecond);
  // h:mm:ss from one hour on, else m:ss (negative spans count as 0).
  static std::string FormatDuration(double seconds);
  static std::string KindLabel(Activity::Transfers::Kind kind);
  // Distinct non-empty folders among the entries.
  static int FolderCount(const View& v);
  // The status line; `nowMs` ends the elapsed time of a batch without a finish time.
  static std::string StatusText(const View& v, int64_t nowMs);
  // "complete / count" of a batch's files.
  static std::string FilesText(int32_t complete, int32_t count);
};

}  // namespace Pylonar::UI
