// Two PCs as two real programs (each its own HOME, display and window manager) against a real
// pylonar-cloud on loopback HTTPS with a certificate authority made for the run, on each of the
// service's back ends. Each program knows only the service's address and the CA file from its
// settings. The browser that the sign-in opens is a stand-in that does what the service's own
// page does: it loads the page, posts the e-mail and password to the page's sign-in route and
// hands the tokens to the program's loopback listener as a plain-text request.
// The first PC signs in and turns end-to-end protection on from its sync dialog, which asks its
// person for the login password: the program checks it with the system's own PAM stack. Each
// program runs in a mount namespace of its own where a copy of the shadow file, holding a
// password the test chose for the user running it, lies over /etc/shadow; nothing of the
// machine changes. The second PC then signs in and is held; the first PC's approval dialog opens
// from the hub's announcement, both PCs show the same comparison code, the first lets the
// second in and hands it the key. A host saved on either PC reaches the other through the hub,
// a one-time code added by hand on the first shows in the second's code list, and the
// service's store holds them and the link secret sealed only. A look chosen on the first PC's
// looks page reaches the running second PC through the service's hub.
#include <QImage>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cloud_service/test_support.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/hosts/vault.h"
#include "main/security/pin_lock.h"
#include "platform/identity/identity_check.h"
#include "platform/process.h"
#include "tests/together/programs/service_account_test_support.h"
#include "tests/together/programs/two_pc_program_test_support.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::CodeShape;
using Tests::CodeTone;
using Tests::Differing;
using Tests::ProgramPc;

constexpr const char* Email = "pat@example.test";
constexpr const char* Password = "correct horse battery";
constexpr const char* Pin = "2468";
// The login password of the user running the programs, in their shadow file.
constexpr const char* LoginPassword = "login words 7";
// The approval dialog's Allow button, from the dialog's top-left corner: before the codes show
// and once they do. The second PC's sync dialog's Close button and its received-key window's
// "they match" button on its screen.
constexpr int AllowX = 394, AllowY = 297, AllowCodeX = 334, AllowCodeY = 326;
constexpr int SyncCloseX = 720, SyncCloseY = 582, MatchX = 644, AnswerY = 473;
// The home page's list of saved computers, below its search.
const QRect SavedList(45, 225, 290, 160);
// The home page's New computer button.
constexpr int NewHostX = 880, NewHostY = 171;
// The sync dialog's Devices tab from its top-left corner.
constexpr int DevicesTabX = 135, DevicesTabY = 98;
// The other device's Sign out button on the Devices tab, from the dialog's top-left corner.
constexpr int SignOutX = 448, SignOutY = 300;
// A question's confirming button from its bottom-right corner.
constexpr int ConfirmFromRight = 65, ConfirmFromBottom = 37;
constexpr const char* HostName = "Attic server";
constexpr const char* HostAddress = "attic.example.org";
// The host the second PC saves.
constexpr const char* SecondHostName = "Cellar printer";
constexpr const char* SecondHostAddress = "cellar.example.org";
// The title bar's one-time codes button and its window; the code typed in by hand there.
constexpr int CodesX = 785, CodesY = 60;
constexpr const char* CodesTitle = "^One-time codes$";
constexpr const char* ByHandTitle = "^Enter a code by hand$";
constexpr const char* CodesPasswordTitle = "^Open the one-time code list$";
constexpr const char* CodeIssuer = "Attic mail";
constexpr const char* CodeAccount = "pat";
constexpr const char* CodeSecret = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";
// In the codes window, from its top: the locked list's app PIN box, and the list's Add
// button (from the right edge).
constexpr int CodesPinY = 344, CodesAddY = 19, CodesAddFromRight = 57;
// The locked list's login password button, from the codes window's top, where there is no PIN.
constexpr int CodesPasswordY = 312;
// The first code's card in the list, from the codes window's top.
constexpr int CodeCardTop = 56, CodeCardHeight = 110;
// The code dialog's fields from its top, and its Add button from its bottom-right corner.
constexpr int ByHandIssuerY = 97, ByHandAccountY = 140, ByHandSecretY = 183, ByHandAddFromRight = 52, ByHandAddFromBottom = 37;
constexpr const char* ApprovalTitle = "Device approval request";
constexpr const char* HandOverTitle = "^Handing over the account key$";
constexpr const char* SyncTitle = "Cloud sync";
constexpr const char* TurnOnTitle = "Turn on end-to-end encryption";
constexpr const char* MergeTitle = "Merge this PC's data into the account?";
constexpr const char* PasswordTitle = "Confirm it is you to change end-to-end encryption";
// The key card's Turn on button from the sync dialog's bottom-left corner, the page scrolled to its end.
constexpr int TurnOnFromLeft = 81, TurnOnFromBottom = 155;
// The question's On button from its bottom-right corner.
constexpr int OnFromRight = 48, OnFromBottom = 37;


// A copy of the system's shadow file in which `user`'s password is `password` (a SHA-512 crypt
// hash made by openssl); the file's path, or empty with the reason in `why`.
std::string ShadowWith(const std::string& user, const std::string& password, std::string* why) {
  auto hash =
      Sys::RunProcess({"openssl", "passwd", "-6", "-stdin"}, {.timeoutMs = Tests::Scaled(10000), .input = password});
  if (hash.exitCode != 0) {
    *why = "cannot make the test shadow file: " + hash.err;
    return {};
  }
  std::string file = Tests::ShadowFileWith(user, hash.out.substr(0, hash.out.find('\n')));
  if (file.empty()) *why = "the shadow file has no entry for " + user;
  return file;
}

// Run on each of the service's back ends: "sqlite" or "postgres".
class OwnService : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    // The programs' own mount namespaces need root (the tests make network namespaces too).
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the programs' mount namespaces";
    PYLONAR_REQUIRE_TOOL("unshare");
    PYLONAR_REQUIRE_TOOL("openssl");
    shadow = ShadowWith(Sys::PasswordCheck::CurrentUser(), LoginPassword, &why);
    ASSERT_FALSE(shadow.empty()) << why;
    if (!first.StartDisplay(&why) || !second.StartDisplay(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(ca.Make(&why)) << why;
    CloudService::Config c;
    c.listen = "127.0.0.1";
    c.port = 0;
    c.certFile = ca.certFile.string();
    c.keyFile = ca.keyFile.string();
    if (GetParam() == "postgres") {
      ASSERT_TRUE(pg.Start(&why)) << why;
      c.database = pg.Url();
    } else {
      c.database = "sqlite:" + (Tests::MakeTempDir("cloud-db") / "cloud.db").string();
    }
    database = c.database;
    c.stateDir = Tests::MakeTempDir("cloud-state").string();
    c.passwordCost = "min";
    c.threads = 4;
    c.rateLimitPerMinute = 1000;
    auto store = CloudService::OpenStore(c.database);
    store->Migrate();
    service = std::make_unique<CloudService::Service>(c, std::move(store));
    Tests::AddAnsweredAccount(*service, Email, Password);
    server = std::make_unique<CloudService::Server>(*service);
    ASSERT_TRUE(server->Start(&why)) << why;

    env = Tests::SignInBrowser(ca, Email, Password);

    // Both programs know the service by its address and its CA file alone.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://127.0.0.1:" + std::to_string(server->Port()) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca.caFile.string());
    Base::Prefs::Save();
    second.CopyFromTest(Base::Prefs::FileName);
    // Only the first has an app PIN, which confirms the person there.
    Security::AppLock::SetPin(Pin);
    Base::Prefs::Save();
  }
  void TearDown() override {
    first.Stop();
    second.Stop();
    server.reset();
    service.reset();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, "");
    Base::Prefs::Save();
  }

  // Starts the PC's program in a mount namespace of its own, with the test's shadow file over
  // the system's, and signs in from the title bar's account menu.
  ::testing::AssertionResult StartAndSignIn(ProgramPc& pc, const std::string& until) {
    // unshare and the shell exec in turn, so the process the test ends is the program itself.
    if (!pc.Launch("unshare", {"--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                               Tests::LayShadowScript, shadow, PYLONAR_PROGRAM},
                   env))
      return ::testing::AssertionFailure() << "did not start";
    if (auto seen = pc.ProgramShows("^Pylonar$", 60000)) return ::testing::AssertionFailure() << *seen << "\n" << pc.Log();
    // The window has settled once two screenshots in a row agree (but for a caret).
    const QImage before = pc.ShotSettled(pc.Name() + "-started", 30000);
    if (before.isNull()) return ::testing::AssertionFailure() << pc.Name() << ": the window did not settle within 30 s (scaled)";
    QRect menu(AccountX - 260, AccountY + 12, 280, 160);
    if (!Tests::WaitUntil([&] {
          pc.Click(AccountX, AccountY);
          return !pc.ShotUntil(pc.Name() + "-account-menu", [&](const QImage& s) { return Differing(s, before, menu) > 800; }, 3000).isNull();
        }, 20000))
      return ::testing::AssertionFailure() << "the account menu did not open";
    pc.Keys({"Down", "Return"});
    // The service's certificate comes from the run's own authority: the person is told first
    // that the browser will warn, and goes on with the notice's default button.
    const std::string notice = "^(Your browser will show a warning|브라우저에 경고가 표시됩니다)$";
    if (!pc.WindowShown(notice, 30000)) return ::testing::AssertionFailure() << "no notice before the browser within 30 s\n" << pc.Log();
    pc.Shot(pc.Name() + "-sign-in-notice");
    if (!Tests::WaitUntil([&] {
          pc.Keys({"Return"});
          return !pc.WindowShown(notice, 1000);
        }, 20000))
      return ::testing::AssertionFailure() << "the notice stays";
    if (!pc.WaitForLog(until, 30000)) return ::testing::AssertionFailure() << pc.Log();
    return ::testing::AssertionSuccess();
  }

  // The account's devices as the service keeps them: id, approved and removed.
  std::string Devices() {
    std::string out;
    for (const auto& r : service->store().Query("SELECT id, approved, removed FROM devices ORDER BY created_at, id"))
      out += r.Text(0) + " approved=" + r.Text(1) + " removed=" + (r.Text(2) == "0" ? "0" : "1") + "\n";
    return out;
  }
  // Presses the button at (fromRight, fromBottom) of the window `title` until the program asks
  // who is there (no biometric check on these PCs); the window's place, or none.
  static std::optional<QRect> PressUntilAsked(ProgramPc& pc, const std::string& title, int fromRight, int fromBottom) {
    std::optional<QRect> window;
    if (!Tests::WaitUntil([&] { return (window = pc.WindowRect(title)).has_value(); })) return std::nullopt;
    size_t seen = pc.Log().size();
    if (!Tests::WaitUntil([&] {
          pc.Click(window->right() - fromRight, window->bottom() - fromBottom);
          return pc.WaitForLog("Biometric check: not available", 1500, seen);
        }, 20000))
      return std::nullopt;
    return window;
  }
  // Opens the sync dialog from the title bar's account menu; the dialog's place, or none.
  static std::optional<QRect> OpenSync(ProgramPc& pc) {
    std::optional<QRect> sync;
    Tests::WaitUntil([&] {
      pc.Click(AccountX, AccountY);
      pc.Keys({"Down", "Return"});
      return Tests::WaitUntil([&] { return (sync = pc.WindowRect(SyncTitle)).has_value(); }, 3000);
    }, 20000);
    return sync;
  }
  // Whether the account's end-to-end record says protection is on.
  bool E2eOn(const std::string& account) {
    nlohmann::json e2e = service->Record(account, "e2e");
    return e2e.is_object() && e2e.contains("on") && e2e["on"] == true;
  }
  bool Removed(const std::string& id) {
    auto r = service->store().Query("SELECT removed FROM devices WHERE id = ?", {id});
    return !r.empty() && r[0].Text(0) != "0";
  }
  std::vector<std::string> DeviceIds() {
    std::vector<std::string> ids;
    for (const auto& r : service->store().Query("SELECT id FROM devices ORDER BY created_at, id")) ids.push_back(r.Text(0));
    return ids;
  }

  // What the back end keeps, as a file or a dump; the service is stopped first.
  std::string Stored() {
    server.reset();
    service.reset();
    if (GetParam() == "postgres") return pg.Dump();
    std::string stored;
    const std::string file = database.substr(std::string("sqlite:").size());
    for (const std::string& f : {file, file + "-wal"}) stored += Sys::ReadWholeFile(f).value_or("");
    return stored;
  }
  std::string Hosts(ProgramPc& pc) { return Sys::ReadWholeFile(pc.DataFolder() / Hosts::Vault::HostsFileName).value_or(""); }
  // The PC's one-time codes file (sealed by its vault).
  std::string Codes(ProgramPc& pc) { return Sys::ReadWholeFile(pc.DataFolder() / Hosts::Vault::OtpFileName).value_or(""); }
  // How many documents of `collection` the device uploaded.
  int64_t Uploads(const char* collection, const std::string& device) {
    return service->store().Query("SELECT COUNT(*) FROM documents WHERE collection = ? AND device_id = ?", {collection, device})[0].Int(0);
  }

  // Saves a host from the home page's New computer button, as the person there types it, and
  // waits until the PC uploaded it; the PC's first upload asks whether its data joins the
  // account, which it does.
  ::testing::AssertionResult SaveHost(ProgramPc& pc, const std::string& device, const std::string& name, const std::string& address) {
    const int64_t before = Uploads("docs", device);
    QImage home = QImage(QString::fromStdString(pc.Shot("own-home")));
    if (!Tests::WaitUntil([&] {
          pc.Click(NewHostX, NewHostY);
          return !pc.ShotUntil("own-new-host", [&](const QImage& s) { return Differing(s, home, s.rect()) > 20000; }, 3000).isNull();
        }))
      return ::testing::AssertionFailure() << "no host editor\n" << pc.Log();
    const size_t seen = pc.Log().size();
    pc.Type(name);
    pc.Keys({"Tab"});
    pc.Type(address);
    pc.Keys({"ctrl+s"});
    if (!Tests::WaitUntil([&] { return Hosts(pc).find(name) != std::string::npos; })) return ::testing::AssertionFailure() << "not saved\n" << pc.Log();
    if (!Tests::WaitUntil([&] { return Uploads("docs", device) > before || pc.Log().find("cloud: merge question", seen) != std::string::npos; }, 30000))
      return ::testing::AssertionFailure() << "neither uploaded nor asked\n" << pc.Log();
    if (Uploads("docs", device) == before) {
      if (!pc.WindowShown(MergeTitle, 30000)) return ::testing::AssertionFailure() << "no merge question\n" << pc.Log();
      pc.Shot("own-merge-question");
      if (!Tests::WaitUntil([&] {
            pc.Keys({"Return"});
            return Tests::WaitUntil([&] { return !pc.WindowRect(MergeTitle).has_value(); }, 2000);
          }))
        return ::testing::AssertionFailure() << "the merge question stayed\n" << pc.Log();
      if (!Tests::WaitUntil([&] { return Uploads("docs", device) > before; }, 30000)) return ::testing::AssertionFailure() << "not uploaded\n" << pc.Log();
    }
    return ::testing::AssertionSuccess();
  }

  // Opens the codes window from the title bar and its list, which hides behind a lock (no
  // biometric check on these PCs): with the app PIN where the PC has one, else with the login
  // password; the window's place and the list as shown, or none.
  std::optional<std::pair<QRect, QImage>> OpenCodes(ProgramPc& pc, bool pin) {
    size_t seen = pc.Log().size();
    if (!Tests::WaitUntil([&] {
          pc.Click(CodesX, CodesY);
          return pc.WindowShown(CodesTitle, 3000);
        }))
      return std::nullopt;
    std::optional<QRect> codes;
    if (!pc.WaitForLog("Biometric check: not available", 20000, seen) || !(codes = pc.WindowRect(CodesTitle))) return std::nullopt;
    QImage locked = QImage(QString::fromStdString(pc.Shot("own-codes-locked")));
    if (pin) {
      pc.Click(codes->center().x(), codes->top() + CodesPinY);
      pc.Type(Pin);
    } else {
      if (!Tests::WaitUntil([&] {
            pc.Click(codes->center().x(), codes->top() + CodesPasswordY);
            return pc.WindowShown(CodesPasswordTitle, 3000);
          })) {
        pc.Shot("own-codes-password-asked");
        ADD_FAILURE() << "no password prompt\n" << pc.Log();
        return std::nullopt;
      }
      pc.Type(LoginPassword);
    }
    pc.Keys({"Return"});
    QImage list = pc.ShotUntil("own-codes-list", [&](const QImage& s) { return Differing(s, locked, *codes) > 3000; });
    if (list.isNull()) return std::nullopt;
    return std::pair(*codes, list);
  }

  // Adds a one-time code by hand: the codes window's Add menu's fourth entry asks for it.
  ::testing::AssertionResult AddCode(ProgramPc& pc) {
    auto opened = OpenCodes(pc, true);
    if (!opened) return ::testing::AssertionFailure() << "the codes did not open\n" << pc.Log();
    const QRect* codes = &opened->first;
    const QImage& list = opened->second;
    emptyCodes = list;
    if (!Tests::WaitUntil([&] {
          pc.Click(codes->right() - CodesAddFromRight, codes->top() + CodesAddY);
          pc.ShotUntil("own-codes-add-menu", [&](const QImage& s) { return Differing(s, list, s.rect()) > 2000; }, 3000);
          pc.Keys({"Down", "Down", "Down", "Down", "Return"});
          return pc.WindowShown(ByHandTitle, 3000);
        }))
      return ::testing::AssertionFailure() << "no code dialog\n" << pc.Log();
    std::optional<QRect> dialog = pc.WindowRect(ByHandTitle);
    if (!dialog) return ::testing::AssertionFailure() << "the code dialog went";
    QImage empty = QImage(QString::fromStdString(pc.Shot("own-code-dialog")));
    // Each field is clicked, then typed into once the dialog shows what it took.
    for (auto [y, text] : {std::pair(ByHandIssuerY, CodeIssuer), std::pair(ByHandAccountY, CodeAccount), std::pair(ByHandSecretY, CodeSecret)}) {
      const QRect field(dialog->left() + 20, dialog->top() + y - 15, dialog->width() - 40, 30);
      pc.Click(field.center().x(), field.center().y());
      pc.Type(text);
      if (pc.ShotUntil("own-code-typed", [&](const QImage& s) { return Differing(s, empty, field) > 100; }).isNull())
        return ::testing::AssertionFailure() << "the field at " << y << " took nothing";
    }
    if (!Tests::WaitUntil([&] {
          pc.Click(dialog->right() - ByHandAddFromRight, dialog->bottom() - ByHandAddFromBottom);
          return Tests::WaitUntil([&] { return !pc.WindowRect(ByHandTitle).has_value(); }, 2000);
        }))
      return ::testing::AssertionFailure() << "the code dialog stayed\n" << pc.Log();
    if (pc.ShotUntil("own-code-added", [&](const QImage& s) { return Differing(s, list, *codes) > 2000; }).isNull())
      return ::testing::AssertionFailure() << "no code in the list\n" << pc.Log();
    if (!Tests::WaitUntil([&] {
          pc.Keys({"Escape"});
          return Tests::WaitUntil([&] { return !pc.WindowRect(CodesTitle).has_value(); }, 2000);
        }))
      return ::testing::AssertionFailure() << "the codes window stayed";
    return ::testing::AssertionSuccess();
  }

  Tests::TestCa ca;
  Tests::PgCluster pg;
  std::string shadow, database;
  std::unique_ptr<CloudService::Service> service;
  std::unique_ptr<CloudService::Server> server;
  ProgramPc::Env env;
  // The first PC's code list before its code was added.
  QImage emptyCodes;
  ProgramPc first{"own-first", false}, second{"own-second", true};
};

TEST_P(OwnService, TheFirstPcProtectsTheAccountLetsTheSecondInAfterTheCodesAndItsHostReachesIt) {
  ASSERT_TRUE(StartAndSignIn(first, "cloud: state Running")) << first.Log();
  ASSERT_EQ(DeviceIds().size(), 1u) << Devices();
  const std::string firstId = DeviceIds()[0];
  const std::string account = service->store().Query("SELECT account_id FROM devices")[0].Text(0);
  ASSERT_TRUE(Tests::WaitUntil([&] { return service->hub().Online(account, firstId); }, 20000)) << first.Log();

  // The link secret the first PC gave the account while protection was off, in the clear.
  auto linkSecret = [&] { return Base::JsonFields::Text(service->Record(account, "link-secret"), "secret"); };
  ASSERT_TRUE(Tests::WaitUntil([&] { return !linkSecret().empty(); })) << first.Log();
  const std::string plainLinkSecret = linkSecret();

  // Protection on from the first PC's sync dialog: asked, then the login password.
  std::optional<QRect> sync;
  ASSERT_TRUE((sync = OpenSync(first)).has_value()) << first.Log();
  // The key card sits below the history card: the page scrolled to its end.
  QImage page = QImage(QString::fromStdString(first.Shot("own-sync-dialog")));
  const QPoint pageMiddle(sync->center().x(), sync->top() + 300);
  first.X({"mousemove", std::to_string(pageMiddle.x()), std::to_string(pageMiddle.y()), "click", "--repeat", "12", "5"});
  QImage card = first.ShotUntil("own-sync-key-card", [&](const QImage& s) { return Differing(s, page, *sync) > 2000; });
  ASSERT_FALSE(card.isNull()) << first.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(sync->left() + TurnOnFromLeft, sync->bottom() - TurnOnFromBottom);
    return first.WindowShown(TurnOnTitle, 3000);
  }, 20000)) << first.Log();
  first.Shot("own-turn-on-asked");
  // Confirmed, the person at the PC is asked for the login password: no biometric check here.
  ASSERT_TRUE(PressUntilAsked(first, TurnOnTitle, OnFromRight, OnFromBottom)) << first.Log();
  ASSERT_TRUE(first.WindowShown(PasswordTitle)) << first.Log();
  first.ShotUntil("own-login-password", [&](const QImage& s) { return Differing(s, card, *sync) > 2000; });
  EXPECT_FALSE(E2eOn(account));
  // PAM takes the user's password from the shadow file of the program's namespace.
  first.Type(LoginPassword);
  first.Shot("own-login-typed");
  first.Keys({"Return"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return E2eOn(account); }, 20000)) << first.Output() << first.Log();
  // The window says so and shows the recovery code once.
  QImage on = first.ShotUntil("own-protection-on", [&](const QImage& s) { return Differing(s, card, *sync) > 2000; });
  ASSERT_FALSE(on.isNull()) << first.Log();
  first.Keys({"Return"});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"Escape"});
    return Tests::WaitUntil([&] { return !first.WindowRect(SyncTitle).has_value(); }, 2000);
  })) << first.Log();

  // The second PC signs in and is held: protection is on and it has no key.
  QImage firstBefore = QImage(QString::fromStdString(first.Shot("own-before-request")));
  ASSERT_TRUE(StartAndSignIn(second, "cloud: state WaitingApproval")) << second.Log();
  ASSERT_EQ(DeviceIds().size(), 2u) << Devices();
  const std::string secondId = DeviceIds()[0] == firstId ? DeviceIds()[1] : DeviceIds()[0];
  EXPECT_NE(Devices().find(secondId + " approved=0"), std::string::npos) << Devices();
  // The service announces the newcomer on the first PC's hub: its approval dialog opens.
  QImage asked = first.ShotUntil("own-approval-dialog", [&](const QImage& s) { return Differing(s, firstBefore, s.rect()) > 20000; });
  ASSERT_FALSE(asked.isNull()) << first.Log();
  std::optional<QRect> dialog;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (dialog = first.WindowRect(ApprovalTitle)).has_value(); }));
  // Allow starts the comparison through the service: both PCs show the code.
  size_t secondSeen = second.Log().size();
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(dialog->x() + AllowX, dialog->y() + AllowY);
    return second.WaitForLog("cloud: a comparison code is shown", 1500, secondSeen);
  }, 30000)) << first.Log() << second.Log();
  const QRect firstCodeArea(dialog->x() + 13, dialog->y() + 208, 420, 70), secondCodeArea(272, 330, 460, 130);
  QImage firstCode = first.ShotUntil("own-approval-code", [&](const QImage& s) {
    return CodeShape(s, firstCodeArea, CodeTone(s, firstCodeArea)).size() > 40;
  });
  ASSERT_FALSE(firstCode.isNull()) << first.Log();
  const QRgb tone = CodeTone(firstCode, firstCodeArea);
  const std::vector<QPoint> shown = CodeShape(firstCode, firstCodeArea, tone);
  // The second PC's sync dialog, opened from its account card, shows the same six digits.
  second.Click(190, 688);
  QImage secondCode = second.ShotUntil("own-waiting-code", [&](const QImage& s) { return CodeShape(s, secondCodeArea, tone).size() > 40; });
  ASSERT_FALSE(secondCode.isNull()) << second.Log();
  EXPECT_EQ(shown, CodeShape(secondCode, secondCodeArea, tone)) << "the two PCs show different codes";
  second.Click(SyncCloseX, SyncCloseY);

  // The person allows on the first PC with the app PIN; the key goes to the second in a box.
  size_t firstSeen = first.Log().size();
  first.Click(dialog->x() + AllowCodeX, dialog->y() + AllowCodeY);
  ASSERT_TRUE(first.WaitForLog("Biometric check: not available", 20000, firstSeen)) << first.Log();
  first.ShotUntil("own-approval-pin", [&](const QImage& s) { return Differing(s, firstCode, *dialog) > 300; });
  first.Type(Pin);
  first.Keys({"Return"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return Devices().find(secondId + " approved=1") != std::string::npos; }, 20000))
      << first.Log() << Devices();
  ASSERT_TRUE(first.WaitForLog("cloud: key box for " + secondId.substr(0, 8) + ": 200", 20000, firstSeen)) << first.Log();
  // The dialog became the hand-over, which says the key went and stays until its person closes
  // it, however soon the service tells the hub of the allow.
  ASSERT_TRUE(first.WindowShown(HandOverTitle)) << first.Log();
  first.Shot("own-key-handed-over");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"Return"});
    return Tests::WaitUntil([&] { return !first.WindowRect(HandOverTitle).has_value(); }, 2000);
  })) << first.Log();
  ASSERT_TRUE(second.WaitForLog("cloud: a key box waits for the person to confirm the code", 30000)) << first.Log() << second.Log();
  QImage received = second.ShotUntil("own-key-received", [&](const QImage& s) { return CodeShape(s, s.rect(), tone).size() > 40; });
  ASSERT_FALSE(received.isNull()) << second.Log();
  EXPECT_EQ(shown, CodeShape(received, received.rect(), tone));
  secondSeen = second.Log().size();
  second.Click(MatchX, AnswerY);
  ASSERT_TRUE(second.WaitForLog("cloud: the end-to-end key was taken from its box", 20000, secondSeen)) << second.Log();
  ASSERT_TRUE(second.WaitForLog("cloud: state Running", 20000, secondSeen)) << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return service->hub().Online(account, secondId); }, 20000)) << second.Log();

  // A host saved on the first PC: uploaded sealed, announced on the hub, pulled by the second.
  ASSERT_TRUE(SaveHost(first, firstId, HostName, HostAddress));
  EXPECT_TRUE(Tests::WaitUntil([&] { return Hosts(second).find(HostName) != std::string::npos; }, 2000))
      << "the second PC did not have the host 2 s after the upload\n" << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Hosts(second).find(HostName) != std::string::npos; }, 30000)) << second.Log();
  second.ShotUntil("own-second-host", [](const QImage& s) { return ProgramPc::NotBlank(s, s.rect()); });
  // And the other way.
  const QImage firstList = QImage(QString::fromStdString(first.Shot("own-first-one-host")));
  ASSERT_TRUE(SaveHost(second, secondId, SecondHostName, SecondHostAddress));
  EXPECT_TRUE(Tests::WaitUntil([&] { return Hosts(first).find(SecondHostName) != std::string::npos; }, 2000))
      << "the first PC did not have the second's host 2 s after the upload\n" << first.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Hosts(first).find(SecondHostName) != std::string::npos; }, 30000)) << first.Log();
  // The first PC's list of saved computers shows it beside its own.
  EXPECT_FALSE(first.ShotUntil("own-first-host", [&](const QImage& s) { return Differing(s, firstList, SavedList) > 500; }).isNull());

  // A one-time code added on the first PC reaches the second's codes.
  const std::string secondCodes = Codes(second);
  ASSERT_TRUE(AddCode(first));
  ASSERT_TRUE(Tests::WaitUntil([&] { return Uploads("otp", firstId) > 0; }, 30000)) << first.Log();
  EXPECT_TRUE(Tests::WaitUntil([&] { return !Codes(second).empty() && Codes(second) != secondCodes; }, 2000))
      << "the second PC did not have the code 2 s after the upload\n" << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return !Codes(second).empty() && Codes(second) != secondCodes; }, 30000)) << second.Log();
  // The second PC's codes window lists it, opened with the login password there.
  auto secondList = OpenCodes(second, false);
  ASSERT_TRUE(secondList) << second.Log();
  const QRect codeCard = secondList->first.adjusted(18, CodeCardTop, -18, CodeCardTop + CodeCardHeight - secondList->first.height());
  EXPECT_GT(Differing(secondList->second, emptyCodes, codeCard), 2000) << "no code card in the second PC's list";

  // The second PC is removed from the first PC's device list.
  ASSERT_TRUE((sync = OpenSync(first)).has_value()) << first.Log();
  QImage syncPage = QImage(QString::fromStdString(first.Shot("own-sync-again")));
  first.Click(sync->left() + DevicesTabX, sync->top() + DevicesTabY);
  QImage devices = first.ShotUntil("own-devices", [&](const QImage& s) { return Differing(s, syncPage, *sync) > 2000; });
  ASSERT_FALSE(devices.isNull()) << first.Log();
  // The other PC's row has the sign-out button; the question that follows is confirmed.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(sync->left() + SignOutX, sync->top() + SignOutY);
    return first.WindowShown("^Sign out vm", 2000);
  })) << first.Log();
  first.Shot("own-remove-asked");
  secondSeen = second.Log().size();
  std::optional<QRect> question = first.WindowRect("^Sign out vm");
  ASSERT_TRUE(question);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(question->right() - ConfirmFromRight, question->bottom() - ConfirmFromBottom);
    return Tests::WaitUntil([&] { return Removed(secondId); }, 2000);
  })) << first.Log() << Devices();
  // The removed PC hears it at once and signs out; the service refuses it from then on.
  ASSERT_TRUE(second.WaitForLog("cloud: state SignedOut", 20000, secondSeen)) << second.Log();
  EXPECT_FALSE(service->hub().Online(account, secondId));
  QImage signedOut = second.ShotUntil("own-second-signed-out", [](const QImage& s) { return ProgramPc::NotBlank(s, s.rect()); });
  ASSERT_FALSE(signedOut.isNull());

  // The phone link of each PC read the account's relay answer (none is configured) as no relay.
  for (ProgramPc* pc : {&first, &second}) {
    EXPECT_NE(pc->Log().find("Phone link: the account gave no relay servers"), std::string::npos) << pc->Name();
    EXPECT_EQ(pc->Log().find("relay servers could not be read"), std::string::npos) << pc->Log();
  }

  // The service keeps the hosts, the code and the link secret sealed: none is in the store
  // in the clear, nor the link secret the account had before protection was on.
  const std::string sealedLinkSecret = linkSecret();
  const std::string stored = Stored();
  ASSERT_NE(stored.find(secondId), std::string::npos) << "the store holds the data";
  for (const std::string& plain : {std::string(HostName), std::string(HostAddress), std::string(SecondHostName), std::string(SecondHostAddress),
                                    std::string(CodeSecret), plainLinkSecret})
    EXPECT_EQ(stored.find(plain), std::string::npos) << plain;
  EXPECT_EQ(0u, sealedLinkSecret.rfind("e2e1:", 0)) << sealedLinkSecret;
}

// A look is the account's, not the back end's: one back end shows it.
using OwnServiceLook = OwnService;

// The looks page's colour modes, from the settings window's top-left corner: its Looks entry,
// and the Light card once the page is scrolled to its end and one step back.
constexpr int LooksEntryX = 83, LooksEntryY = 192, LightFromLeft = 451, LightFromTop = 129;
// The saved-computers panel's heading.
const QRect PanelHeading(55, 98, 140, 62);
// The approval dialog's Allow button from its top-left corner where no codes are compared.
constexpr int AllowPlainY = 273;

// How many pixels of `rect` are light (each channel over 200).
int LightPixels(const QImage& shot, const QRect& rect) {
  int n = 0;
  const QRect r = rect.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) {
      const QRgb c = shot.pixel(x, y);
      n += qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200;
    }
  return n;
}

TEST_P(OwnServiceLook, ALookChosenOnOnePcsLooksPageShowsOnTheSecond) {
  ASSERT_TRUE(StartAndSignIn(first, "cloud: state Running")) << first.Log();
  const std::string account = service->store().Query("SELECT account_id FROM devices")[0].Text(0);
  const std::string firstId = DeviceIds()[0];
  ASSERT_TRUE(Tests::WaitUntil([&] { return service->hub().Online(account, firstId); }, 20000))
      << "the first PC was not on the hub within 20 s\n" << first.Log();

  // The second PC signs in and is held until the first lets it in (protection is off: no codes).
  QImage firstBefore = QImage(QString::fromStdString(first.Shot("look-before-request")));
  ASSERT_TRUE(StartAndSignIn(second, "cloud: state WaitingApproval")) << second.Log();
  const std::string secondId = DeviceIds()[0] == firstId ? DeviceIds()[1] : DeviceIds()[0];
  ASSERT_FALSE(
      first.ShotUntil("look-approval-dialog", [&](const QImage& s) { return Differing(s, firstBefore, s.rect()) > 20000; }, 30000)
          .isNull())
      << "the first PC's screen did not change for the approval request within 30 s\n" << first.Log();
  std::optional<QRect> dialog;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (dialog = first.WindowRect(ApprovalTitle)).has_value(); }, 20000))
      << "no window " << ApprovalTitle << " on the first PC within 20 s: " << Tests::VisibleWindows(".", first.Environment());
  size_t firstSeen = first.Log().size();
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(dialog->x() + AllowX, dialog->y() + AllowPlainY);
    return first.WaitForLog("Biometric check: not available", 1500, firstSeen);
  }, 20000)) << "the approval's Allow did not ask who is there within 20 s\n" << first.Log();
  ASSERT_FALSE(first.ShotUntil("look-approval-pin", [&](const QImage& s) { return Differing(s, firstBefore, *dialog) > 300; }, 20000)
                   .isNull())
      << "the approval dialog did not change for the app PIN within 20 s";
  first.Type(Pin);
  first.Keys({"Return"});
  ASSERT_TRUE(Tests::WaitUntil([&] { return Devices().find(secondId + " approved=1") != std::string::npos; }, 20000))
      << "the second PC was not approved within 20 s of the PIN\n" << first.Log() << Devices();
  ASSERT_TRUE(second.WaitForLog("cloud: state Running", 30000)) << "the second PC did not run within 30 s\n" << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return service->hub().Online(account, secondId); }, 20000))
      << "the second PC was not on the hub within 20 s\n" << second.Log();
  // Both PCs are dark: the account has no look yet.
  const QImage secondDark =
      second.ShotUntil("look-second-dark", [](const QImage& s) { return ProgramPc::NotBlank(s, s.rect()); }, 20000);
  ASSERT_FALSE(secondDark.isNull()) << "the second PC's screen stayed blank for 20 s";
  EXPECT_LT(LightPixels(secondDark, SavedList), 200);

  // On the first PC the person opens the settings, goes to the looks page and picks Light.
  std::optional<QRect> settings;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Keys({"ctrl+comma"});
    return Tests::WaitUntil([&] { return (settings = first.WindowRect("^Settings$")).has_value(); }, 3000);
  }, 30000)) << "ctrl+comma opened no settings window within 30 s\n" << first.Log();
  QImage opened = QImage(QString::fromStdString(first.Shot("look-settings")));
  first.Click(settings->x() + LooksEntryX, settings->y() + LooksEntryY);
  QImage looks = first.ShotUntil("look-looks-page", [&](const QImage& s) { return Differing(s, opened, *settings) > 2000; }, 20000);
  ASSERT_FALSE(looks.isNull()) << "the looks page did not open within 20 s\n" << first.Log();
  const QPoint pageMiddle(settings->center().x(), settings->top() + 400);
  first.X({"mousemove", std::to_string(pageMiddle.x()), std::to_string(pageMiddle.y()), "click", "--repeat", "40", "5"});
  const QImage end = first.ShotSettled("look-looks-end", 30000);
  ASSERT_FALSE(end.isNull()) << "the looks page did not come to rest within 30 s of the scrolling\n" << first.Log();
  // One step back up shows the colour modes whole.
  first.X({"click", "4"});
  ASSERT_FALSE(first.ShotUntil("look-modes", [&](const QImage& s) { return Differing(s, end, *settings) > 2000; }, 20000).isNull())
      << "the looks page did not scroll back a step within 20 s";
  size_t secondSeen = second.Log().size();
  first.Click(settings->x() + LightFromLeft, settings->y() + LightFromTop);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Base::JsonFields::Text(service->Record(account, "look"), "mode") == "light"; }, 20000))
      << first.Log() << service->Record(account, "look").dump();

  // The second PC takes it from the account's hub and turns light while it runs.
  ASSERT_TRUE(second.WaitForLog("Look: took the account's default/light", 20000, secondSeen))
      << "the second PC did not take the light look within 20 s\n" << second.Log();
  const QImage secondLight =
      second.ShotUntil("look-second-light", [](const QImage& s) { return LightPixels(s, SavedList) > 2000; }, 20000);
  ASSERT_FALSE(secondLight.isNull()) << "the second PC did not turn light within 20 s\n" << second.Log();
  // The saved-computers panel's heading is drawn anew in the light look's dark ink.
  int ink = 0;
  for (int y = PanelHeading.top(); y <= PanelHeading.bottom(); ++y)
    for (int x = PanelHeading.left(); x <= PanelHeading.right(); ++x) ink += qGray(secondLight.pixel(x, y)) < 90;
  EXPECT_GT(ink, 150) << "the panel's heading kept the dark look's colour";
}

INSTANTIATE_TEST_SUITE_P(Backend, OwnServiceLook, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

INSTANTIATE_TEST_SUITE_P(Backends, OwnService, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar
