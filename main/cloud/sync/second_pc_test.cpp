// Two PCs of one account: this test process is the first, and a second run of this test
// program with a data folder of its own (kept between its runs) is the second. Each run of
// the second PC reads a script of commands on its standard input and prints what it holds.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_service_test_support.h"
#include "main/codes/otp.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_store.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
constexpr const char* PeerVariable = "PYLONAR_SYNC_PEER";
constexpr const char* PeerHomeVariable = "PYLONAR_SYNC_PEER_HOME";
const std::string Key(32, '\x07');

// One PC: its stores, its account (acct-1 on `device`) and its sync.
struct Pc {
  explicit Pc(const std::string& device) : vault(), account(&vault, &forwards) {
    Tests::WriteSignIn(
        account, {.device = device, .secret = "secret-" + device, .email = "a@example.org", .refreshToken = "refresh"});
    account.Record().StoreKey(Key);
    sync = std::make_unique<DocSync>(account, vault, &forwards, &Macros::MacroStore::Instance());
    otp = std::make_unique<Codes::OtpStore>(vault);
    sync->SetOtpStore(otp.get());
    sync->Merge().Asked.connect([this](const DocSync::MergeQuestion&) { sync->Merge().Answer(true); });
  }
  ~Pc() { sync.reset(); }

  void Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    if (cmd == "host") {
      Host h;
      h.Id = a;
      h.Name = b;
      h.Address = b + ".example.org";
      vault.Put(h);
    } else if (cmd == "rule") {
      Hosts::PortForward r;
      r.Id = a;
      r.HostId = b;
      r.LocalPort = 2222;
      forwards.Put(r);
    } else if (cmd == "macro") {
      Macros::Macro m;
      m.Id = b;
      m.Name = c;
      Macros::MacroStore::Instance().Add(a, m);
    } else if (cmd == "code") {
      Codes::OtpEntry e;
      e.Id = a;
      e.Issuer = b;
      e.Secret = "JBSWY3DPEHPK3PXP";
      otp->Put(e);
    } else if (cmd == "bundle") {
      Json list = Json::parse(Base::Prefs::GetString(DocSync::BundlesSetting, "[]"));
      list.push_back(Json{{"name", a}, {"hosts", Json::array({b})}});
      Base::Prefs::SetString(DocSync::BundlesSetting, list.dump());
    } else if (cmd == "remove") {
      vault.Remove(a);
    } else if (cmd == "sync") {
      sync->Sync();
      sync->Sync();  // after the merge answer
    }
  }
  Json Dump() {
    Json out{{"hosts", Json::object()}, {"rules", Json::array()}, {"macros", Json::array()}, {"codes", Json::array()}};
    for (const auto& h : vault.Hosts()) out["hosts"][h.Id] = h.Name;
    for (const auto& r : forwards.All()) out["rules"].push_back(r.Id + "@" + r.HostId);
    for (const auto& [host, list] : Macros::MacroStore::Instance().Snapshot())
      for (const auto& m : list) out["macros"].push_back(host + "/" + m.Id + "/" + m.Name);
    for (const auto& e : otp->All()) out["codes"].push_back(e.Issuer);
    out["bundles"] = Json::parse(Base::Prefs::GetString(DocSync::BundlesSetting, "[]"));
    return out;
  }

  Hosts::Vault vault;
  Hosts::ForwardStore forwards;
  Account account;
  std::unique_ptr<DocSync> sync;
  std::unique_ptr<Codes::OtpStore> otp;
};

// The second PC's side: skipped unless a test started this program as the second PC.
TEST(SecondPc, Serve) {
  const char* peer = std::getenv(PeerVariable);
  const char* home = std::getenv(PeerHomeVariable);
  if (!peer || !home) GTEST_SKIP() << "runs only as the second PC of a two-PC test";
  // The data folder is decided on first use: point it at the folder kept between runs.
  for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    ::setenv(v, home, 1);
  Tests::CloudDouble::PointAt(std::string(peer));
  Pc pc("dev-2");
  std::string line;
  while (std::getline(std::cin, line)) pc.Run(line);
  std::cout << "\nDUMP " << pc.Dump().dump() << std::endl;
}

class TwoPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    if (std::getenv(PeerVariable)) GTEST_SKIP();
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(cloud);
    cloud.AddAccount("token-1", "acct-1");
    cloud.AddDevice("acct-1", "dev-1", "secret-dev-1");
    cloud.AddDevice("acct-1", "dev-2", "secret-dev-2");
    home = Tests::MakeTempDir("second-pc");
    first = std::make_unique<Pc>("dev-1");
  }
  // Runs the script on the second PC and returns what it then holds.
  Json Second(const std::string& script) {
    Sys::ProcessOptions options;
    options.input = script;
    options.timeoutMs = Tests::Scaled(60'000);
    options.env = {{PeerVariable, cloud.PeerText()},
                   {PeerHomeVariable, home.string()}};
    auto result = Sys::RunProcess({"/proc/self/exe", "--gtest_filter=SecondPc.Serve"}, options);
    size_t at = result.out.find("\nDUMP ");
    EXPECT_NE(at, std::string::npos) << result.out << result.err;
    if (at == std::string::npos) return Json();
    return Json::parse(result.out.substr(at + 6, result.out.find('\n', at + 6) - at - 6));
  }

  Tests::CloudDouble cloud;
  Tests::SyncService service;
  std::filesystem::path home;
  std::unique_ptr<Pc> first;
};

TEST_F(TwoPcs, HostsRulesMacrosCodesAndBundlesGoBothWays) {
  for (auto line : {"host h1 alpha", "rule r1 h1", "macro h1 m1 Greet", "code c1 Mail", "bundle all h1", "sync"})
    first->Run(line);

  Json second = Second("host h2 beta\nsync\n");
  EXPECT_EQ(second["hosts"], (Json{{"h1", "alpha"}, {"h2", "beta"}}));
  EXPECT_EQ(second["rules"], Json::array({"r1@h1"}));
  EXPECT_EQ(second["macros"], Json::array({"h1/m1/Greet"}));
  EXPECT_EQ(second["codes"], Json::array({"Mail"}));
  EXPECT_EQ(second["bundles"], Json::parse(R"([{"name":"all","hosts":["h1"]}])"));

  // The second PC's host comes here; its deletion of h1 follows, while its own data stays.
  first->Run("sync");
  EXPECT_EQ(first->Dump()["hosts"], (Json{{"h1", "alpha"}, {"h2", "beta"}}));
  second = Second("remove h1\nbundle two h2\nsync\n");
  EXPECT_EQ(second["hosts"], (Json{{"h2", "beta"}}));
  first->Run("sync");
  Json here = first->Dump();
  EXPECT_EQ(here["hosts"], (Json{{"h2", "beta"}}));
  EXPECT_EQ(here["bundles"].size(), 2u);
}

}  // namespace
}  // namespace Pylonar::Cloud
