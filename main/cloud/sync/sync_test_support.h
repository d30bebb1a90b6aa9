// The sync's tests' fixture: a PC signed in to an account against the service stand-in on
// loopback, with its vault, rules, macros and codes, and the sync over them.
#pragma once

#include <csignal>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/cloud/sync/sync_service_test_support.h"
#include "main/codes/otp.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_scheduler.h"
#include "main/macros/macro_store.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Cloud::SyncTesting {

using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Json = nlohmann::json;

class FakeAiKeys : public SyncAiKeys {
 public:
  int EntryCount() override { return count; }
  std::string DocumentText() override { return text; }
  bool PendingUpload() override { return pending; }
  void SetPendingUpload(bool on) override { pending = on; }
  int count = 0;
  std::string text = "{}";
  bool pending = false;
};

// Signed in as "acct-1" on "dev-1" with the account key, against the double.
class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(cloud);
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Account>(vault.get(), &forwards);
    Tests::SignInAccount(*account, cloud, {.email = "a@example.org", .refreshToken = "refresh"});
    // This PC already answered the merge question (the tests of the question reset it).
    account->Record().EditRecord([&](Json& r) { r[MergeAsk::AnsweredEntry] = "acct-1"; });
    account->Record().StoreKey(key);
    // The macro store is one per process: each case starts with none, whatever ran before it.
    auto& macros = Macros::MacroStore::Instance();
    for (const auto& [host, list] : macros.Snapshot()) macros.Change(host, [](const auto&) { return Macros::MacroStore::List{}; }, false);
    sync = std::make_unique<DocSync>(*account, *vault, &forwards, &macros);
    otp = std::make_unique<Codes::OtpStore>(*vault);
    sync->SetOtpStore(otp.get());
    sync->SetAiKeys(&ai);
  }
  void TearDown() override {
    sync.reset();
    if (account) account->Loop().Stop();
  }
  Host NewHost(const std::string& id, const std::string& name) {
    Host h;
    h.Id = id;
    h.Name = name;
    h.Address = name + ".example.org";
    return h;
  }
  static int LogCount(const std::string& text) {
    std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
    std::stringstream all;
    all << in.rdbuf();
    int n = 0;
    for (size_t at = all.str().find(text); at != std::string::npos; at = all.str().find(text, at + 1)) ++n;
    return n;
  }
  // The loop's Documents step counts the passes in place of running them; the loop starts
  // and its first pass is waited for.
  void CountPasses(Tests::EventCount& passes) {
    account->Loop().SetStep(AccountLoop::PassStep::Documents, [&passes] {
      passes.Add();
      return AccountLoop::StepResult::Continue;
    });
    account->Loop().Start();
    passes.WaitFor(1);
  }
  Json Versions() { return account->Record().RecordCopy()[DocSync::VersionsEntry]; }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::SyncService service;
  std::string key = std::string(32, '\x07');
  std::unique_ptr<Hosts::Vault> vault;
  Hosts::ForwardStore forwards;
  std::unique_ptr<Account> account;
  std::unique_ptr<DocSync> sync;
  std::unique_ptr<Codes::OtpStore> otp;
  FakeAiKeys ai;
};

}  // namespace Pylonar::Cloud::SyncTesting
