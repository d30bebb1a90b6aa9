// The desk page as two homes meet it: the PC (this process's web remote, with the desk over a
// private X screen) in one network namespace, headless Chromium in another, the service in a
// third that routes between them; once with the direct path open, once with everything between
// the homes dropped, so that coturn, beside the service, carries the session. The browser
// reaches the service and the relay only at the third namespace's address, as a person's
// browser reaches the service from another home.
#include <unistd.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/link/rtc_peer.h"
#include "main/serve/input/local_input.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/screen_encoder.h"
#include "main/webremote/web_remote.h"
#include "tests/together/pages/page_board.h"
#include "tests/together/pages/page_pc.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"
#include "testsupport/own_network.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
constexpr int ScreenWidth = 800, ScreenHeight = 600;
constexpr const char* Email = "homes@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* Sentence = "Grüße€ñ 한국어 日本語 Hello World";
constexpr const char* TurnSecret = "homes-turn-secret";

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += "0123456789abcdef"[md[i] >> 4], hex += "0123456789abcdef"[md[i] & 15];
  return hex;
}

// The parameter names the path between the homes: "direct" or "relayed" (the service's store
// is SQLite in both).
class CloudHomes : public CloudFixture {
 protected:
  bool Relayed() const { return GetParam() == "relayed"; }

  // Runs `fn` on a thread in the service's namespace, where its sockets open, and gives its result.
  template <typename Fn>
  auto InR(Fn fn) {
    using R = decltype(fn());
    if constexpr (std::is_void_v<R>) {
      EXPECT_TRUE(RoutedHomes::OnThreadIn(homes_.R(), fn));
    } else {
      std::optional<R> result;
      EXPECT_TRUE(RoutedHomes::OnThreadIn(homes_.R(), [&] { result = fn(); }));
      return result.value_or(R{});
    }
  }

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
    if (!xvfb_.Start(std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24", &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(board_.Open(xvfb_.Name(), ScreenWidth, ScreenHeight, &why)) << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);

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
    InR([this] { StartService(); });
    inR_ = true;
    InR([this] {
      service_->AddAccount(Email, Password);
      pc_ = Register(Email, "pc-home");
    });

    // The PC: its peers gather on the home's own address and ask no outside server; it takes no
    // browser session until the driver asks for it.
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, false);
    downloads_ = std::filesystem::temp_directory_path() / ("homes-downloads-" + std::to_string(::getpid()));
    std::filesystem::remove_all(downloads_);
    std::filesystem::create_directories(downloads_);
    Base::Prefs::SetDownloadFolder(downloads_.string());
    {
      std::mt19937 random(11);
      photo_.resize(1024 * 1024 + 77);
      for (char& c : photo_) c = static_cast<char>(random());
      std::ofstream(downloads_ / "photo.raw", std::ios::binary) << photo_;
    }
    Web::WebRemote::Neighbours wn;
    wn.cloud = std::make_shared<PagePcCloud>([this](const std::string& m, const std::string& p, const json& b) {
      return InR([&] { return Api(m, p, b.is_null() ? std::string() : b.dump(), pc_.Headers()); });
    });
    Companion::XLocalInput::Neighbours input;
    input.sink = Companion::MakeXTestSink(xvfb_.Name());
    Web::DeskNeighbours dn;
    dn.encoder = Web::LibraryEncoder();
    dn.input = std::make_shared<Companion::XLocalInput>(input);
    dn.deviceName = [] { return std::string("Home PC"); };
    Web::AddBrowserDesk(wn, std::move(dn));
    web_ = std::make_shared<Web::WebRemote>(std::move(wn));
    InR([this] { hub_ = Hub(pc_); });
    mailbox_ = std::thread([this] { ReadMailbox(); });
#endif
  }

  void TearDown() override {
    stop_ = true;
    if (mailbox_.joinable()) mailbox_.join();
    for (auto& f : offers_) f.wait();
    if (web_) {
      if (auto s = web_->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
      EXPECT_TRUE(web_->WaitCleanup(10'000));
    }
    web_.reset();
    if (inR_) InR([this] { hub_.reset(); StopService(); });
    else CloudFixture::TearDown();
    std::error_code ec;
    if (!downloads_.empty()) std::filesystem::remove_all(downloads_, ec);
  }

  // The program's mailbox: on the hub's word that a note waits, the notes addressed to the PC
  // are read, and each browser offer without an answer goes to the web remote in the PC's home,
  // where its peer gathers.
  void ReadMailbox() {
    std::set<std::string> taken;
    while (!stop_) {
      if (!hub_->Next("msg", 300)) continue;
      const json box = InR([this] { return Api("GET", "/notes?owner=" + pc_.id, {}, pc_.Headers()).Json(); });
      if (!box.is_array()) continue;
      for (const json& outer : box) {
        const json note = json::parse(outer.value("json", ""), nullptr, false);
        const std::string key = outer.value("id", "");
        if (!note.is_object() || note.value("kind", "") != "web-offer" || note.contains("answer") || !taken.insert(key).second) continue;
        offers_.push_back(std::async(std::launch::async, [this, note, key] {
          RoutedHomes::OnThreadIn(homes_.A(), [&] { web_->Offer(note, key); });
        }));
      }
    }
  }

  // The driver's questions and the PC's acts, answered on the control server's thread.
  LoopbackHttp::Handler Step(const std::string& step) {
    return [this, step](const std::string& body) -> std::string {
      const json ask = json::parse(body, nullptr, false);
      if (step == "allow") {
        Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
        return "{}";
      }
      if (step == "picture") {
        const std::string rgb = Base::Sealing::Base64Decode(ask.value("rgb", "")).value_or("");
        if (ask.value("width", 0) != ScreenWidth || ask.value("height", 0) != ScreenHeight) return json{{"db", 0}}.dump();
        return json{{"db", PictureDb(std::vector<uint8_t>(rgb.begin(), rgb.end()), board_.Grab())}}.dump();
      }
      if (step == "click") {
        const size_t before = clicks_;
        std::optional<PageBoard::Press> got;
        WaitUntil(
            [&] {
              const auto presses = board_.Presses();
              for (size_t i = before; i < presses.size(); ++i)
                if (presses[i].button == 1) {
                  got = presses[i];
                  clicks_ = presses.size();
                  return true;
                }
              return false;
            },
            10'000);
        return got ? json{{"at", {got->x, got->y}}}.dump() : json{{"at", nullptr}}.dump();
      }
      if (step == "typed") {
        const std::string text = ask.value("text", "");
        WaitUntil([&] { return board_.Typed() == text; }, 10'000);
        return json{{"typed", board_.Typed()}}.dump();
      }
      if (step == "file") {
        const auto path = downloads_ / ask.value("name", "");
        const auto size = ask.value("size", size_t{0});
        std::error_code ec;
        WaitUntil([&] { return std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) == size; }, 20'000);
        std::ifstream in(path, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), {});
        bool same = got.size() == size;
        for (size_t i = 0; same && i < size; ++i) same = static_cast<uint8_t>(got[i]) == (i * 31 + 7) % 251;
        return json{{"size", got.size()}, {"same", same}}.dump();
      }
      if (step == "sha") return json{{"sha", Sha256Hex(photo_)}}.dump();
      if (step == "relayed") {
        auto s = web_->Current();
        return json{{"relayed", s && s->Relayed()}, {"pair", s ? s->Peer().SelectedPair() : std::string()}}.dump();
      }
      if (step == "remove") {
        InR([this] {
          TestDevice other = Register(Email, "pc-other");
          EXPECT_EQ(200, Approve(pc_, "pc-other").status);
          EXPECT_EQ(200, As(other, "DELETE", "/devices/" + pc_.id + "/by/" + other.id).status);
        });
        return "{}";
      }
      return "{}";
    };
  }

  RoutedHomes homes_;
  bool inR_ = false;
  ChildProcess turn_;
  XvfbDisplay xvfb_;
  PageBoard board_;
  std::filesystem::path downloads_;
  std::string photo_;
  TestDevice pc_;
  std::shared_ptr<Web::WebRemote> web_;
  std::unique_ptr<HubClient> hub_;
  std::thread mailbox_;
  std::atomic<bool> stop_{false};
  std::vector<std::future<void>> offers_;
  size_t clicks_ = 0;
};

// The person signs in from the other home and opens the PC while it takes no browser session:
// told so, they open it again once it does, work on its picture, send a file each way, and
// hear within 2 s that the PC left the account.
TEST_P(CloudHomes, TheDeskWorksFromAnotherHome) {
  std::unique_ptr<LoopbackHttp> control;
  // The driver's questions come from the browser's home: the control server listens there.
  ASSERT_TRUE(RoutedHomes::OnThreadIn(homes_.B(), [&] {
    std::map<std::string, std::pair<std::string, LoopbackHttp::Handler>> routes;
    for (const char* step : {"allow", "picture", "click", "typed", "file", "sha", "relayed", "remove"})
      routes[std::string("/") + step] = {"application/json", Step(step)};
    control = std::make_unique<LoopbackHttp>(std::move(routes));
  }));
  const std::string url = std::string("https://") + RoutedHomes::AddressR + ":" + std::to_string(server_->Port()) + "/v1/app";
  const auto run = Sys::RunProcess(
      RoutedHomes::In(homes_.B(), {*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/homes_driver.mjs", url,
                                   "http://127.0.0.1:" + std::to_string(control->Port()),
                                   std::string(PYLONAR_SHOTS) + "/cloud-homes-" + GetParam(), Email, Password, Sentence}),
      {.timeoutMs = 180'000});
  control.reset();
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const json seen = json::parse(last, nullptr, false);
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
