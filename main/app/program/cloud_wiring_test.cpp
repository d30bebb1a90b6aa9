// The program's account wiring against the cloud double: a service install or removal makes a
// signed-in account register this PC again.
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "main/app/program/cloud_wiring.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/hosts/vault.h"
#include "main/service_link/secure_service.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST(CloudWiring, AServiceInstallAnnouncesASignedInPcAgain) {
  std::signal(SIGPIPE, SIG_IGN);
  Tests::CloudDouble cloud;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  Tests::AccountService service;
  service.Attach(cloud);
  Cloud::SyncNeighbours neighbours;
  neighbours.openBrowser = [&](const std::string& url) {
    std::thread([&service, url] { Tests::PostSignInResult(url, service.BrowserResult()); }).detach();
  };
  Hosts::Vault vault;
  auto link = std::make_shared<Cloud::CloudLink>(&vault, nullptr, nullptr, std::move(neighbours));
  AnnounceAfterServiceChange(link);
  auto puts = [&] {
    size_t n = 0;
    for (const auto& r : cloud.Requests()) n += r.method == "PUT" && r.path.rfind("/devices/", 0) == 0 && r.path != "/devices/link";
    return n;
  };
  // Signed out, a change sends nothing.
  ServiceLink::SecureService::Changed()();
  EXPECT_EQ(puts(), 0u);

  link->SignIn();
  ASSERT_TRUE(Tests::WaitUntil([&] { return link->Acct().CurrentState().kind == Cloud::AccountState::Kind::Running; }, 20000));
  size_t before = puts();
  ASSERT_GE(before, 1u);
  ServiceLink::SecureService::Changed()();
  EXPECT_TRUE(Tests::WaitUntil([&] { return puts() > before; }, 20000));
  link->SignOut(false, false);
  link.reset();
}

}  // namespace
}  // namespace Pylonar
