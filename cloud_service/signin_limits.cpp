#include "cloud_service/signin_limits.h"

#include <algorithm>
#include <functional>

namespace Pylonar::CloudService {

namespace {

constexpr int64_t WindowMs = 60000;
// Counts looked at for one that limits no one before a new key shares an overflow count.
constexpr int ScannedForRoom = 256;

int64_t SecondsUntil(int64_t atMs, int64_t now) { return std::max<int64_t>(1, (atMs - now + 999) / 1000); }

}  // namespace

SignInLimits::Ticket::~Ticket() {
  // A refusal's ticket took nothing (and goes while Take holds the lock).
  if (settled_ || steps_.empty()) return;
  // Never checked (the checks' queue was full, or the check failed to run): nothing spent.
  std::lock_guard lock(limits_.mu_);
  for (const Step& s : steps_) limits_.Undo(s, false);
}

void SignInLimits::Ticket::Right() {
  std::lock_guard lock(limits_.mu_);
  if (settled_) return;
  settled_ = true;
  for (const Step& s : steps_) limits_.Undo(s, true);
}

void SignInLimits::Ticket::Wrong() {
  std::lock_guard lock(limits_.mu_);
  settled_ = true;
}

void SignInLimits::Touch(const std::string& key, Count& c, int64_t at) {
  byLast_.erase({c.lastAt, key});
  c.lastAt = at;
  byLast_.emplace(at, key);
}

SignInLimits::Count& SignInLimits::At(const std::string& key, int64_t now, std::string* slot) {
  // What limits no one and was last failed long ago goes first, a few at each call.
  for (int i = 0; i < 2 && !byLast_.empty(); ++i) {
    const auto oldest = *byLast_.begin();
    auto it = counts_.find(oldest.second);
    if (now - oldest.first < KeptMs || (it != counts_.end() && it->second.nextAt > now)) break;
    byLast_.erase(byLast_.begin());
    if (it != counts_.end()) counts_.erase(it);
  }
  *slot = key;
  auto it = counts_.find(key);
  if (it != counts_.end()) return it->second;
  if (counts_.size() >= MaxEntries) {
    // Full: the oldest count that limits no one now makes room; a count that holds someone
    // back is never given up for a new key.
    bool room = false;
    int scanned = 0;
    for (auto o = byLast_.begin(); o != byLast_.end() && scanned < ScannedForRoom; ++o, ++scanned) {
      auto c = counts_.find(o->second);
      if (c == counts_.end() || c->second.nextAt <= now) {
        if (c != counts_.end()) counts_.erase(c);
        byLast_.erase(o);
        room = true;
        break;
      }
    }
    if (!room) {
      *slot = "~" + std::to_string(std::hash<std::string>{}(key) % OverflowEntries);
      it = counts_.find(*slot);
      if (it != counts_.end()) return it->second;
    }
  }
  Count& c = counts_[*slot];
  c.lastAt = now;
  byLast_.emplace(now, *slot);
  return c;
}

void SignInLimits::Undo(const Ticket::Step& s, bool right) {
  auto it = counts_.find(s.key);
  if (it == counts_.end()) return;
  Count& c = it->second;
  switch (s.kind) {
    case Ticket::Step::Kind::Guess:
      if (right) {
        byLast_.erase({c.lastAt, s.key});
        counts_.erase(it);
      } else if (c.failures == s.afterFailures && c.nextAt == s.afterNextAt) {
        c.failures = s.failures;
        c.waitMs = s.waitMs;
        c.nextAt = s.nextAt;
      } else {
        c.failures = std::max<int64_t>(0, c.failures - 1);
      }
      break;
    case Ticket::Step::Kind::Budget: c.nextAt -= s.interval; break;
    case Ticket::Step::Kind::Window:
      if (c.nextAt == s.windowStart + WindowMs) c.failures = std::max<int64_t>(0, c.failures - 1);
      break;
  }
}

std::variant<SignInLimits::Refusal, std::shared_ptr<SignInLimits::Ticket>> SignInLimits::Take(
    const std::string& email, const std::string& remote, const std::string& client, int64_t perMinute, int64_t now) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Ticket> ticket(new Ticket(*this));
  // The client's own turn: counted, and the next one's time set, unless one may not run now.
  auto guess = [&](const std::string& key) -> std::optional<Refusal> {
    std::string slot;
    Count& c = At(key, now, &slot);
    if (c.nextAt > now) return Refusal{SecondsUntil(c.nextAt, now), false};
    return std::nullopt;
  };
  auto countGuess = [&](const std::string& key) {
    std::string slot;
    Count& c = At(key, now, &slot);
    Ticket::Step s{slot, Ticket::Step::Kind::Guess};
    s.failures = c.failures;
    s.waitMs = c.waitMs;
    s.nextAt = c.nextAt;
    ++c.failures;
    if (c.failures < FreeGuesses) {
      c.waitMs = 0;
    } else {
      c.waitMs = c.waitMs == 0 ? FirstGuessWaitMs : std::min(MaxGuessWaitMs, c.waitMs * 2);
      c.nextAt = now + c.waitMs;
    }
    s.afterFailures = c.failures;
    s.afterNextAt = c.nextAt;
    Touch(slot, c, now);
    ticket->steps_.push_back(std::move(s));
  };
  if (!client.empty()) {
    // A client the account knows: its own failures alone hold it.
    const std::string key = "k\n" + client;
    if (auto refused = guess(key)) return *refused;
    countGuess(key);
    return ticket;
  }
  // The source address's failures of the minute, of any e-mail address.
  std::string windowSlot;
  const std::string windowKey = "a\n" + remote;
  {
    Count& w = At(windowKey, now, &windowSlot);
    if (w.nextAt <= now) {
      w.failures = 0;
      w.nextAt = now + WindowMs;
    }
    if (w.failures >= perMinute) return Refusal{SecondsUntil(w.nextAt, now), false};
  }
  // The address's own turn for this e-mail address first: a check it may not run yet spends
  // nothing of the budgets.
  const std::string guessKey = "g\n" + email + "\n" + remote;
  if (auto refused = guess(guessKey)) return *refused;
  std::string slot;
  const bool fresh = At(guessKey, now, &slot).failures < NewAddressTries;
  const int64_t burst = fresh ? NewAddressBurst : TriedBurst,
                interval = 3600000 / (fresh ? NewAddressPerHour : TriedPerHour);
  const std::string budgetKey = (fresh ? "n\n" : "t\n") + email;
  std::string budgetSlot;
  Count& b = At(budgetKey, now, &budgetSlot);
  // nextAt is when the budget is whole again: a check may run while that is at most burst - 1
  // intervals ahead.
  if (b.nextAt > now + (burst - 1) * interval)
    return Refusal{SecondsUntil(b.nextAt - (burst - 1) * interval, now), true};
  b.nextAt = std::max(b.nextAt, now) + interval;
  Touch(budgetSlot, b, now);
  Ticket::Step spent{budgetSlot, Ticket::Step::Kind::Budget};
  spent.interval = interval;
  ticket->steps_.push_back(spent);
  Count& w = At(windowKey, now, &windowSlot);
  ++w.failures;
  Touch(windowSlot, w, now);
  Ticket::Step counted{windowSlot, Ticket::Step::Kind::Window};
  counted.windowStart = w.nextAt - WindowMs;
  ticket->steps_.push_back(counted);
  countGuess(guessKey);
  return ticket;
}

size_t SignInLimits::Entries() {
  std::lock_guard lock(mu_);
  return counts_.size();
}

}  // namespace Pylonar::CloudService
