#include "service/net_block_rules.h"

#include <arpa/inet.h>

#include "platform/nftables/nft.h"
#include "service/lan_rule.h"

namespace Pylonar::Service {
namespace {

using nlohmann::json;

constexpr const char* RuleComment = "Pylonar protection";

bool IsV6(const std::string& a) { return a.find(':') != std::string::npos; }
const char* SetOf(const std::string& a) { return IsV6(a) ? ProtectSet6 : ProtectSet4; }

json Set(const char* name, const char* type) {
  return {{"add",
           {{"set",
             {{"family", "inet"}, {"table", NftTable}, {"name", name}, {"type", type}, {"flags", json::array({"timeout"})}}}}}};
}

json DropFrom(const char* protocol, const char* set) {
  json match = {{"match",
                 {{"op", "=="},
                  {"left", {{"payload", {{"protocol", protocol}, {"field", "saddr"}}}}},
                  {"right", std::string("@") + set}}}};
  return {{"add",
           {{"rule",
             {{"family", "inet"},
              {"table", NftTable},
              {"chain", ProtectChain},
              {"comment", RuleComment},
              {"expr", json::array({match, {{"drop", nullptr}}})}}}}}};
}

json Element(const char* verb, const std::string& address, uint64_t seconds) {
  json elem = address;
  if (seconds > 0) elem = {{"elem", {{"val", address}, {"timeout", seconds}}}};
  return {{verb,
           {{"element", {{"family", "inet"}, {"table", NftTable}, {"name", SetOf(address)}, {"elem", json::array({elem})}}}}}};
}

class NftBlockRules final : public BlockRules {
 public:
  bool AddBlockRule(const std::string& address, uint64_t seconds) override {
    Sys::Nft nft;
    if (!nft.Usable() || !EnsureChain(nft)) return false;
    nft.Run(json::array({Element("delete", address, 0)}));  // one block per address
    return nft.Run(json::array({Element("add", address, seconds)})).ok;
  }

  void RemoveBlockRule(const std::string& address) override {
    Sys::Nft nft;
    if (nft.Usable()) nft.Run(json::array({Element("delete", address, 0)}));
  }

  void RemoveAllBlockRules() override {
    Sys::Nft nft;
    if (!nft.Usable()) return;
    for (const char* set : {ProtectSet4, ProtectSet6}) {
      nft.Run(json::array({{{"flush", {{"set", {{"family", "inet"}, {"table", NftTable}, {"name", set}}}}}}}));
    }
  }

 private:
  // The table, the sets and the chain with its two rules (added once).
  static bool EnsureChain(Sys::Nft& nft) {
    json base = json::array({
        {{"add", {{"table", {{"family", "inet"}, {"name", NftTable}}}}}},
        Set(ProtectSet4, "ipv4_addr"),
        Set(ProtectSet6, "ipv6_addr"),
        {{"add",
          {{"chain",
            {{"family", "inet"},
             {"table", NftTable},
             {"name", ProtectChain},
             {"type", "filter"},
             {"hook", "input"},
             {"prio", -10},
             {"policy", "accept"}}}}}},
    });
    if (!nft.Run(base).ok) return false;
    auto list = nft.Run(
        json::array({{{"list", {{"chain", {{"family", "inet"}, {"table", NftTable}, {"name", ProtectChain}}}}}}}));
    if (!list.ok) return false;
    int ours = 0;
    for (const auto& item : list.output) {
      if (item.is_object() && item.contains("rule") && item["rule"].value("comment", "") == RuleComment) ++ours;
    }
    if (ours == 2) return true;
    json flush = {{"flush", {{"chain", {{"family", "inet"}, {"table", NftTable}, {"name", ProtectChain}}}}}};
    return nft.Run(json::array({flush, DropFrom("ip", ProtectSet4), DropFrom("ip6", ProtectSet6)})).ok;
  }
};

}  // namespace

std::unique_ptr<BlockRules> MakeNftBlockRules() { return std::make_unique<NftBlockRules>(); }

}  // namespace Pylonar::Service
