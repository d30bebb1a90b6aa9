// The LAN rule: lets devices on private networks reach this PC directly. It lives in the
// program's own nftables table ("inet pylonar", chain "lan", an input hook with accept
// policy) as two rules, IPv4 and IPv6 private sources, that carry the rule name and the
// recorded main program in their comment.
//
// An accept in a table of its own cannot overrule a drop of another table: the rule marks
// what the program expects to be reachable and takes effect where the host's filter defers
// to it; it never opens anything the host's own firewall closes.
#pragma once

#include <memory>
#include <string>

namespace Pylonar::Service {

inline constexpr const char* LanRuleName = "Pylonar (LAN, Pylonar Service)";
inline constexpr const char* NftTable = "pylonar";
inline constexpr const char* LanChain = "lan";

// Result codes, logged with "firewall-lan".
enum LanRuleResult : int {
  LanOk = 0,
  LanChangeFailed = 1,   // the rule exists but could not be pointed at the app
  LanNoFirewall = 2,     // the packet filter or the program's table is unavailable
  LanAddFailed = 3,      // the rule could not be made
};

class Firewall {
 public:
  virtual ~Firewall() = default;
  // Makes sure the rule exists and names `appPath`; one of LanRuleResult.
  virtual int EnsureLanRule(const std::string& appPath) = 0;
  // Removes the rule; 0, or LanNoFirewall when the filter cannot be reached.
  virtual int RemoveLanRule() = 0;
};

// The comment a rule carries for `appPath` (the name, a space and the path; a path too long
// for the comment field is named by the first 16 hex digits of its SHA-256 instead).
std::string LanRuleComment(const std::string& appPath);

// The rule in the kernel's packet filter, in the calling thread's network namespace.
std::unique_ptr<Firewall> MakeNftFirewall();

}  // namespace Pylonar::Service
