// The program's side of the service's failed-login protection: the status document read from
// the session helper ("p"), the switch, unblock and allow requests ("P", "U", "K"), and the
// watch that tells the person about every new block (a toast and a notice) and reports new
// blocks to the account so its other devices hear of them (docs/service-link.md).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::ServiceLink {

class RdpProtect {
 public:
  static constexpr uint32_t MaxStatusBytes = 1'048'576;
  static constexpr int64_t FirstPassMs = 40'000;
  static constexpr int64_t PassMs = 60'000;
  static constexpr int64_t ReportSpacingS = 600;
  static constexpr int64_t ReplyMs = 5'000;
  static constexpr char StatusRequest = 'p';
  static constexpr char Success = 'k';
  static constexpr const char* NoticeKind = "protect";
  static constexpr const char* NoticeKeyPrefix = "protect:";
  static constexpr const char* NoticeKeySeparator = "#";

  struct Block {
    std::string Ip;
    int32_t Level = 0;
    int64_t Until = 0;  // Unix s; 0 = no end, 1 = ended
    int64_t Count = 0;
    int64_t Last = 0;  // Unix s
    std::string Users;  // names joined by "|"
    bool Active(int64_t nowS) const { return Level > 0 && (Until == 0 || nowS < Until); }
    bool operator==(const Block&) const = default;
  };
  struct Fail {
    int64_t At = 0;
    std::string Ip, User, Word;
    bool operator==(const Fail&) const = default;
  };
  struct Status {
    bool On = false;
    int64_t Fails24 = 0;
    std::vector<Block> Blocks;      // newest Last first
    std::vector<std::string> Allow;
    std::vector<Fail> Recent;       // newest first
  };

  // The status document as the helper writes it; none for text that is no JSON object.
  static std::optional<Status> ParseStatus(const std::string& text);
  // Reads the status from the helper (blocking); none when the service is missing, the
  // socket is unreachable, the document is over MaxStatusBytes, short, or no JSON object.
  static std::optional<Status> ReadStatus();
  // Sends "K" (allow and unblock an address), "U" (unblock) or "P" (switch: `flag` = on,
  // `text` = the own-address list); true when the helper answered success.
  static bool Send(char letter, bool flag, const std::string& text);

  // Texts.
  static std::string CountryName(const std::string& code);
  static std::string WithCountry(const std::string& address, const std::string& country);
  static std::string DurationText(const Block& block);
  static std::string Describe(const Block& block, const std::string& country);
  // User names as they may be shown: control characters and bytes that are no UTF-8 dropped,
  // the separator shown as a comma.
  static std::string ShownUsers(const std::string& users);

  // What the watch uses; the program fills them (tests fill recording ones).
  struct Neighbours {
    std::function<bool()> installed;
    std::function<std::optional<Status>()> readStatus;
    std::function<bool(const std::string& key)> hasNotice;
    std::function<void(const std::string& key, const std::string& title, const std::string& text,
                       const std::vector<std::pair<std::string, std::string>>& rows)>
        postNotice;
    std::function<void(const std::string& text)> notify;
    // The account's country of an address (empty: none).
    std::function<std::string(const std::string& address)> country;
    // The account's report: (count, address, duration, country, last failure in Unix s,
    // failures, users) with the one-block fields empty or 0 for several; true when the service
    // took it.
    std::function<bool(int32_t count, const std::string& address, const std::string& duration,
                       const std::string& country, int64_t lastS, int64_t failures, const std::string& users)>
        tellBlocked;
    std::function<int64_t()> nowS;  // Unix s; unset: the process clock
  };

  // One watch: its passes, the pending blocks and the time of the last report.
  class Watch {
   public:
    explicit Watch(Neighbours neighbours) : neighbours_(std::move(neighbours)) {}
    void Pass();
    const std::vector<Block>& Pending() const { return pending_; }

   private:
    std::string CountryOf(const std::string& address);
    int64_t Now() const;
    Neighbours neighbours_;
    std::vector<Block> pending_;
    int64_t lastReport_ = 0;
    bool reported_ = false;
    std::map<std::string, std::string> countries_;
  };

  // Runs a watch on its own thread: the first pass FirstPassMs after the call, then every
  // PassMs (timers of the process clock). The returned handle stops it when dropped.
  class Running;
  static std::shared_ptr<Running> Start(Neighbours neighbours);
};

}  // namespace Pylonar::ServiceLink
