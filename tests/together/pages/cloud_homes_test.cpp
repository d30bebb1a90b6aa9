// The desk page as two homes meet it: the PC (this process's web remote, with the desk over a
// private X screen) in one network namespace, headless Chromium in another, the service in a
// third that routes between them; once with the direct path open, once with everything between
// the homes dropped, so that coturn, beside the service, carries the session. The browser
// reaches the service and the relay only at the third namespace's address, as a person's
// browser reaches the service from another home.
#include <filesystem>
#include <fstream>
#include <random>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/webremote/web_remote.h"
#include "tests/together/pages/page_desk_fixture.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/own_network.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
constexpr const char* Email = "homes@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* Sentence = "Grüße€ñ 한국어 日本語 Hello World";
constexpr const char* TurnSecret = "homes-turn-secret";

// The parameter names the path between the homes: "direct" or "relayed" (the service's store
// is SQLite in both).
class CloudHomes : public PageDeskFixture {
 protected:
  bool Relayed() const { return GetParam() == "relayed"; }

  // The service's calls run on a thread in its namespace, where their sockets open; the PC takes
  // a browser's offer in its home, where its peer gathers.
  void InService(const std::function<void()>& fn) override { EXPECT_TRUE(RoutedHomes::OnThreadIn(homes_.R(), fn)); }
  void AtPc(const std::function<void()>& fn) override { RoutedHomes::OnThreadIn(homes_.A(), fn); }

  void SetUp() override {
#ifndef PYLONAR_STREAM_LIBRARY
    GTEST_SKIP() << "the media library is not built";
#else
    PYLONAR_REQUIRE_TOOL("chromium");
    PYLONAR_REQUIRE_TOOL("node");
    PYLONAR_REQUIRE_TOOL("ip");
    PYLONAR_REQUIRE_TOOL("nft");
    if (Relayed()) PYLONAR_REQUIRE_TOOL("turnserver");
    if (const std::string why = homes_.Make(Relayed()); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    if (!StartScreen(&why)) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(ShowBoard());

    // The service, and for the relayed run coturn with the service's secret, in the network
    // between the homes, on its addresses that both homes reach.
    CloudFixture::SetUp();
    StopService();
    settings_ = {{"listen", "0.0.0.0"}};
    if (Relayed()) {
      const auto dir = MakeTempDir("coturn");
      const auto secretFile = WriteFile(dir / "secret", std::string(TurnSecret) + "\n");
      turn_ = ChildProcess(RoutedHomes::In(homes_.R(), {*FindTool("turnserver"), "-n", "--listening-ip=10.83.1.1", "--listening-ip=10.83.2.1",
                                                        "--relay-ip=10.83.1.1", "-p", "3478", "--use-auth-secret",
                                                        std::string("--static-auth-secret=") + TurnSecret, "--realm=pylonar", "--no-cli",
                                                        "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout", "--simple-log", "-v",
                                                        "--userdb=" + (dir / "turndb").string(), "--pidfile=" + (dir / "pid").string()}));
      ASSERT_TRUE(turn_.Started());
      ASSERT_TRUE(WaitUntil([&] { return !turn_.Running() || turn_.Log().find("Total General servers") != std::string::npos; }, 20'000))
          << turn_.Log();
      ASSERT_TRUE(turn_.Running()) << turn_.Log();
      settings_.push_back({"turn_urls", std::string("turn:") + RoutedHomes::AddressR + ":3478"});
      settings_.push_back({"turn_secret_file", secretFile.string()});
    }
    InService([this] { StartService(); });
    inR_ = true;
    AddPc(Email, Password, "pc-home");

    // The PC: its peers gather on the home's own address and ask no outside server; it takes no
    // browser session until the driver asks for it.
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, false);
    MakeDownloads("homes-downloads");
    {
      std::mt19937 random(11);
      photo_.resize(1024 * 1024 + 77);
      for (char& c : photo_) c = static_cast<char>(random());
      std::ofstream(downloads_ / "photo.raw", std::ios::binary) << photo_;
    }
    StartPc("Home PC", false);
    StartMailbox(false);
#endif
  }

  void TearDown() override {
    StopPc();
    if (inR_) InService([this] { StopService(); });
    else CloudFixture::TearDown();
  }

  // The driver's questions past the desk's own and the PC's acts, answered on the control
  // server's thread: the PC taking browser sessions, and the path the session took.
  LoopbackHttp::Handler Step(const std::string& step) {
    return [this, step](const std::string& body) -> std::string {
      const json ask = json::parse(body, nullptr, false);
      if (auto answer = DeskStep(step, ask)) return *answer;
      if (step == "allow") {
        Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
        return "{}";
      }
      if (step == "relayed") {
        auto s = web_->Current();
        return json{{"relayed", s && s->Relayed()}, {"pair", s ? s->Peer().SelectedPair() : std::string()}}.dump();
      }
      return "{}";
    };
  }

  RoutedHomes homes_;
  bool inR_ = false;
  ChildProcess turn_;
  std::string photo_;
};

// The person signs in from the other home and opens the PC while it takes no browser session:
// told so, they open it again once it does, work on its picture, send a file each way, and
// hear within 2 s that the PC left the account.
TEST_P(CloudHomes, TheDeskWorksFromAnotherHome) {
  std::unique_ptr<LoopbackHttp> control;
  // The driver's questions come from the browser's home: the control server listens there.
  ASSERT_TRUE(RoutedHomes::OnThreadIn(homes_.B(), [&] {
    control = std::make_unique<LoopbackHttp>(
        StepRoutes({"allow", "picture", "click", "typed", "file", "sha", "relayed", "remove"}, [this](const auto& s) { return Step(s); }));
  }));
  const auto run = Sys::RunProcess(
      RoutedHomes::In(homes_.B(),
                      DriverLine("homes_driver.mjs", {PageUrl("/app", RoutedHomes::AddressR), ControlUrl(*control),
                                                      std::string(PYLONAR_SHOTS) + "/cloud-homes-" + GetParam(), Email,
                                                      Password, Sentence})),
      {.timeoutMs = Tests::Scaled(180'000)});
  control.reset();
  const json seen = Findings(run);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << run.err;
  EXPECT_EQ(0, seen.value("pageErrors", 0)) << run.err;

  // Refused once, and Open offered again with the reason in its title.
  EXPECT_NE(std::string::npos, seen.value("refusal", std::string()).find("does not take browser sessions")) << seen.dump(1);
  const json again = seen.value("againOpen", json::object());
  EXPECT_FALSE(again.value("disabled", true)) << seen.dump(1);
  EXPECT_NE(std::string::npos, again.value("title", std::string()).find("asks it again")) << seen.dump(1);

  // Over the relay the PC keeps to the relayed rate (1.2 Mbit/s), and its pictures of this
  // screen's fine grid stay near 28.7 dB while the screen is still: no later picture refines them.
  EXPECT_GE(seen.value("pictureDb", 0.0), Relayed() ? 27.0 : 30.0) << seen.dump(1);
  ASSERT_EQ(5u, seen.value("clicks", json::array()).size()) << seen.dump(1);
  for (const json& c : seen["clicks"]) {
    ASSERT_TRUE(c["got"].is_array()) << c.dump();
    EXPECT_LE(std::abs(c["got"][0].get<int>() - c["want"][0].get<int>()), 2) << c.dump();
    EXPECT_LE(std::abs(c["got"][1].get<int>() - c["want"][1].get<int>()), 2) << c.dump();
  }
  EXPECT_EQ(Sentence, seen.value("typed", std::string())) << seen.dump(1);
  EXPECT_EQ("sent", seen.value("fileState", std::string())) << seen.dump(1);
  EXPECT_TRUE(seen.value("file", json::object()).value("same", false)) << seen.dump(1);
  EXPECT_EQ(Sha256Hex(photo_), seen.value("downloadSha", std::string())) << seen.dump(1);

  // The figures: the PC's own beside the browser's, and the path the session took.
  const json pc = seen.value("pcFigures", json::object());
  EXPECT_TRUE(pc.value("hardware", json()).is_boolean()) << seen.dump(1);
  EXPECT_GT(pc.value("kbps", 0), 0) << seen.dump(1);
  const std::string figures = seen.value("figures", std::string());
  EXPECT_NE(std::string::npos, figures.find("PC: ")) << figures;
  EXPECT_NE(std::string::npos, figures.find(" encoder")) << figures;
  // The session's pair of candidates goes through coturn at one end or the other, and the PC
  // streams as over a relay (at most 30 pictures a second) when it does.
  EXPECT_EQ(Relayed(), seen.value("pair", std::string()).find(" typ relay") != std::string::npos) << seen.dump(1);
  EXPECT_EQ(Relayed(), figures.find("relayed") != std::string::npos) << figures;
  EXPECT_EQ(Relayed() ? 30 : 60, pc.value("fps", 0)) << seen.dump(1);
  EXPECT_EQ(Relayed(), seen.value("relayed", !Relayed())) << seen.dump(1);

  EXPECT_LE(seen.value("removedMs", 99'999), 2000) << seen.dump(1);
  EXPECT_NE(std::string::npos, seen.value("notice", std::string()).find("removed from the account")) << seen.dump(1);

  if (Relayed()) {
    // The homes tried each other and were dropped; coturn allocated for the account.
    EXPECT_GT(homes_.Dropped(), 0);
    EXPECT_NE(std::string::npos, turn_.Log().find(":" + pc_.account + ">: incoming packet ALLOCATE processed, success")) << turn_.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Homes, CloudHomes, ::testing::Values("direct", "relayed"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
