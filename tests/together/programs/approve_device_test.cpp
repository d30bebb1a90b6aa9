// Letting a second PC into the account as the person at the first meets it, between two real
// programs (the test build, with its person's stand-in) in network namespaces of their own and
// the service's own server over HTTPS in a third that routes between them. Both PCs are called
// by the machine's name. The user running the first program has no login password (its
// program's mount namespace lays a shadow file over the system's where that user's password is
// locked) and no app PIN at first. Its window is minimised when the second PC asks in: the
// toast's Allow brings the window back and asks who is there; the empty password is not checked
// and the prompt says in full where to set an app PIN. The person closes the approval, finds
// the app PIN by a settings search and sets it, comes back to the waiting PC through the
// Devices list's Allow and lets it in with the PIN. Both PCs' Devices lists then name the two
// alike. Screenshots of each step stay in the build folder under the PCs' names.
#include <QImage>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "cloud_service/test_support.h"
#include "main/app/program/real_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/link/rtc_peer.h"
#include "main/security/pin_lock.h"
#include "platform/identity/identity_check.h"
#include "tests/together/programs/program_pcs_test_support.h"
#include "tests/together/programs/service_account_test_support.h"
#include "testsupport/own_network.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::Differing;
using Tests::ProgramPc;
using Tests::RoutedHomes;

constexpr const char* Email = "pat@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* Pin = "2468";
constexpr const char* ApprovalTitle = "^Device approval request$";
constexpr const char* SyncTitle = "^Cloud sync$";
constexpr const char* NoticesTitle = "^Notices$";
constexpr const char* SettingsTitle = "^Settings$";
// The settings window's Looks entry from its top-left corner.
constexpr int LooksEntryX = 83, LooksEntryY = 192;
constexpr const char* PasswordTitle = "^Enter your login password to allow ";

class ApproveDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (::geteuid() != 0) GTEST_SKIP() << "the PCs' network and mount namespaces need root";
    for (const char* tool : {"ip", "nft", "unshare", "xprop"})
      if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool << ", which is not installed";
    // The user has no password one could type (locked, as root's often is).
    shadow = Tests::ShadowFileWith(Sys::PasswordCheck::CurrentUser(), "*");
    ASSERT_FALSE(shadow.empty()) << "no shadow entry for " << Sys::PasswordCheck::CurrentUser();
    if (!first.StartDisplay(&why) || !second.StartDisplay(&why)) GTEST_SKIP() << why;
    if (why = homes.Make(false); !why.empty()) GTEST_SKIP() << "no homes: " << why;

    // The service in the router, on every address there.
    ASSERT_TRUE(ca.Make(&why, std::string("IP:127.0.0.1,IP:") + RoutedHomes::AddressR)) << why;
    CloudService::Config c = Tests::LoopbackConfig(ca, "sqlite:" + (Tests::MakeTempDir("cloud-db") / "cloud.db").string(),
                                                   Tests::MakeTempDir("cloud-state").string());
    c.listen = "0.0.0.0";
    c.rateLimitPerMinute = 1000;
    auto store = CloudService::OpenStore(c.database);
    store->Migrate();
    service = std::make_unique<CloudService::Service>(c, std::move(store));
    account = Tests::AddAnsweredAccount(*service, Email, Password);
    bool started = false;
    ASSERT_TRUE(RoutedHomes::OnThreadIn(homes.R(), [&] {
      server = std::make_unique<CloudService::Server>(*service);
      started = server->Start(&why);
    }));
    ASSERT_TRUE(started) << why;

    // The browser stand-in signs both in; each program's person reads its lines from a fifo.
    const ProgramPc::Env browser = Tests::SignInBrowser(ca, Email, Password);
    for (auto* pc : {&first, &second}) {
      const fs::path fifo = pc->Home().parent_path() / "local-user";
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
      fifos[pc] = fifo;
      env[pc] = browser;
      env[pc].emplace_back("PYLONAR_TEST_LOCAL_USER", fifo.string());
    }

    // Both programs know the service by its address and CA file alone, speak English and ask no
    // outside address service.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting,
                           std::string("https://") + RoutedHomes::AddressR + ":" + std::to_string(server->Port()) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
    Base::Prefs::SetString(Link::RtcPeer::StunServer1Setting, "");
    Base::Prefs::SetString(Link::RtcPeer::StunServer2Setting, "");
    Base::Prefs::SetString(Security::AppLock::PinKey, "");
    Base::Prefs::Save();
    first.CopyFromTest(Base::Prefs::FileName);
    second.CopyFromTest(Base::Prefs::FileName);
  }
  void TearDown() override {
    first.Stop();
    second.Stop();
    if (server) RoutedHomes::OnThreadIn(homes.R(), [&] { server.reset(); });
    service.reset();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    Base::Prefs::Save();
  }

  // The person at `pc` does `line` (the program's stand-in); with `untilDone`, until it is done
  // (a line that opens a window of its own is done once that window closes).
  ::testing::AssertionResult Person(ProgramPc& pc, const std::string& line, bool untilDone = true) {
    const size_t from = pc.Log().size();
    std::ofstream(fifos[&pc]) << line << "\n";
    if (!pc.WaitForLog("Local user stand-in: " + line + (untilDone ? " done" : ""), Tests::WaitLimitMs, from))
      return ::testing::AssertionFailure() << line << " was not done\n" << pc.Log().substr(from);
    return ::testing::AssertionSuccess();
  }
  // Where the visible widget `name` shows within its window, once it does within `ms`.
  std::optional<QRect> Where(ProgramPc& pc, const std::string& name, int64_t ms = Tests::WaitLimitMs) {
    static const std::regex at(R"(stand-in: \S+ at -?\d+,-?\d+ (\d+)x(\d+) in its window at (-?\d+),(-?\d+))");
    std::optional<QRect> place;
    Tests::WaitUntil([&] {
      const size_t from = pc.Log().size();
      std::ofstream(fifos[&pc]) << "where " << name << "\n";
      std::string log;
      Tests::WaitUntil([&] {
        log = pc.Log().substr(std::min(from, pc.Log().size()));
        return log.find("where " + name + " done") != std::string::npos || log.find("where " + name + " found nothing") != std::string::npos;
      }, 5000);
      std::smatch m;
      if (std::regex_search(log, m, at)) place = QRect(std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2]));
      return place.has_value();
    }, ms);
    return place;
  }
  // The person clicks the widget `name` of the window `title` with the PC's mouse, once it
  // shows: where the window manager put the window, which the program may not know yet.
  ::testing::AssertionResult ClickOn(ProgramPc& pc, const std::string& name, const std::string& title) {
    const auto place = Where(pc, name);
    if (!place) return ::testing::AssertionFailure() << "no " << name << " shows\n" << pc.Log();
    std::optional<QRect> window;
    if (!Tests::WaitUntil([&] { return (window = pc.WindowRect(title)).has_value(); }))
      return ::testing::AssertionFailure() << "no window " << title;
    pc.Click(window->x() + place->center().x(), window->y() + place->center().y());
    return ::testing::AssertionSuccess();
  }
  // What each visible widget `name` shows, a line each (see the stand-in's "read").
  std::vector<std::string> Read(ProgramPc& pc, const std::string& name) {
    const size_t from = pc.Log().size();
    std::ofstream(fifos[&pc]) << "read " << name << "\n";
    std::vector<std::string> lines;
    if (!pc.WaitForLog("Local user stand-in: read " + name + " ", Tests::WaitLimitMs, from)) return lines;
    std::istringstream log(pc.Log().substr(from));
    const std::string head = "Local user stand-in: read " + name + ": ";
    for (std::string line; std::getline(log, line);)
      if (size_t at = line.find(head); at != std::string::npos) lines.push_back(line.substr(at + head.size()));
    return lines;
  }

  // Starts the PC's program in its home (the first in a mount namespace of its own too, with
  // the shadow file over the system's) and signs in from the title bar's account menu; the log
  // line that ends the sign-in is `until`.
  ::testing::AssertionResult StartAndSignIn(ProgramPc& pc, const std::string& home, const std::string& until) {
    std::vector<std::string> args = {"netns", "exec", home};
    if (&pc == &first)
      for (const std::string& a : {std::string("unshare"), std::string("--mount"), std::string("--propagation"), std::string("private"),
                                   std::string("--"), std::string("/bin/sh"), std::string("-c"),
                                   std::string(Tests::LayShadowScript), shadow})
        args.push_back(a);
    args.push_back(PYLONAR_TEST_CLOUD_PROGRAM);
    if (!pc.Launch("ip", args, env[&pc])) return ::testing::AssertionFailure() << "did not start";
    if (!pc.WindowShown("^Pylonar$")) return ::testing::AssertionFailure() << "no window\n" << pc.Output() << pc.Log();
    QImage before;
    // The window has settled once two screenshots in a row agree.
    pc.ShotUntil("started", [&](const QImage& shot) {
      const bool same = !before.isNull() && shot == before;
      before = shot;
      return same;
    });
    const QRect menu(AccountX - 260, AccountY + 12, 280, 160);
    if (!Tests::WaitUntil([&] {
          pc.Click(AccountX, AccountY);
          return !pc.ShotUntil("account-menu", [&](const QImage& s) { return Differing(s, before, menu) > 800; }, 3000).isNull();
        }))
      return ::testing::AssertionFailure() << "the account menu did not open";
    if (auto r = Person(pc, "menu Sign in", false); !r) return r;
    // The service's certificate comes from the run's own authority: the program first says the
    // browser will warn, and its Open button is the notice's default.
    const bool signedIn = Tests::WaitUntil([&] {
      pc.Keys({"Return"});
      return pc.WaitForLog(until, 4000);
    });
    pc.Shot("signed-in");
    if (!signedIn) return ::testing::AssertionFailure() << pc.Log() << pc.Output();
    return ::testing::AssertionSuccess();
  }

  // Opens the sync dialog from the account menu and its Devices tab; the names of the devices
  // listed there, this PC's first.
  std::vector<std::string> DeviceNames(ProgramPc& pc, const std::string& step) {
    QImage home = QImage(QString::fromStdString(pc.Shot(step + "-before")));
    if (!Tests::WaitUntil([&] {
          pc.Click(AccountX, AccountY);
          pc.Keys({"Down", "Return"});
          return pc.WindowShown(SyncTitle, 3000);
        })) {
      ADD_FAILURE() << "no sync dialog\n" << pc.Log();
      return {};
    }
    const auto tabs = Where(pc, "syncTabs");
    const auto sync = pc.WindowRect(SyncTitle);
    if (!tabs || !sync) return {};
    // The tabs are Sync and Devices, side by side.
    pc.Click(sync->x() + tabs->left() + tabs->width() * 3 / 4, sync->y() + tabs->center().y());
    std::vector<std::string> rows;
    Tests::WaitUntil([&] { return (rows = Read(pc, "deviceRow")).size() >= 2; });
    pc.ShotUntil(step, [&](const QImage& s) { return Differing(s, home, s.rect()) > 2000; });
    // A row reads its name (the machine's, as both PCs are named) before the rest; this PC's
    // says so.
    std::vector<std::string> names(2);
    for (const std::string& row : rows) {
      std::string name;
      for (size_t at = 0; name.empty() && at < row.size();) {
        const size_t end = std::min(row.find(" | ", at), row.size());
        if (row.compare(at, Host().size(), Host()) == 0) name = row.substr(at, end - at);
        at = end + 3;
      }
      (row.find(" | This PC") != std::string::npos ? names[0] : names[1]) = name;
    }
    return names;
  }
  std::string Devices() {
    std::string out;
    for (const auto& r : service->store().Query("SELECT id, approved FROM devices ORDER BY created_at, id"))
      out += r.Text(0) + " approved=" + r.Text(1) + "\n";
    return out;
  }
  // The window manager's state of the window `id` on the PC's display: Normal, Iconic, or empty.
  static std::string State(ProgramPc& pc, const std::string& id) {
    const auto r =
        Sys::RunProcess({"xprop", "-id", id, "WM_STATE"}, {.timeoutMs = Tests::Scaled(10000), .env = pc.Environment()});
    static const std::regex state(R"(window state: (\w+))");
    std::smatch m;
    return std::regex_search(r.out, m, state) ? m[1].str() : std::string();
  }
  // The machine's name, which the PCs take as theirs.
  static std::string Host() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
  }
  bool Approved(const std::string& id) { return Devices().find(id + " approved=1") != std::string::npos; }

  RoutedHomes homes;
  Tests::TestCa ca;
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  std::string account, shadow;
  ProgramPc first{"approver", true}, second{"newcomer", true};
  std::map<ProgramPc*, fs::path> fifos;
  std::map<ProgramPc*, ProgramPc::Env> env;
};

TEST_F(ApproveDevice, APersonWithoutALoginPasswordLetsTheSecondPcInFromTheToastTheSettingsAndTheDevicesList) {
  ASSERT_TRUE(StartAndSignIn(first, homes.A(), "cloud: state Running")) << first.Log();
  const std::string firstId = service->store().Query("SELECT id FROM devices")[0].Text(0);
  ASSERT_TRUE(Tests::WaitUntil([&] { return service->hub().Online(account, firstId); })) << first.Log();

  // The person minimises the window and leaves it so.
  const std::string window = Tests::ShownWindowId("^Pylonar$", first.Environment());
  ASSERT_FALSE(window.empty());
  first.X({"windowminimize", window});
  ASSERT_TRUE(Tests::WaitUntil([&] { return State(first, window) == "Iconic"; })) << "the window did not minimise";
  const QImage away = QImage(QString::fromStdString(first.Shot("minimised")));

  // The second PC signs in and is held; the first PC's toast asks about it over the desktop.
  ASSERT_TRUE(StartAndSignIn(second, homes.B(), "cloud: state WaitingApproval")) << second.Log();
  const auto ids = service->store().Query("SELECT id FROM devices WHERE id <> ?", {firstId});
  ASSERT_EQ(1u, ids.size()) << Devices();
  const std::string secondId = ids[0].Text(0);
  ASSERT_TRUE(Where(first, "ToastPrimary")) << first.Log();
  ASSERT_FALSE(first.ShotUntil("toast", [&](const QImage& s) { return Differing(s, away, s.rect()) > 2000; }).isNull());
  // Allow in the toast brings the window back and asks who is there: no biometric check and no
  // app PIN here, so the login password.
  const size_t asked = first.Log().size();
  ASSERT_TRUE(ClickOn(first, "ToastPrimary", ApprovalTitle));
  ASSERT_TRUE(first.WaitForLog("Biometric check: not available", Tests::WaitLimitMs, asked)) << first.Log().substr(asked);
  EXPECT_TRUE(Tests::WaitUntil([&] { return State(first, window) == "Normal"; })) << "the window stayed minimised";
  EXPECT_TRUE(first.WindowShown(ApprovalTitle)) << "no approval dialog shows";
  ASSERT_TRUE(first.WindowShown(PasswordTitle)) << first.Log().substr(asked);
  first.ShotUntil("password-asked", [&](const QImage& s) { return Differing(s, away, s.rect()) > 20000; });

  // The user has no login password: an empty one is not checked, and the prompt says whole
  // where the app PIN is set.
  first.Keys({"Return"});
  std::vector<std::string> said;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    said = Read(first, "passwordPromptError");
    return !said.empty() && said[0].find("App lock") != std::string::npos;
  })) << first.Log().substr(asked);
  EXPECT_NE(said[0].find("set an app PIN in Settings \xE2\x80\xBA General \xE2\x80\xBA App lock"), std::string::npos) << said[0];
  EXPECT_EQ(said[0].find("(cut)"), std::string::npos) << "the prompt cuts its text: " << said[0];
  first.Shot("empty-password");

  // The person gives up there and closes the approval too: the PC still waits.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"Escape"});
    return Tests::WaitUntil([&] { return !first.WindowShown(ApprovalTitle, 500); }, 3000);
  })) << first.Log().substr(asked);
  EXPECT_FALSE(Approved(secondId)) << Devices();
  first.Shot("approval-closed");

  // The bell's notice of the request, "Click to decide on the approval", brings the approval
  // back; the person closes it again.
  ASSERT_TRUE(ClickOn(first, "NoticeBell", "^Pylonar$"));
  ASSERT_TRUE(ClickOn(first, "NoticeRow", NoticesTitle)) << "the bell's list did not open";
  EXPECT_TRUE(first.WindowShown(ApprovalTitle)) << "the bell's notice opened no approval\n" << first.Log();
  first.Shot("approval-from-the-bell");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"Escape"});
    return Tests::WaitUntil([&] { return !first.WindowShown(ApprovalTitle, 500); }, 3000);
  }));

  // The settings' search finds the app PIN; its button sets one, and says so after.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"ctrl+comma"});
    return first.WindowShown(SettingsTitle, 3000);
  })) << first.Log();
  // The window opens on the General page, whose app lock the person does not see: it is on
  // the Looks page when it searches.
  std::optional<QRect> settings = first.WindowRect(SettingsTitle);
  ASSERT_TRUE(settings);
  first.Click(settings->x() + LooksEntryX, settings->y() + LooksEntryY);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !Where(first, "settingsPinEdit", 1000); })) << "the General page stays";
  ASSERT_TRUE(Person(first, "fill settingsSearch app PIN"));
  ASSERT_TRUE(Where(first, "settingsPinEdit")) << "the search did not find the app PIN\n" << first.Log();
  first.Shot("settings-found-pin");
  // The button's words follow its glyph.
  auto says = [&](const std::string& words) {
    const std::vector<std::string> button = Read(first, "settingsPinEdit");
    return button.size() == 1 && button[0].size() > words.size() && button[0].ends_with(" " + words);
  };
  EXPECT_TRUE(says("Set PIN")) << Read(first, "settingsPinEdit")[0];
  ASSERT_TRUE(Person(first, "click settingsPinEdit", false));
  ASSERT_TRUE(Where(first, "NewPin"));
  ASSERT_TRUE(Person(first, std::string("fill NewPin ") + Pin));
  ASSERT_TRUE(Person(first, std::string("fill ConfirmPin ") + Pin));
  first.Shot("pin-typed");
  const size_t set = first.Log().size();
  ASSERT_TRUE(ClickOn(first, "PinSave", "^Set PIN$"));
  ASSERT_TRUE(first.WaitForLog("Local user stand-in: click settingsPinEdit done", Tests::WaitLimitMs, set)) << first.Log().substr(set);
  ASSERT_TRUE(Tests::WaitUntil([&] { return says("Change PIN"); }))
      << "the found button still reads " << Read(first, "settingsPinEdit")[0];
  first.Shot("pin-set");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"Escape"});
    return Tests::WaitUntil([&] { return !first.WindowShown(SettingsTitle, 500); }, 3000);
  }));

  // Back to the waiting PC through the Devices list, whose Allow opens the approval again; the
  // app PIN lets it in.
  const std::vector<std::string> onFirst = DeviceNames(first, "devices");
  ASSERT_EQ(2u, onFirst.size());
  ASSERT_TRUE(ClickOn(first, "deviceAllow", SyncTitle)) << "the waiting PC has no Allow in the Devices list";
  ASSERT_TRUE(first.WindowShown(ApprovalTitle)) << first.Log();
  // The approval names the waiting PC as the list does: both PCs have the machine's name.
  const std::vector<std::string> named = Read(first, "approvalName");
  ASSERT_EQ(1u, named.size()) << first.Log();
  EXPECT_EQ(onFirst[1], named[0]) << "the approval names the PC otherwise than the list";
  const size_t again = first.Log().size();
  const QImage dialog = QImage(QString::fromStdString(first.Shot("approval-again")));
  ASSERT_TRUE(ClickOn(first, "approvalAllow", ApprovalTitle));
  ASSERT_TRUE(first.WaitForLog("Biometric check: not available", Tests::WaitLimitMs, again)) << first.Log().substr(again);
  ASSERT_TRUE(Where(first, "approvalPin")) << first.Log().substr(again);
  ASSERT_FALSE(first.ShotUntil("approval-pin", [&](const QImage& s) { return Differing(s, dialog, s.rect()) > 300; }).isNull());
  first.Type(Pin);
  first.Keys({"Return"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return Approved(secondId); })) << first.Log().substr(again) << Devices();
  ASSERT_TRUE(second.WaitForLog("cloud: state Running")) << second.Log();
  first.Shot("approved");

  // Each PC names the two alike: this PC and the other, as the other names them.
  const std::vector<std::string> onSecond = DeviceNames(second, "devices");
  ASSERT_EQ(2u, onSecond.size());
  EXPECT_NE(onFirst[0], onFirst[1]);
  EXPECT_EQ(onFirst[0], onSecond[1]) << "the first PC";
  EXPECT_EQ(onFirst[1], onSecond[0]) << "the second PC";
}

}  // namespace
}  // namespace Pylonar
