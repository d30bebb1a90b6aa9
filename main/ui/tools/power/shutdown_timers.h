// Timed shutdowns of saved computers: the timer dialog in which the person picks a delay or a
// clock time, the pending time kept in the host's record (Unix ms in its option bag, so it is
// saved and synced with the host), and the texts host cards and the power dialog show.
// UI thread only; the vault serialises host changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <QDateTime>
#include <QTime>

class QWidget;

namespace Pylonar::Hosts {
class Host;
class Vault;
}  // namespace Pylonar::Hosts

namespace Pylonar::UI {

class Modal;

class ShutdownTimers {
 public:
  static constexpr int MinMinutes = 1;
  static constexpr int MaxMinutes = 10080;  // seven days
  static constexpr int DialogWidth = 380;

  struct Choice {
    int minutes = 0;
    std::optional<QDateTime> at;  // set when the person picked a clock time
  };

  static std::optional<Choice> Ask(QWidget* owner);
  // The dialog before it is shown; `result` receives the choice when confirmed.
  static Modal* MakeAsk(QWidget* owner, std::optional<Choice>* result);

  // The delay typed: a whole number (sign and blanks allowed), times 60 in hours; none when it
  // is no number or does not fit.
  static std::optional<int64_t> ParseDelay(const QString& text, bool hours);
  static bool ValidDelay(std::optional<int64_t> minutes);

  // The host's scheduled shutdown (looked up again in the vault) while it lies in the future.
  static std::optional<QDateTime> PendingAt(const Hosts::Host& host, Hosts::Vault* vault, int64_t nowUnixMs);
  // The card's line: none without a future time or while the host is known to be off.
  static std::optional<std::string> Pending(const Hosts::Host& host, Hosts::Vault* vault, int64_t nowUnixMs,
                                            std::optional<bool> reachable);
  // Stores the time (none clears it) in a copy of the saved host; nothing when the host is not
  // in the vault or the value is unchanged.
  static void SetPending(Hosts::Vault* vault, const std::string& hostId, const std::optional<QDateTime>& at);

  // Time only when the date is today, else with the date.
  static std::string FormatTime(const QDateTime& at, const QDateTime& now);
  // "N minutes", or "N hours" for whole hours.
  static std::string DelayLabel(int minutes);
  // The same inside a sentence.
  static std::string DelayPhrase(int minutes);
  // The next occurrence of the time of day (seconds ignored) and the minutes until it, rounded
  // up, at least 1. The next day is the next calendar day, so a daylight-saving change between
  // keeps the clock time.
  static std::pair<int, QDateTime> UntilTime(const QTime& time, const QDateTime& now);
};

}  // namespace Pylonar::UI
