// Remote support between two real programs in two homes: each program runs in a network
// namespace of its own, routed through a third that holds the account service (the service's
// own server over HTTPS with a CA made for the run) and a coturn relay. Two runs:
// - on SQLite, with a router that forwards nothing between the homes, so the session's media
//   can only go through the relay, as between two homes whose routers let no direct path through;
// - on PostgreSQL with two instances behind HAProxy, each home's calls to an instance of its own
//   (the helped PC's to one, the helper's to the other), and a direct path between the homes.
// The helped PC's support mode makes
// the room and shows its code; the signed-in helper joins it from the tray's entry. Given
// control, the helper's tab shows the helped screen, its clicks land where it clicked and its
// typed text (not only ASCII) arrives exactly; chat lines and a file go each way; the person's
// switch takes control back and the next click goes nowhere. The session ends when the helper
// hangs up, when the helped person does, and when the helper's device is removed from the
// account. Screenshots of both screens at each step stay in the build folder under the PCs'
// names.
#include <QColor>
#include <QImage>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <mutex>
#include <ostream>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_service/cli.h"
#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/together/programs/service_account_test_support.h"
#include "tests/together/programs/support_pair_test_support.h"
#include "tests/together/programs/two_pc_program_test_support.h"
#include "testsupport/own_network.h"
#include "testsupport/ports.h"
#include "testsupport/test_env.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::ProgramPc;
using Tests::RoutedHomes;

constexpr const char* Email = "helper@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* TurnSecret = "homes-turn-secret";
// A still screen's picture at its sharpest, as the helper's view scales it.
constexpr double SharpPsnr = 34;
// Typed by the helper: Latin letters with marks, a dash and Japanese, each outside ASCII.
constexpr const char* FromHelped = "the printer says paper jam";
constexpr const char* FromHelper = "open the tray and look";
constexpr const char* Typed = "Gr\xC3\xBC\xC3\x9F" "e se\xC3\xB1or \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC";

// One run's service and path between the homes.
struct Run {
  const char* name;
  // PostgreSQL with two instances behind HAProxy; else SQLite and one instance.
  bool instances;
  // Whether the router forwards between the homes.
  bool direct;
};
void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class SupportHomes : public Tests::SupportPair, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the homes' network namespaces need root";
    for (const char* tool : {"ip", "nft", "turnserver"})
      if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    if (GetParam().instances && !Tests::FindTool("haproxy")) GTEST_SKIP() << "needs haproxy, which is not installed";
    SupportPair::SetUp();
  }
  // The homes, coturn and the service in the router, and the helper's browser stand-in.
  void StartService() override {
    std::string why;
    if (why = homes.Make(!GetParam().direct); !why.empty()) GTEST_SKIP() << "no homes: " << why;

    // coturn in the router, with the service's shared secret.
    const fs::path dir = Tests::MakeTempDir("coturn");
    const fs::path secret = dir / "secret";
    std::ofstream(secret) << TurnSecret << "\n";
    turn = Tests::ChildProcess(RoutedHomes::In(homes.R(), {*Tests::FindTool("turnserver"), "-n", "--listening-ip=10.83.1.1",
                                                          "--relay-ip=10.83.1.1", "-p", "3478", "--use-auth-secret",
                                                          std::string("--static-auth-secret=") + TurnSecret, "--realm=pylonar",
                                                          "--no-cli", "--no-tls", "--no-dtls", "--no-tcp", "--log-file=stdout",
                                                          "--simple-log", "-v", "--userdb=" + (dir / "turndb").string(),
                                                          "--pidfile=" + (dir / "pid").string()}));
    ASSERT_TRUE(turn.Started());
    ASSERT_TRUE(Tests::WaitUntil([&] { return !turn.Running() || turn.Log().find("Total General servers") != std::string::npos; }, 20000))
        << turn.Log();
    ASSERT_TRUE(turn.Running()) << turn.Log();

    // The service in the router too, on every address there.
    ASSERT_TRUE(ca.Make(&why, std::string("IP:127.0.0.1,IP:") + RoutedHomes::AddressR)) << why;
    database = "sqlite:" + (Tests::MakeTempDir("cloud-db") / "cloud.db").string();
    if (GetParam().instances) {
      if (!pg.Start(&why)) GTEST_SKIP() << "no PostgreSQL: " << why;
      database = pg.Url();
    }
    stateDir = Tests::MakeTempDir("cloud-state").string();
    CloudService::Config c = Tests::LoopbackConfig(ca, database, stateDir);
    c.listen = "0.0.0.0";
    c.rateLimitPerMinute = 1000;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"turn_urls", std::string("turn:") + RoutedHomes::AddressR + ":3478"},
                                     {"turn_secret_file", secret.string()}})
      ASSERT_TRUE(c.Set(key, value, &why)) << why;
    // Behind the balancer every connection comes from its address.
    if (GetParam().instances) {
      ASSERT_TRUE(c.Set("max_connections_per_address", "0", &why)) << why;
    }
    auto store = CloudService::OpenStore(c.database);
    store->Migrate();
    service = std::make_unique<CloudService::Service>(c, std::move(store));
    if (GetParam().instances) second = std::make_unique<CloudService::Service>(c, CloudService::OpenStore(c.database));
    account = Tests::AddAnsweredAccount(*service, Email, Password);
    bool started = false;
    ASSERT_TRUE(RoutedHomes::OnThreadIn(homes.R(), [&] {
      server = std::make_unique<CloudService::Server>(*service);
      started = server->Start(&why);
      if (started && second) {
        secondServer = std::make_unique<CloudService::Server>(*second);
        started = secondServer->Start(&why);
      }
    }));
    ASSERT_TRUE(started) << why;
    port = server->Port();
    if (second) {
      ASSERT_NE(0, port = StartBalancer()) << balancer.Log();
    }

    // The helper's browser stand-in.
    browser = Tests::SignInBrowser(ca, Email, Password);
  }
  // Both programs know the service by its address and CA file alone, and ask no address
  // service but the relay's.
  void Settings() override {
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting,
                           std::string("https://") + RoutedHomes::AddressR + ":" + std::to_string(port) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
  }
  // The helped PC in home A, the helper's in B.
  std::vector<std::string> InHome(ProgramPc& pc, std::vector<std::string> command) override {
    return RoutedHomes::In(&pc == &helped ? homes.A() : homes.B(), std::move(command));
  }
  void TearDown() override {
    SupportPair::TearDown();
    balancer.Stop(5000);
    if (server) RoutedHomes::OnThreadIn(homes.R(), [&] {
      server.reset();
      secondServer.reset();
    });
    second.reset();
    service.reset();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    Base::Prefs::Save();
  }

  // HAProxy in R in front of the two instances, in TCP mode: what comes from the helped PC's
  // home goes to the first, everything else to the second. Its port.
  uint16_t StartBalancer() {
    const fs::path dir = Tests::MakeTempDir("haproxy");
    uint16_t port = 0;
    RoutedHomes::OnThreadIn(homes.R(), [&] {
      port = Tests::StartOnFreeTcpPort([&](uint16_t p) {
        const fs::path config = dir / "haproxy.cfg";
        std::ofstream(config) << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 120s\n  timeout server 120s\n"
                              << "frontend cloud\n  bind :" << p << "\n"
                              << "  use_backend helped if { src " << RoutedHomes::AddressA << " }\n  default_backend others\n"
                              << "backend helped\n  server one 127.0.0.1:" << server->Port() << "\n"
                              << "backend others\n  server two 127.0.0.1:" << secondServer->Port() << "\n";
        balancer = Tests::ChildProcess(RoutedHomes::In(homes.R(), {*Tests::FindTool("haproxy"), "-db", "-f", config.string()}));
        return Tests::WaitForChildPort(balancer, p);
      });
    });
    return port;
  }
  // The service's answers of `route` (as its metrics name it) by `instance`.
  static bool Served(CloudService::Service& instance, const std::string& route) {
    return instance.metrics().Text(instance).find("route=\"" + route + "\",") != std::string::npos;
  }

  // The code of the newest open room, as the helped PC shows it.
  std::string RoomCode() override {
    const auto rows = service->store().Query("SELECT code FROM support_rooms WHERE ended = 0 ORDER BY expires_at DESC");
    return rows.empty() ? std::string() : rows[0].Text(0);
  }
  // The helper's program in its home, signed in from the title bar's account menu.
  void StartHelper() override {
    ProgramPc::Env env = browser;
    for (const auto& pair : LocalUser(helper)) env.push_back(pair);
    ASSERT_TRUE(helper.Launch("ip", {"netns", "exec", homes.B(), PYLONAR_TEST_CLOUD_PROGRAM}, env));
    ASSERT_TRUE(helper.WindowShown("^Pylonar$")) << helper.Output() << helper.Log();
    QImage before;
    // The window has settled once two screenshots in a row agree.
    helper.ShotUntil("started", [&](const QImage& shot) {
      const bool same = !before.isNull() && shot == before;
      before = shot;
      return same;
    });
    const QRect menu(AccountX - 260, AccountY + 12, 280, 160);
    ASSERT_TRUE(Tests::WaitUntil([&] {
      helper.Click(AccountX, AccountY);
      return !helper.ShotUntil("account-menu", [&](const QImage& s) { return Tests::Differing(s, before, menu) > 800; }, 3000).isNull();
    }, 20000)) << "the account menu did not open";
    ASSERT_TRUE(Person(helper, "menu Sign in", false)) << helper.Log();
    // The service is not on this PC: the program first says the browser will warn of the
    // certificate, and its Open button is the dialog's default.
    const bool signedIn = Tests::WaitUntil([&] {
      helper.Keys({"Return"});
      return helper.WaitForLog("cloud: state Running", 4000);
    }, 40000);
    helper.Shot("signed-in");
    ASSERT_TRUE(signedIn) << helper.Log() << helper.Output();
  }
  // The helper joins the room by its code; the helped person is asked, by the account's name,
  // and answers (see Answer).
  void Join(const std::string& step, const std::string& button, const std::string& decision, const std::string& scope = {},
            const std::function<void()>& answered = {}) {
    size_t from = 0;
    ASSERT_NO_FATAL_FAILURE(AskToJoin({}, &from));
    EXPECT_TRUE(helped.WindowShown(std::string("^") + Email + " ", 5000)) << "the consent prompt does not name " << Email;
    ASSERT_NO_FATAL_FAILURE(Answer(from, step, button, decision, scope, answered));
  }
  // The helped PC's last stream start as it logs it: its size, kind of path and bit rate.
  struct Stream {
    int width = 0, height = 0, kbps = 0, fps = 0;
    std::string path;
  };
  Stream LastStream(size_t from) {
    static const std::regex started(R"(web video: monitor -?\d+, (\d+)x(\d+), ([A-Za-z-]+), (\d+) kbit/s, (\d+) fps)");
    const std::string log = helped.Log().substr(std::min(from, helped.Log().size()));
    Stream s;
    for (std::sregex_iterator it(log.begin(), log.end(), started), end; it != end; ++it)
      s = {std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[4]), std::stoi((*it)[5]), (*it)[3]};
    return s;
  }
  // A second device of the account, signed in and registered over the service's routes (the
  // program's device lets it in, as the person would from its approval question).
  Tests::TestDevice SignInOther() {
    auto in = Tests::Call(server->Port(), ca.caFile.string(), "POST", "/v1/identity/signin",
                          nlohmann::json{{"email", Email}, {"password", Password}}.dump(), {});
    const auto j = in.Json();
    Tests::TestDevice d{j.value("uid", ""), "pc-other", j.value("idToken", ""), j.value("refreshToken", ""), ""};
    auto put = Tests::Call(server->Port(), ca.caFile.string(), "PUT", "/v1/devices/" + d.id,
                           nlohmann::json{{"name", "Other PC"}, {"model", "linux-pc"}, {"features", nlohmann::json::array()}, {"hasKey", false}}.dump(),
                           d.Headers());
    d.secret = put.Json().value("deviceSecret", "");
    service->store().Exec("UPDATE devices SET approved = 1, deadline = 0 WHERE account_id = ? AND id = ?", {account, d.id});
    return d;
  }
  // `size` bytes of a pattern that `seed` shifts.
  static std::string Bytes(size_t size, int seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * seed + i / 251) & 0xFF);
    return out;
  }
  // A file of `name` that `pc` received somewhere below its HOME; empty while there is none.
  static std::string Received(ProgramPc& pc, const fs::path& name) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(pc.Home(), ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() && it->path().filename() == name) return Sys::ReadWholeFile(it->path()).value_or("");
    return {};
  }
  // Whether the helped PC's support session ended (after `from` bytes of its log).
  bool HelpedEnded(size_t from) { return helped.WaitForLog("support: phase Ended", 30000, from); }

  RoutedHomes homes;
  Tests::ChildProcess turn, balancer;
  Tests::TestCa ca;
  Tests::PgCluster pg;
  // The first instance (the only one on SQLite) and, behind the balancer, the second.
  std::unique_ptr<CloudService::Service> service, second;
  std::unique_ptr<CloudService::Server> server, secondServer;
  // The port the programs call the service on (the balancer's, when there is one).
  uint16_t port = 0;
  std::string account, database, stateDir;
  ProgramPc::Env browser;
};

TEST_P(SupportHomes, TheHelperControlsAndEitherSideOrTheAccountEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  ASSERT_NO_FATAL_FAILURE(StartHelped());
  ASSERT_NO_FATAL_FAILURE(StartHelper());
  Shots("1-code-shown");
  ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
  ASSERT_NO_FATAL_FAILURE(Join("1b-asked", "supportAllowControl", "full"));
  EXPECT_GT(MatchUntil("2-in-control"), MinPsnr) << "the helper's tab shows the helped screen" << SupportLines(helper);
  if (GetParam().direct) {
    // The first attempt, the direct one, carries the session from home to home: its packets
    // pass the router's count, where through the relay only the connectivity checks would. A
    // still screen's first picture may have come in fewer; the session's packets keep coming.
    int64_t forwarded = 0;
    EXPECT_TRUE(Tests::WaitUntil([&] { return (forwarded = homes.Forwarded()) > 100; }, 20000))
        << "only " << forwarded << " packets went from home to home";
    EXPECT_EQ(std::string::npos, helper.Log().find("direct attempt failed")) << SupportLines(helper);
  } else {
    // Nothing went from home to home but through the relay.
    EXPECT_GT(homes.Dropped(), 0) << "no direct attempt was made";
    EXPECT_NE(std::string::npos, turn.Log().find("ALLOCATE processed, success")) << turn.Log();
  }

  // A click at a known point lands there.
  const QRect picture = Picture("3-click");
  ASSERT_GT(picture.width(), 300) << SupportLines(helper);
  ASSERT_NO_FATAL_FAILURE(ClickLands(picture, ClickX, ClickY, 2));
  Shots("3-click");

  // Typed text reaches the terminal, focused by a click on it, exactly.
  const QPoint onTerm = On(picture, TermX + 60, TermY + 30);
  helper.Click(onTerm.x(), onTerm.y());
  helper.Type(Typed);
  helper.Keys({"Return"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return TypedText() == std::string(Typed) + "\n"; }, 15000)) << TypedText() << SupportLines(helped);
  Shots("4-typed");

  // Chat both ways: the helper asks, the person accepts from the bar's chat button, and each
  // side's line shows on the other's as the peer's.
  ASSERT_TRUE(Person(helper, "click helperChat")) << SupportLines(helper);
  ASSERT_TRUE(Person(helper, "click chatAsk")) << SupportLines(helper);
  ASSERT_TRUE(helped.WaitForLog("support chat window: the viewer asks to chat", 15000)) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "click barChat")) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "click supportChatAccept")) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "fill chatInput " + std::string(FromHelped)));
  ASSERT_TRUE(Person(helped, "click chatSend"));
  EXPECT_TRUE(Tests::WaitUntil([&] { return Person(helper, "click chatPeer"); }, 15000)) << SupportLines(helper);
  ASSERT_TRUE(Person(helper, "fill chatInput " + std::string(FromHelper)));
  ASSERT_TRUE(Person(helper, "click chatSend"));
  EXPECT_TRUE(Tests::WaitUntil([&] { return Person(helped, "click chatPeer"); }, 15000)) << SupportLines(helped);
  Shots("5-chat");
  // Both put their chat away again, so that it covers no part of the screen the helper clicks.
  ASSERT_TRUE(Person(helped, "click supportChatClose"));
  ASSERT_TRUE(Person(helper, "click helperChat"));

  // Files each way, picked in each side's file dialog and taken on the other: each arrives
  // exactly. The helped PC sends two at once, which the helper takes together.
  const std::string toHelped = Bytes(300'000, 7), toHelper = Bytes(200'000, 11), toHelperToo = Bytes(70'000, 13);
  const fs::path sentToHelped = helper.Home().parent_path() / "for-the-helped.bin";
  const fs::path sentToHelper = helped.Home().parent_path() / "for-the-helper.bin", alsoToHelper = helped.Home().parent_path() / "also-for-the-helper.bin";
  std::ofstream(sentToHelped, std::ios::binary) << toHelped;
  std::ofstream(sentToHelper, std::ios::binary) << toHelper;
  std::ofstream(alsoToHelper, std::ios::binary) << toHelperToo;
  ASSERT_TRUE(Person(helper, "click helperFiles", false)) << SupportLines(helper);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Person(helper, "fill fileNameEdit " + sentToHelped.string()); }, 15000)) << SupportLines(helper);
  ASSERT_TRUE(Person(helper, "accept fileNameEdit"));
  ASSERT_TRUE(Tests::WaitUntil([&] { return Person(helped, "click supportFileSave"); }, 30000)) << SupportLines(helped);
  EXPECT_TRUE(Tests::WaitUntil([&] { return Received(helped, sentToHelped.filename()) == toHelped; }, 30000)) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "click barFiles", false)) << SupportLines(helped);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Person(helped, "fill fileNameEdit \"" + sentToHelper.string() + "\" \"" + alsoToHelper.string() + "\"");
  }, 15000)) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "accept fileNameEdit"));
  // The helper takes both from its toolbar's offers, once they came; until then the helped PC
  // does not say they were sent, and it says so of each once taken.
  for (const auto& name : {sentToHelper.filename(), alsoToHelper.filename()})
    ASSERT_TRUE(helper.WaitForLog("support files: received " + name.string(), 30000)) << SupportLines(helped) << SupportLines(helper);
  const size_t beforeTaken = helped.Log().size();
  EXPECT_EQ(std::string::npos, helped.Log().find("support files: the helper saved")) << SupportLines(helped);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Person(helper, "click helperOffers", false) && Person(helper, "menu Accept all"); }, 20000))
      << SupportLines(helper);
  EXPECT_TRUE(Tests::WaitUntil([&] {
    return Received(helper, sentToHelper.filename()) == toHelper && Received(helper, alsoToHelper.filename()) == toHelperToo;
  }, 30000)) << SupportLines(helper);
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const std::string log = helped.Log().substr(std::min(beforeTaken, helped.Log().size()));
    size_t n = 0;
    for (size_t at = log.find("support files: the helper saved send-"); at != std::string::npos; at = log.find("support files: the helper saved send-", at + 1)) ++n;
    return n == 2;
  }, 30000)) << SupportLines(helped);
  Shots("6-files");

  // The person takes control back with the bar's switch, and gives it again.
  ASSERT_NO_FATAL_FAILURE(TakeBackAndGiveAgain(On(picture, ClickX, ClickY), "7-taken-back"));

  // The helper hangs up: the helped PC's session ends, and the person is told the helper left.
  size_t from = helped.Log().size();
  ASSERT_TRUE(Person(helper, "click helperEnd")) << SupportLines(helper);
  ASSERT_TRUE(HelpedEnded(from)) << SupportLines(helped);
  EXPECT_NE(std::string::npos, helped.Log().find("support: phase Ended The helper has left.", from)) << SupportLines(helped);
  Shots("8-helper-hung-up");

  // Shared again and joined again, to be watched: the helped person ends it, and the helper's
  // tab hears it.
  from = helped.Log().size();
  ASSERT_TRUE(Person(helped, "click supportShareAgain")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support: room made", 20000, from)) << SupportLines(helped);
  ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
  ASSERT_NO_FATAL_FAILURE(Join("8b-asked", "supportAllowView", "view"));
  size_t helperFrom = helper.Log().size();
  from = helped.Log().size();
  ASSERT_TRUE(Person(helped, "click barEnd")) << SupportLines(helped);
  EXPECT_TRUE(HelpedEnded(from)) << SupportLines(helped);
  EXPECT_TRUE(helper.WaitForLog("support helper: phase 7", 30000, helperFrom)) << SupportLines(helper);
  Shots("9-helped-hung-up");

  // Once more; then the helper's device is removed from the account (from another of its
  // devices): the room ends, and both sides' session with it.
  from = helped.Log().size();
  ASSERT_TRUE(Person(helped, "click supportShareAgain")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support: room made", 20000, from)) << SupportLines(helped);
  ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
  ASSERT_NO_FATAL_FAILURE(Join("9b-asked", "supportAllowView", "view"));
  const auto devices = service->store().Query("SELECT id FROM devices WHERE account_id = ? AND removed = 0", {account});
  ASSERT_EQ(1u, devices.size());
  const std::string helperDevice = devices[0].Text(0);
  Tests::TestDevice other;
  ASSERT_TRUE(RoutedHomes::OnThreadIn(homes.R(), [&] { other = SignInOther(); }));
  ASSERT_FALSE(other.secret.empty());
  helperFrom = helper.Log().size();
  from = helped.Log().size();
  Tests::HttpResult removed;
  ASSERT_TRUE(RoutedHomes::OnThreadIn(homes.R(), [&] {
    removed = Tests::Call(server->Port(), ca.caFile.string(), "DELETE", "/v1/devices/" + helperDevice + "/by/" + other.id, "", other.Headers());
  }));
  ASSERT_EQ(200, removed.status) << removed.body;
  EXPECT_TRUE(HelpedEnded(from)) << SupportLines(helped);
  EXPECT_TRUE(helper.WaitForLog("support helper: phase 7", 30000, helperFrom)) << SupportLines(helper);
  Shots("10-device-removed");

  if (second) {
    // Each home was served by its own instance: the helped PC's rooms by the first, the
    // helper's sign-in, hub and joins by the second, and each heard the other's changes.
    EXPECT_TRUE(Served(*service, "/support/rooms"));
    EXPECT_FALSE(Served(*service, "/hub"));
    EXPECT_FALSE(Served(*service, "/support/rooms/join"));
    EXPECT_TRUE(Served(*second, "/support/rooms/join"));
    EXPECT_TRUE(Served(*second, "/hub"));
    EXPECT_FALSE(Served(*second, "/support/rooms"));
  }
}

// The helper's account removed with the service's command line while the helper controls the
// helped PC: the command reaches none of the serving service's connections, and yet both sides
// end within two seconds (the suite's scale allowing), each saying the account was removed.
TEST_P(SupportHomes, TheHelpersAccountRemovedOnTheCommandLineEndsBothSidesSayingSo) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  ASSERT_NO_FATAL_FAILURE(StartHelped());
  ASSERT_NO_FATAL_FAILURE(StartHelper());
  ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
  ASSERT_NO_FATAL_FAILURE(Join("1-asked", "supportAllowControl", "full"));
  EXPECT_GT(MatchUntil("2-in-control"), MinPsnr) << SupportLines(helper);
  const size_t helpedFrom = helped.Log().size(), helperFrom = helper.Log().size();
  const int64_t removing = Sys::TickMs();
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(0, CloudService::RunCommand({"--config", "/dev/null", "--database=" + database, "--state_dir=" + stateDir, "account", "remove", Email},
                                        in, out, err))
      << err.str();
  const std::string helpedEnd = "support: phase Ended The helper's account was removed, so the support session has ended.";
  const bool ended = Tests::WaitUntil([&] {
    return helped.Log().find(helpedEnd, helpedFrom) != std::string::npos && helper.Log().find("support helper: phase 7", helperFrom) != std::string::npos;
  }, 2000);
  const int64_t ms = Sys::TickMs() - removing;
  std::cout << "both sides ended " << ms << " ms after the removal began" << std::endl;
  RecordProperty("ended-after-ms", std::to_string(ms));
  Shots("3-account-removed");
  EXPECT_TRUE(ended) << SupportLines(helped) << SupportLines(helper);
  EXPECT_NE(std::string::npos, helper.Log().find("This account was removed, so the support session has ended.", helperFrom)) << SupportLines(helper);
}

// The pixels of a shot within the codec's error of `colour`.
int Pixels(const QImage& shot, QRgb colour) {
  int n = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      n += std::abs(qRed(c) - qRed(colour)) < 14 && std::abs(qGreen(c) - qGreen(colour)) < 14 && std::abs(qBlue(c) - qBlue(colour)) < 14;
    }
  return n;
}

// The red of the helper's first ink colour on a screen.
bool Inked(const QImage& shot, int x, int y) {
  const QRgb c = shot.pixel(x, y);
  return qRed(c) > 180 && qGreen(c) < 120 && qBlue(c) < 120;
}
// The middle of the ink across a line of a shot: down column `along` from row `from` to `to`
// with `down`, else along row `along` from column `from` to `to`; NaN without ink there.
double InkMiddle(const QImage& shot, int along, int from, int to, bool down) {
  double sum = 0;
  int n = 0;
  for (int at = from; at <= to; ++at)
    if (down ? Inked(shot, along, at) : Inked(shot, at, along)) sum += at, ++n;
  return n ? sum / n : std::nan("");
}

// The helper's view of a whole screen, then of one window, in one tab: the still screen
// becomes as sharp over the relay as over a direct path, at the screen's full size; the
// helper's ink lands on the helped screen where it was drawn, its stroke's first point with
// the rest; and when the helped PC then shares one window, no shot of the helper's screen,
// taken from the moment the person lets the helper in, shows anything of the earlier whole
// screen or of the desktop around the window.
TEST_P(SupportHomes, AStillScreenSharpensInkLandsWhereDrawnAndAWindowShareShowsThatWindowAlone) {
  ASSERT_NO_FATAL_FAILURE(StartReaders());
  ASSERT_NO_FATAL_FAILURE(StartHelped());
  ASSERT_NO_FATAL_FAILURE(StartHelper());
  ASSERT_NO_FATAL_FAILURE(OpenHelperTab());
  size_t from = helped.Log().size();
  ASSERT_NO_FATAL_FAILURE(Join("1-asked", "supportAllowControl", "full"));
  EXPECT_GT(MatchUntil("2-in-control"), MinPsnr) << SupportLines(helper);
  EXPECT_EQ(GetParam().direct, helper.Log().find("(relayed)") == std::string::npos) << SupportLines(helper);

  // The screen stays still: its picture sharpens to what a direct path shows, however the path
  // goes.
  double sharp = 0;
  const int64_t stillFrom = Sys::TickMs();
  const bool sharpened = Tests::WaitUntil([&] {
    sharp = Tests::PictureMatch(QImage(QString::fromStdString(helped.Shot("3-still"))),
                                QImage(QString::fromStdString(helper.Shot("3-still"))), QRect(0, 0, 1024, 768));
    return sharp >= SharpPsnr;
  });
  RecordProperty("psnr-still", std::to_string(sharp));
  RecordProperty("sharp-after-ms", std::to_string(Sys::TickMs() - stillFrom));
  EXPECT_TRUE(sharpened) << sharp << " dB" << SupportLines(helped);
  const Stream stream = LastStream(from);
  EXPECT_EQ(stream.path, GetParam().direct ? "direct" : "relayed") << SupportLines(helped);
  // The lab's relay carries what a direct path does: the stream's rate is not held at a
  // relay's fixed figure.
  EXPECT_GT(stream.kbps, 1200) << SupportLines(helped);
  RecordProperty("stream", std::to_string(stream.width) + "x" + std::to_string(stream.height) + " " + std::to_string(stream.kbps) +
                               " kbit/s " + std::to_string(stream.fps) + " fps");

  // An ink stroke along a row and down a column of the helped screen, drawn while the helped
  // screen is watched: it shows where it was drawn, within 2 px each way, and no shot shows
  // its later part without its first.
  ASSERT_TRUE(Person(helper, "click helperPen")) << SupportLines(helper);
  const QRect picture = PictureSettled("4-pen");
  ASSERT_FALSE(picture.isEmpty()) << SupportLines(helper);
  constexpr int RowY = 250, RowFrom = 300, ColumnX = 600, ColumnTo = 400;
  std::vector<std::string> drag;
  auto to = [&](int x, int y) {
    const QPoint at = On(picture, x, y);
    drag.insert(drag.end(), {"mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.05"});
  };
  to(RowFrom, RowY);
  drag.insert(drag.end(), {"mousedown", "1"});
  for (int x = RowFrom + 50; x <= ColumnX; x += 50) to(x, RowY);
  for (int y = RowY + 50; y <= ColumnTo; y += 50) to(ColumnX, y);
  drag.insert(drag.end(), {"mouseup", "1"});
  std::jthread drawing([&] { helper.X(drag); });
  // The stroke's start: its first point itself, where the stroke began, and the middle of its
  // first segment, not only ink somewhere near them.
  auto startShows = [](const QImage& shot) {
    auto inkAt = [&](int left, int right, int rows) {
      for (int x = left; x <= right; ++x)
        if (!std::isnan(InkMiddle(shot, x, RowY - rows, RowY + rows, true))) return true;
      return false;
    };
    return inkAt(RowFrom - 1, RowFrom + 1, 3) && inkAt(RowFrom + 24, RowFrom + 26, 3);
  };
  auto laterShows = [](const QImage& shot) {
    for (int x = RowFrom + 60; x <= ColumnX; x += 4)
      if (!std::isnan(InkMiddle(shot, x, RowY - 8, RowY + 8, true))) return true;
    return false;
  };
  std::string withoutStart;
  int n = 0;
  QImage whole;
  const bool drawn = Tests::WaitUntil([&] {
    const std::string name = "5-drawn-" + std::to_string(++n);
    const QImage shot(QString::fromStdString(helped.Shot(name)));
    if (shot.isNull()) return false;
    if (laterShows(shot) && !startShows(shot)) withoutStart += name + "\n";
    if (!std::isnan(InkMiddle(shot, ColumnTo - 20, ColumnX - 8, ColumnX + 8, false)) && startShows(shot)) whole = shot;
    return !whole.isNull();
  });
  drawing.join();
  ASSERT_TRUE(drawn) << SupportLines(helped) << SupportLines(helper);
  EXPECT_EQ(withoutStart, "") << "these shots show the stroke without its start";
  // The row's middle, column by column, and the column's, row by row, away from the corner.
  double rowOff = 0, columnOff = 0;
  int rows = 0, columns = 0;
  for (int x = RowFrom + 20; x <= ColumnX - 20; x += 2)
    if (const double y = InkMiddle(whole, x, RowY - 14, RowY + 14, true); !std::isnan(y)) rowOff += y - RowY, ++rows;
  for (int y = RowY + 20; y <= ColumnTo - 20; y += 2)
    if (const double x = InkMiddle(whole, y, ColumnX - 14, ColumnX + 14, false); !std::isnan(x)) columnOff += x - ColumnX, ++columns;
  ASSERT_GT(rows, 100) << "the stroke's row shows in " << rows << " columns";
  ASSERT_GT(columns, 40) << "the stroke's column shows in " << columns << " rows";
  RecordProperty("ink-off-y", std::to_string(rowOff / rows));
  RecordProperty("ink-off-x", std::to_string(columnOff / columns));
  // Within 2 pixels however the path goes: the helper's pointer stands for the middle of its
  // pixel (its corner put the ink a pixel up and left), and a stroke placed against another
  // rectangle lands some ten off.
  EXPECT_NEAR(rowOff / rows, 0, 2) << "the row lands off by so many pixels down";
  EXPECT_NEAR(columnOff / columns, 0, 2) << "the column lands off by so many pixels right";
  helper.Shot("5-drawn");

  // The helper hangs up; the helped PC shares again, now the terminal's window alone, and the
  // helper joins from the same tab. From the person's answer on, the helper's screen shows
  // nothing of the desktop (its backdrop, which the earlier whole-screen picture held) until
  // the terminal shows, nor after.
  from = helped.Log().size();
  ASSERT_TRUE(Person(helper, "click helperEnd")) << SupportLines(helper);
  ASSERT_TRUE(HelpedEnded(from)) << SupportLines(helped);
  ASSERT_TRUE(Person(helped, "click supportShareAgain")) << SupportLines(helped);
  ASSERT_TRUE(helped.WaitForLog("support: room made", 20000, from)) << SupportLines(helped);
  std::mutex mu;
  std::string desktops;
  int shots = 0, terminal = 0;
  const QRgb termColour = QColor(TermBackground).rgb();
  std::jthread watch;
  auto watcher = [&] {
    watch = std::jthread([&](std::stop_token stop) {
      for (int i = 1; !stop.stop_requested(); ++i) {
        const std::string name = "6-window-" + std::to_string(i);
        const QImage shot(QString::fromStdString(helper.Shot(name)));
        if (shot.isNull()) continue;
        // The desktop's backdrop or the terminal over a good part of the picture, not a stray
        // pixel of their colours.
        const int desktop = Pixels(shot, Tests::Backdrop);
        std::lock_guard lock(mu);
        ++shots;
        if (desktop > 2000) desktops += name + " shows the desktop (" + std::to_string(desktop) + " pixels)\n";
        else if (Pixels(shot, termColour) > 20000) ++terminal;
      }
    });
  };
  ASSERT_NO_FATAL_FAILURE(Join("6-asked", "supportAllowView", "view", TermTitle, watcher));
  // Watched until five shots showed the terminal.
  EXPECT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard lock(mu);
    return terminal >= 5;
  })) << SupportLines(helper);
  watch.request_stop();
  watch.join();
  RecordProperty("window-shots", std::to_string(shots));
  EXPECT_EQ(desktops, "") << SupportLines(helper);
  Shots("7-window");
}

INSTANTIATE_TEST_SUITE_P(Paths, SupportHomes,
                         ::testing::Values(Run{"RelayedOnSqlite", false, false}, Run{"DirectOnPostgresBehindHaproxy", true, true}),
                         [](const ::testing::TestParamInfo<Run>& run) { return std::string(run.param.name); });

}  // namespace
}  // namespace Pylonar
