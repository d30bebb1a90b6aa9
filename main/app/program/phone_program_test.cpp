// The real program's phone link: signed in, it listens, announces its link to the account and
// serves the account's other devices through the request server.
#include <signal.h>

#include <gtest/gtest.h>

#include <mutex>

#include "main/app/program/real_program_test_support.h"
#include "main/base/sealing.h"
#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/requests.h"
#include "main/link/tcp_client.h"

namespace Pylonar {
namespace {

namespace PL = Link::PylonarLink;
using Json = nlohmann::json;

TEST_F(RealProgram, SignedInTheProgramListensAnnouncesItsLinkAndServesTheAccountsDevices) {
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  std::mutex mu;
  std::string secret;
  Json announced;
  // The link secret the program makes, kept as the service keeps it (the first one offered is
  // the account's: two parts of the program may offer one at once), and its announcement.
  Json stored;
  cloud.On("GET", "/devices/link", [&](const Tests::CloudDouble::Request&) {
    std::lock_guard lock(mu);
    return stored.is_object() ? Tests::CloudDouble::Answer{200, stored.dump()} : Tests::CloudDouble::Answer{404, "{}"};
  });
  cloud.On("PUT", "/devices/link", [&](const Tests::CloudDouble::Request& r) {
    std::lock_guard lock(mu);
    Json body = Json::parse(r.body, nullptr, false);
    if (!stored.is_object() && body.is_object()) {
      stored = body;
      secret = body.value("secret", "");
    }
    return Tests::CloudDouble::Answer{200, stored.dump()};
  });
  cloud.OnPrefix("PUT", "/links/", [&](const Tests::CloudDouble::Request& r) {
    std::lock_guard lock(mu);
    announced = Json::parse(r.body, nullptr, false);
    return Tests::CloudDouble::Answer{200, "{}"};
  });
  cloud.On("GET", "/links", [&](const Tests::CloudDouble::Request&) {
    Json list = Json::array({{{"deviceId", "dev-2"}, {"kind", "pc"}, {"name", "Studio PC"}, {"online", true}}});
    return Tests::CloudDouble::Answer{200, list.dump()};
  });
  Tests::ChildProcess p = Start({}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  EXPECT_EQ(AppLog().find("Phone link: listening"), std::string::npos) << "signed out, nothing listens";
  ASSERT_TRUE(SignInFromAccountMenu());

  int port = 0;
  ASSERT_TRUE(cloud.answered.WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        if (announced.is_object() && announced.contains("link")) port = announced["link"].value("port", 0);
        return port > 0 && !secret.empty();
      },
      30000))
      << AppLog();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(announced.value("kind", ""), "pc");
    EXPECT_EQ(announced.value("deviceId", ""), service.Registered());
  }
  EXPECT_EQ(AppLog().find("Not part of this program yet: Phone link"), std::string::npos);
  const auto bytes = Base::Sealing::Base64Decode(secret).value_or("");
  const std::string linkId = PL::DeriveHex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  auto dial = [&](const std::string& id) {
    auto client = Link::TcpClient::Connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
    client->SetReceiveTimeoutMs(10000);
    return PL::Connect(std::make_shared<Link::SocketPipe>(std::move(client), false), linkId, id, "Studio PC");
  };
  // Another PC of the account is served once the program has read the account's devices (its
  // first reading may come just after the announcement); a device the account does not know is not.
  std::string refused;
  EXPECT_TRUE(Tests::WaitUntil(
      [&] {
        try {
          PL::SendText(*dial("dev-2"), "from the other PC");
          return true;
        } catch (const std::exception& e) {
          refused = e.what();
          return false;
        }
      },
      30000))
      << refused << "\n" << AppLog();
  EXPECT_THROW(PL::SendText(*dial("dev-9"), "stranger"), std::exception);
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
