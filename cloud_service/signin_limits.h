// The sign-in's counts of wrong passwords, kept in this instance's memory: a refused sign-in
// reads and writes nothing of the database, so that a flood of them costs the other accounts
// nothing. Only a password check that ran and failed spends anything; a right one gives back
// what it took, and one that never ran (the checks' queue full) is as if never asked.
//
// A client that proves it signed in to the account before (a device proof, device_proof.h) is
// held by its own failures alone. Every other client is held per e-mail address and source
// address (a few free checks, then each next one waits twice as long), per source address (a
// window of a minute) and, from every source together, by two budgets per e-mail address:
// the first checks of each source address draw on one, its later checks on the other. Once
// a budget is spent the refusal says so, and the person signs in by a way that checks no
// password (the QR sign-in from a signed-in device) or from a device the account knows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace Pylonar::CloudService {

class SignInLimits {
 public:
  // Per client (known, or unknown per e-mail and source address): after FreeGuesses failures
  // each next check waits twice as long as the one before, from the first wait up to the
  // longest.
  static constexpr int64_t FreeGuesses = 5, FirstGuessWaitMs = 1000, MaxGuessWaitMs = 15 * 60 * 1000;
  // Per e-mail address, for clients the account does not know: the first NewAddressTries
  // checks of each source address draw on one budget (NewAddressBurst at once, then
  // NewAddressPerHour), its later checks on the other (TriedBurst, TriedPerHour).
  static constexpr int64_t NewAddressTries = 2, NewAddressBurst = 20, NewAddressPerHour = 20, TriedBurst = 10,
                           TriedPerHour = 20;
  // What a stranger with any number of addresses has checked of one e-mail address at most.
  static constexpr int64_t MaxChecksPerHour = NewAddressBurst + NewAddressPerHour + TriedBurst + TriedPerHour;
  static constexpr int64_t MaxChecksPerDay = NewAddressBurst + TriedBurst + 24 * (NewAddressPerHour + TriedPerHour);
  // The counts held at most; a count that limits no one now makes room for a new key, else
  // new keys share one of OverflowEntries counts (by a hash of the key).
  static constexpr size_t MaxEntries = 100000, OverflowEntries = 64;
  // A count that limits no one is forgotten this long after its last failure.
  static constexpr int64_t KeptMs = 24LL * 3600 * 1000;

  // Why a sign-in may not be checked now, and for how many seconds.
  struct Refusal {
    int64_t waitS = 1;
    // The budget of the clients the account does not know is spent: the ways in that check
    // no password are what is left now.
    bool unknownClients = false;
  };

  // A check taken: Wrong keeps what it spent, Right gives back what it took from the budgets
  // and clears the client's failures; dropped unsettled, as if it was never taken.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    void Right();
    void Wrong();

   private:
    friend class SignInLimits;
    struct Step {
      std::string key;
      enum class Kind { Guess, Budget, Window } kind;
      int64_t interval = 0;                          // a budget's refill interval
      int64_t windowStart = 0;                       // a window's start
      int64_t failures = 0, waitMs = 0, nextAt = 0;  // a guess count before and after
      int64_t afterFailures = 0, afterNextAt = 0;
    };
    Ticket(SignInLimits& limits) : limits_(limits) {}
    SignInLimits& limits_;
    std::vector<Step> steps_;
    bool settled_ = false;
  };

  // Before a password check for `email` from `remote` (an address, an IPv6 client's /64):
  // `client` names a client the account knows (empty: unknown); `perMinute` is the checks a
  // source address may fail in a minute.
  std::variant<Refusal, std::shared_ptr<Ticket>> Take(const std::string& email, const std::string& remote,
                                                      const std::string& client, int64_t perMinute, int64_t now);
  // The counts held now.
  size_t Entries();

 private:
  struct Count {
    int64_t failures = 0, waitMs = 0, nextAt = 0, lastAt = 0;
  };
  Count& At(const std::string& key, int64_t now, std::string* slot);
  void Touch(const std::string& key, Count& c, int64_t at);
  void Undo(const Ticket::Step& step, bool right);
  std::mutex mu_;
  std::map<std::string, Count> counts_;
  std::set<std::pair<int64_t, std::string>> byLast_;  // (lastAt, key)
};

}  // namespace Pylonar::CloudService
