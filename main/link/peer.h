// One known device of the person's account, and the choice of the PC through which a saved
// host is reached when away from home.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Hosts {
class Host;
}

namespace Pylonar::Link {

// An immutable record compared by value (lists included); change it by copying.
struct Peer {
  std::string Id;
  std::string Name;
  std::string Kind;
  std::vector<std::string> Addresses;  // in order of preference
  int32_t Port = 0;
  std::string LinkKey;                  // handed to PylonarLink::Connect
  int64_t LastSeen = 0;                 // Unix ms
  bool FlagA = false;
  bool FlagB = false;
  std::string TextA;                    // direct address as host:port, or empty
  int32_t NumberA = 0;                  // capability level
  std::string TextB;
  bool Online = false;
  std::vector<std::string> ListB;
  std::string TextC;
  bool LiveFlagA = false;
  std::optional<bool> LiveFlagB;
  bool LiveFlagC = false;

  static constexpr int64_t RecentMs = 1'500'000;  // 25 minutes

  // Online, or seen less than 25 minutes before `nowUnixMs`.
  bool IsRecent(int64_t nowUnixMs) const { return Online || nowUnixMs - LastSeen < RecentMs; }
  // Every member, for logs.
  std::string ToString() const;

  bool operator==(const Peer&) const = default;
};

class AwayPc {
 public:
  struct Pick {
    std::optional<::Pylonar::Link::Peer> Peer;
    bool Automatic = false;
    std::string Note;  // for the log; may be empty
  };

  // The three options of a saved host that the choice reads.
  struct Options {
    std::string Preferred;       // the preferred PC's id
    bool KeepToPreferred = false;  // counts only while Preferred is not empty
    std::string Alternate;       // an alternate PC's id
  };

  // The option-bag key of the alternate PC (the other two are the host's own via-PC keys).
  static constexpr const char* AlternatePcKey = "viaPcAlternate";

  static Options OptionsOf(const Hosts::Host& host);
  static Pick Choose(const Hosts::Host& host, const std::vector<Peer>& pcs,
                     const std::function<std::optional<Peer>()>& fallback);
  static Pick Choose(const Options& host, const std::vector<Peer>& pcs,
                     const std::function<std::optional<Peer>()>& fallback);
};

// Raises a target bit rate by half (at most to 80 000 kbit/s) when `mode` is set and the
// three other flags are clear.
int32_t BoostedBitrate(int32_t bitrate, bool mode, bool x, bool y, bool z);

}  // namespace Pylonar::Link
