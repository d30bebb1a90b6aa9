// Failed-login protection: an address whose logins fail 5 times within 600 s is shut out by
// a block rule for 1 day; its next block lasts 7 days, the one after that has no end.
// Addresses of the local network, addresses that logged in successfully in the last 30 days,
// the user's own addresses and the allow list are never blocked. Every attempt is also kept
// in a recent list (40 entries) and in 24 hourly counters.
//
// Everything lives in the Parameters store, because the session helper (another process)
// switches the protection, queues unblock and allow requests and reads the state back:
//   ProtectOn, ProtectTest       numbers (exactly 1 = on)
//   ProtectMine, ProtectAllow    addresses joined by ","
//   ProtectAsk                   "K:addr;U:addr..." pending requests
//   ProtectRecent                "secs|addr|user|word;..." the last 40 attempts
//   ProtectHours                 100 bytes as hex: 24 little-endian u32 counters, u32 base hour
//   Protect {addr: "level,until,count,last,users"}
//   ProtectGood {addr: secs}     last successful login
// The helper and the service change the store only through its locked read-modify-write,
// so a request queued while the service takes the queue is never lost.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/net_keep.h"

namespace Pylonar::Service {

struct SecureFeatures;

inline constexpr int BlockAfter = 5;
inline constexpr uint64_t FailWindowS = 600;
inline constexpr uint64_t KnownForS = 2592000;
inline constexpr uint64_t GoodRefreshS = 86400;
inline constexpr uint64_t LevelZeroKeptS = 86400;
inline constexpr uint64_t EndedKeptS = 2592000;
inline constexpr size_t RecentKept = 40;
inline constexpr size_t FailureQueueMax = 5000;
inline constexpr size_t AskMaxChars = 2000;
inline constexpr int64_t ProtectPassMs = 5000;
inline constexpr int64_t UpkeepPeriodMs = 30000;

// Block length of a level in seconds; 0 for level 3 (no end).
uint64_t BlockSeconds(int level);

struct ProtectRecord {
  int32_t level = 0;
  uint64_t until = 0;  // with level >= 1: 0 no end, 1 ended, else the end (Unix seconds)
  uint64_t count = 0;
  uint64_t last = 0;
  std::string users;  // up to three names joined by "|"
  bool operator==(const ProtectRecord&) const = default;
};

std::string FormatProtectRecord(const ProtectRecord& r);
std::optional<ProtectRecord> ParseProtectRecord(const std::string& text);

// Canonical text of an IPv4 or IPv6 address (an IPv4-mapped IPv6 address gives its IPv4
// text); empty when the text is no address.
std::string NormalizeAddress(const std::string& text);
// Loopback, private, link-local, shared, multicast and unspecified addresses; a text that is
// no address counts as local.
bool IsLocalAddress(const std::string& address);
// Pieces between separators, trimmed, without empty ones, each once, in byte order.
std::vector<std::string> SplitSet(const std::string& text, char separator);
// A user name as the records keep it: its first 40 UTF-16 units, with control characters,
// ",", ";", "|" and bytes that are not UTF-8 replaced by "_".
std::string CleanUserName(const std::string& user);

std::map<std::string, ProtectRecord> LoadProtectRecords();
uint32_t ProtectFailsLastDay();

struct FailedLogon {
  std::string address;
  std::string user;
};

// One line of the SSH server's log: a failed password or keyboard-interactive login, or an
// accepted login. The address is the one of the line's own " from ADDR port N" tail, found
// from the end, so text inside a user name never names the address.
struct SshLogin {
  bool accepted = false;
  std::string address;
  std::string user;  // "ssh:" + the name for a failure
};
std::optional<SshLogin> ParseSshLine(const std::string& line);

// The packet-filter side: one block per address.
class BlockRules {
 public:
  virtual ~BlockRules() = default;
  // Blocks `address` for `seconds` (0: without end), replacing a block it had.
  virtual bool AddBlockRule(const std::string& address, uint64_t seconds) = 0;
  virtual void RemoveBlockRule(const std::string& address) = 0;
  virtual void RemoveAllBlockRules() = 0;
};

// The protection's judgement, on the protection thread.
class Protection {
 public:
  Protection(BlockRules& rules, NetLog log);
  // Judges one failure (the hour counter, the recent list, the record, the block).
  void Decide(const FailedLogon& failure, bool testMode);
  // Ends blocks that are due, deletes stale records, carries out the K and U requests.
  void Upkeep();
  // Puts the blocks that are still in force back into the packet filter (its sets do not
  // outlive a reboot, the records do).
  void RestoreBlocks();
  // Protection turned off: every block and record goes.
  void SwitchedOff();
  // A successful login from `address`.
  static void MarkGoodAddress(const std::string& address);

 private:
  BlockRules& rules_;
  NetLog log_;
  std::map<std::string, std::deque<uint64_t>> times_;
};

// Session helper's requests (K, U, P, p).
void QueueProtectAsk(char letter, const std::string& text);
void SetProtectSwitch(bool on, const std::string& ownAddresses);
std::string ProtectStatusJson();
void AddProtectFeatures(SecureFeatures& features);

}  // namespace Pylonar::Service
