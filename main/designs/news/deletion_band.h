// The band that warns of a pending deletion of the cloud account's data (or of the whole
// account): a title by the kind of deletion, the days left and the date, and a button that
// withdraws the deletion. Shown on the home page and in the sync dialog while a deletion is
// pending. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "main/cloud/services/account_deletion.h"

class QWidget;

namespace Pylonar::Designs {

class DeletionBand {
 public:
  static constexpr int64_t DayMs = 86'400'000;
  static constexpr int NoticeMs = 4500;
  static constexpr const char* SuccessGlyph = "\u2714";
  static constexpr const char* FailureGlyph = "\u26A0";

  struct Services {
    // Withdraws the deletion; done (on any thread) with null on success, else an error text.
    std::function<void(std::function<void(std::optional<std::string>)> done)> cancel;
    // A notice of the main window: text, glyph and how long it shows.
    std::function<void(const QString& text, const QString& glyph, int ms)> notify;
  };

  // The band with `bottomMargin` free below its card (the outer widget's contents margins).
  static QWidget* Build(const Cloud::AccountDeletion& deletion, double bottomMargin, Services services);
  // Whole days left at `nowMs`: the time left rounded up to days, 0 once the deletion time has
  // passed, and never more than the period's length rounded to whole days (at least 1).
  static int DaysLeft(const Cloud::AccountDeletion& deletion, int64_t nowMs);
  // The detail line: the days left (or that it is the last day), then the date of the deletion.
  static QString Detail(const Cloud::AccountDeletion& deletion, int64_t nowMs);
  static QString Title(const Cloud::AccountDeletion& deletion);
};

}  // namespace Pylonar::Designs
