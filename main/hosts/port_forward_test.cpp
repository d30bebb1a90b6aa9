// Port-forward rules and their store.
#include "main/hosts/port_forward.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main/hosts/vault.h"
#include "testsupport/test_env.h"

namespace Pylonar::Hosts {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

PortForward Rule(const std::string& id, const std::string& host = "h1") {
  PortForward r;
  r.Id = id;
  r.HostId = host;
  r.LocalPort = 8080;
  r.RemoteHost = "db";
  r.RemotePort = 5432;
  return r;
}

std::vector<std::string> Ids(const std::vector<PortForward>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules) out.push_back(r.Id);
  return out;
}

size_t DamagedCopies(const std::string& name) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(Vault::DataFolder()))
    n += e.path().filename().string().rfind(name + ForwardStore::DamagedMarker, 0) == 0;
  return n;
}

TEST(PortForward, JsonFormAndReading) {
  PortForward r = Rule("r1");
  r.Label = "db";
  r.Kind = ForwardType::REMOTE;
  Json j = r.ToJson();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(j["kind"], "REMOTE");
  PortForward back = PortForward::FromJson(j);
  EXPECT_EQ(back.ToJson(), j);

  PortForward odd = PortForward::FromJson(Json::parse(
      R"({"id":"x","kind":"remote","bindHost":"","localPort":1e12,"remotePort":"22"})"));
  EXPECT_EQ(odd.Kind, ForwardType::LOCAL);
  EXPECT_EQ(odd.BindHost, PortForward::DefaultBindHost);
  EXPECT_EQ(odd.LocalPort, 2147483647);
  EXPECT_EQ(odd.RemotePort, 0);
  EXPECT_EQ(PortForward::FromJson(Json::parse(R"({"id":"x","kind":"2","localPort":-3.9})")).Kind, ForwardType::DYNAMIC);
  EXPECT_EQ(PortForward::FromJson(Json::parse(R"({"id":"x","localPort":-3.9})")).LocalPort, -3);
  EXPECT_THROW(PortForward::FromJson(Json::parse(R"({"id":""})")), std::invalid_argument);
  EXPECT_THROW(PortForward::FromJson(Json::parse(R"({"label":"no id"})")), std::invalid_argument);
}

TEST(PortForward, SummaryLabelsAndCompleteness) {
  PortForward r = Rule("r");
  r.BindHost = "::1";
  EXPECT_EQ(r.Summary(), "[::1]:8080 \u2192 db:5432");
  EXPECT_FALSE(r.IsIncomplete());
  r.RemotePort = 70000;
  EXPECT_TRUE(r.IsIncomplete());
  r.RemotePort = 22;
  r.RemoteHost = "  ";
  EXPECT_TRUE(r.IsIncomplete());
  r.Kind = ForwardType::DYNAMIC;
  EXPECT_FALSE(r.IsIncomplete());
  EXPECT_EQ(r.Summary(), "SOCKS [::1]:8080");
  EXPECT_EQ(r.KindLabel(), "Dynamic");
  r.Kind = static_cast<ForwardType>(7);
  EXPECT_EQ(r.KindLabel(), "Local");
}

TEST(ForwardStore, PutRemoveAndReload) {
  int changed = 0;
  {
    ForwardStore store;
    store.SetChanged([&] { ++changed; });
    store.Put(Rule("a"));
    store.Put(Rule("b", "h2"));
    PortForward a2 = Rule("a");
    a2.Label = "changed";
    store.Put(a2);
    EXPECT_EQ(Ids(store.All()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.All()[0].Label, "changed");
    EXPECT_EQ(Ids(store.ForHost("h2")), std::vector<std::string>{"b"});
    store.Remove("unknown");  // still a change
    EXPECT_EQ(changed, 4);
    store.Remove("a");
    EXPECT_EQ(Ids(store.All()), std::vector<std::string>{"b"});
  }
  ForwardStore again;
  EXPECT_EQ(Ids(again.All()), std::vector<std::string>{"b"});
}

TEST(ForwardStore, OffListWrittenAtomicallyOnlyOnRealChanges) {
  int changed = 0;
  {
    ForwardStore store;
    store.SetChanged([&] { ++changed; });
    store.SetEnabled("a", false);
    store.SetEnabled("a", false);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(store.IsEnabled("a"));
    EXPECT_TRUE(store.IsEnabled("b"));
    // A stale temporary file of a crashed write does not disturb the next one.
    Tests::WriteFile(store.OffPath().string() + Vault::TempSuffix, "half");
    store.SetEnabled("b", false);
    store.SetEnabled("a", true);
    EXPECT_EQ(changed, 3);
    EXPECT_FALSE(fs::exists(store.OffPath().string() + Vault::TempSuffix));
    EXPECT_EQ(fs::status(store.OffPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  ForwardStore again;
  EXPECT_TRUE(again.IsEnabled("a"));
  EXPECT_FALSE(again.IsEnabled("b"));
}

TEST(ForwardStore, DamagedFilesLoadEmptyAndAreKeptBeforeTheNextWrite) {
  fs::create_directories(Vault::DataFolder());
  std::string rules = R"([{"id":"a","label":"kept"},{"label":"no id"}])";
  std::string off = R"(["a", null])";
  Tests::WriteFile(Vault::DataFolder() / ForwardStore::RulesFileName, rules);
  Tests::WriteFile(Vault::DataFolder() / ForwardStore::OffFileName, off);
  ForwardStore store;
  EXPECT_TRUE(store.All().empty());
  EXPECT_TRUE(store.IsEnabled("a"));
  store.Put(Rule("new"));
  store.SetEnabled("x", false);
  EXPECT_EQ(DamagedCopies(ForwardStore::RulesFileName), 1u);
  EXPECT_EQ(DamagedCopies(ForwardStore::OffFileName), 1u);
  store.Put(Rule("newer"));
  EXPECT_EQ(DamagedCopies(ForwardStore::RulesFileName), 1u);
  for (const auto& e : fs::directory_iterator(Vault::DataFolder())) {
    std::string name = e.path().filename().string();
    if (name.rfind(std::string(ForwardStore::RulesFileName) + ForwardStore::DamagedMarker, 0) == 0) {
      EXPECT_EQ(Tests::ReadFile(e.path()), rules);
    }
    if (name.rfind(std::string(ForwardStore::OffFileName) + ForwardStore::DamagedMarker, 0) == 0) {
      EXPECT_EQ(Tests::ReadFile(e.path()), off);
    }
  }
}

}  // namespace
}  // namespace Pylonar::Hosts
