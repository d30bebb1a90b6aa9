#include "service/lan_rule.h"

#include <openssl/evp.h>

#include <vector>

#include "platform/nftables/nft.h"
#include "platform/text.h"

namespace Pylonar::Service {

using nlohmann::json;

namespace {

// nftables keeps at most 127 bytes of a rule comment.
constexpr size_t CommentMax = 127;

std::string ShortDigest(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr);
  return Sys::Hex(md, std::min(len, 8u));
}

json Prefix(const char* addr, int len) { return {{"prefix", {{"addr", addr}, {"len", len}}}}; }

json Rule(const std::string& comment, const char* protocol, json sources) {
  json match = {{"match",
                 {{"op", "=="},
                  {"left", {{"payload", {{"protocol", protocol}, {"field", "saddr"}}}}},
                  {"right", {{"set", std::move(sources)}}}}}};
  return {{"add",
           {{"rule",
             {{"family", "inet"},
              {"table", NftTable},
              {"chain", LanChain},
              {"comment", comment},
              {"expr", json::array({match, {{"accept", nullptr}}})}}}}}};
}

json TableAndChain() {
  return json::array({
      {{"add", {{"table", {{"family", "inet"}, {"name", NftTable}}}}}},
      {{"add",
        {{"chain",
          {{"family", "inet"},
           {"table", NftTable},
           {"name", LanChain},
           {"type", "filter"},
           {"hook", "input"},
           {"prio", 0},
           {"policy", "accept"}}}}}},
  });
}

class NftFirewall final : public Firewall {
 public:
  int EnsureLanRule(const std::string& appPath) override {
    Sys::Nft nft;
    if (!nft.Usable() || !nft.Run(TableAndChain()).ok) return LanNoFirewall;
    std::vector<std::pair<int64_t, std::string>> found;
    if (!ListRules(nft, found)) return LanNoFirewall;

    std::string want = LanRuleComment(appPath);
    bool current = found.size() == 2;
    for (const auto& [handle, comment] : found) current = current && comment == want;
    if (current) return LanOk;

    // Replace whatever carries the rule's name with the pair for this app, in one batch.
    json batch = json::array();
    for (const auto& [handle, comment] : found) batch.push_back(DeleteRule(handle));
    batch.push_back(Rule(want, "ip",
                         json::array({Prefix("10.0.0.0", 8), Prefix("172.16.0.0", 12), Prefix("192.168.0.0", 16),
                                      Prefix("169.254.0.0", 16)})));
    batch.push_back(Rule(want, "ip6", json::array({Prefix("fc00::", 7), Prefix("fe80::", 10)})));
    if (nft.Run(batch).ok) return LanOk;
    return found.empty() ? LanAddFailed : LanChangeFailed;
  }

  int RemoveLanRule() override {
    Sys::Nft nft;
    if (!nft.Usable()) return LanNoFirewall;
    std::vector<std::pair<int64_t, std::string>> found;
    if (!ListRules(nft, found)) {
      // No table or chain of ours: there is no rule to remove.
      json probe = json::array({{{"list", {{"tables", {{"family", "inet"}}}}}}});
      return nft.Run(probe).ok ? LanOk : LanNoFirewall;
    }
    if (found.empty()) return LanOk;
    json batch = json::array();
    for (const auto& [handle, comment] : found) batch.push_back(DeleteRule(handle));
    return nft.Run(batch).ok ? LanOk : LanNoFirewall;
  }

 private:
  static json DeleteRule(int64_t handle) {
    return {{"delete",
             {{"rule", {{"family", "inet"}, {"table", NftTable}, {"chain", LanChain}, {"handle", handle}}}}}};
  }

  // The rules of our chain whose comment starts with the rule name.
  static bool ListRules(Sys::Nft& nft, std::vector<std::pair<int64_t, std::string>>& found) {
    Sys::NftResult list = nft.Run(
        json::array({{{"list", {{"chain", {{"family", "inet"}, {"table", NftTable}, {"name", LanChain}}}}}}}));
    if (!list.ok) return false;
    const std::string name = LanRuleName;
    for (const auto& item : list.output) {
      if (!item.is_object() || !item.contains("rule")) continue;
      const json& rule = item["rule"];
      std::string comment = rule.value("comment", "");
      if (comment.compare(0, name.size(), name) != 0) continue;
      found.emplace_back(rule.value("handle", int64_t{0}), comment);
    }
    return true;
  }
};

}  // namespace

std::string LanRuleComment(const std::string& appPath) {
  std::string comment = std::string(LanRuleName) + " " + appPath;
  if (comment.size() <= CommentMax) return comment;
  return std::string(LanRuleName) + " sha256:" + ShortDigest(appPath);
}

std::unique_ptr<Firewall> MakeNftFirewall() { return std::make_unique<NftFirewall>(); }

}  // namespace Pylonar::Service
