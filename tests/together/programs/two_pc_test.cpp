// Two PCs of one account as two real programs, each with its own HOME and display, against one
// cloud double: the first holds the account key, the second joins while protection is on. The
// holder's live hub announces the newcomer, its approval dialog runs the comparison of codes,
// both screens show a code, the person answers on both and the holder hands the key over; the
// newcomer is approved, takes the key box and pulls the account's hosts. The screenshots stay
// in the build folder under the PCs' names.
#include <QImage>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/hosts/vault.h"
#include "main/security/pin_lock.h"
#include "tests/together/programs/two_pc_program_test_support.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Tests::CodeShape;
using Tests::CodeTone;
using Tests::Differing;
using Tests::ProgramPc;

constexpr const char* Pin = "2468";
constexpr const char* HostName = "Road host";
// The approval dialog's Allow button on the first PC's screen, before and once it shows the
// code; the sync dialog's Close button on the second's.
// The approval dialog's Allow button, from the dialog's top-left corner: before the codes show
// and once they do (the dialog grows and the button is wider).
constexpr int AllowX = 394, AllowY = 297, AllowCodeX = 334, AllowCodeY = 326;
constexpr const char* ApprovalTitle = "Device approval request";
constexpr int SyncCloseX = 720, SyncCloseY = 582;
// The received-key window's two answers on the second PC's screen.
constexpr int DifferX = 497, MatchX = 644, AnswerY = 473;

class TwoPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!first.StartDisplay(&why) || !second.StartDisplay(&why)) GTEST_SKIP() << why;
    cloud.Configure("test-api-key", "pylonar-test");
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    if (!hub.Start(cloud.Ca(), &why)) GTEST_SKIP() << "no hub peer: " << why;
    service.Attach(cloud);
    // A host the account synced before, sealed with the account key.
    Hosts::Host host;
    host.Id = "road-host";
    host.Name = HostName;
    host.Address = "road.example.org";
    service.account.docs.PutFromOther(Cloud::DocSync::DocCollection, "h:" + host.Id, service.Key(),
                                      Cloud::DocSync::HostSyncText(host));

    // Both PCs speak English; only the first has an app PIN, which confirms the person there.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Base::Prefs::Save();
    second.CopyFromTest(Base::Prefs::FileName);
    Security::AppLock::SetPin(Pin);
    Base::Prefs::Save();
    firstPoint = Point(first, hub.Url());
    secondPoint = Point(second, "");
  }

  std::string Point(ProgramPc& pc, const std::string& hubUrl) { return Tests::PointFile(pc, cloud, service, hubUrl); }
  ::testing::AssertionResult StartAndSignIn(ProgramPc& pc, const std::string& point, const std::string& until) {
    return Tests::StartAndSignIn(pc, point, until);
  }

  // What the double was asked, a line a call: the caller's device, the method and the path.
  std::string Asked() {
    std::string out;
    for (const auto& r : cloud.Requests()) {
      auto device = r.headers.find("x-pylonar-device");
      out += (device == r.headers.end() ? std::string("-") : device->second.substr(0, 8)) + " " + r.method + " " + r.target + "\n";
    }
    return out;
  }

  std::string Hosts(ProgramPc& pc) {
    return Sys::ReadWholeFile(pc.DataFolder() / Hosts::Vault::HostsFileName).value_or("");
  }

  void ToTheReceivedKey();
  // The person's answer in the second PC's received-key window; the log's length before it.
  size_t Answer(int x) {
    size_t seen = second.Log().size();
    second.Click(x, AnswerY);
    return seen;
  }

  // Members end in reverse: the programs first, then the hub and the cloud double, whose
  // server threads call the service last.
  Tests::TwoPcService service;
  Tests::CloudDouble cloud;
  Tests::HubPeer hub;
  ProgramPc first{"first-pc", false}, second{"second-pc", true};
  std::string firstPoint, secondPoint;
  bool reached = false;
  std::vector<QPoint> shownShape;
};

// The road up to the second PC's received-key window: both PCs signed in, the comparison run,
// the person's allow on the first PC and the key box handed over; the three screens that show
// the code show the same one.
void TwoPcs::ToTheReceivedKey() {
  ASSERT_TRUE(StartAndSignIn(first, firstPoint, "cloud: state Running"));
  ASSERT_TRUE(hub.heard.WaitUntil([&] { return hub.Open(); }, 20000)) << first.Log();
  std::string firstId = service.Id(0);
  EXPECT_NE(Hosts(first).find(HostName), std::string::npos) << "the first PC pulls the host with the service's key";

  // Protection goes on; the hub asks the first PC for a full pass, which keeps its key.
  service.ProtectionOn();
  size_t seen = first.Log().size();
  hub.Send(Json{{"type", "resync"}}.dump());
  ASSERT_TRUE(first.WaitForLog("cloud: state Running", 20000, seen)) << first.Log();

  ASSERT_TRUE(StartAndSignIn(second, secondPoint, "cloud: state WaitingApproval"));
  std::string secondId = service.Id(1);
  ASSERT_FALSE(secondId.empty());
  ASSERT_NE(secondId, firstId);
  QImage firstBefore = QImage(QString::fromStdString(first.Shot("before-request")));
  hub.Send(Json{{"type", "device-online"}, {"from", secondId}, {"name", "Second PC"}, {"model", "linux-pc"},
                {"kind", "pc"}}.dump());
  QImage asked = first.ShotUntil("approval-dialog", [&](const QImage& s) { return Differing(s, firstBefore, s.rect()) > 20000; });
  ASSERT_FALSE(asked.isNull()) << first.Log();

  // Allow starts the comparison (once the dialog has read the comparison resource): both PCs
  // show the code.
  const std::string sas = "/devices/" + secondId + "/sas";
  // The window manager places the dialog: centred on the main window, or at the corner when it
  // maps it first.
  std::optional<QRect> dialog;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (dialog = first.WindowRect(ApprovalTitle)).has_value(); }));
  ASSERT_TRUE(Tests::WaitUntil([&] {
    first.Click(dialog->x() + AllowX, dialog->y() + AllowY);
    return cloud.answered.WaitUntil([&] { return cloud.Count("POST", sas) >= 1; }, 1500);
  }, 20000)) << Asked();
  ASSERT_TRUE(second.WaitForLog("cloud: a comparison code is shown")) << second.Log() << first.Log() << Asked();
  // Both screens show the same code: on the first in the approval dialog, on the second in its
  // sync dialog's waiting card, opened from the account card.
  const QRect firstCodeArea(dialog->x() + 13, dialog->y() + 208, 420, 70), secondCodeArea(272, 330, 460, 130);
  QImage firstCode = first.ShotUntil("approval-code", [&](const QImage& s) {
    return CodeShape(s, firstCodeArea, CodeTone(s, firstCodeArea)).size() > 40;
  });
  ASSERT_FALSE(firstCode.isNull()) << first.Log();
  QRgb tone = CodeTone(firstCode, firstCodeArea);
  second.Click(190, 688);
  QImage secondCode = second.ShotUntil("waiting-code", [&](const QImage& s) { return CodeShape(s, secondCodeArea, tone).size() > 40; });
  ASSERT_FALSE(secondCode.isNull()) << second.Log();
  shownShape = CodeShape(firstCode, firstCodeArea, tone);
  EXPECT_GT(shownShape.size(), 40u);
  EXPECT_EQ(shownShape, CodeShape(secondCode, secondCodeArea, tone)) << "the two PCs show different codes";
  second.Click(SyncCloseX, SyncCloseY);

  // The person allows on the first PC: no biometric check here, so the app PIN confirms.
  size_t firstSeen = first.Log().size();
  first.Click(dialog->x() + AllowCodeX, dialog->y() + AllowCodeY);
  ASSERT_TRUE(first.WaitForLog("Biometric check: not available", 20000, firstSeen)) << first.Log();
  first.ShotUntil("approval-pin", [&](const QImage& s) { return Differing(s, firstCode, *dialog) > 300; });
  first.Type(Pin);
  first.Keys({"Return"});
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return service.Approved(secondId); }, 20000)) << first.Log() << Asked();
  ASSERT_TRUE(first.WaitForLog("cloud: key box for " + secondId.substr(0, 8) + ": 200", 20000, firstSeen)) << first.Log();
  first.ShotUntil("key-handed-over", [&](const QImage& s) { return Differing(s, firstCode, *dialog) > 300; });

  // The second PC is approved, finds the box and asks its person to compare the code again.
  ASSERT_TRUE(second.WaitForLog("cloud: this PC was approved", 30000)) << second.Log();
  ASSERT_TRUE(second.WaitForLog("cloud: a key box waits for the person to confirm the code")) << second.Log();
  QImage received = second.ShotUntil("key-received", [&](const QImage& s) { return CodeShape(s, s.rect(), tone).size() > 40; });
  ASSERT_FALSE(received.isNull()) << second.Log();
  EXPECT_EQ(shownShape, CodeShape(received, received.rect(), tone));
  reached = true;
}

TEST_F(TwoPcs, TheSecondPcJoinsComparesTheCodeTakesTheKeyAndPullsTheHosts) {
  ToTheReceivedKey();
  ASSERT_TRUE(reached);
  size_t seen = Answer(MatchX);
  ASSERT_TRUE(second.WaitForLog("cloud: the end-to-end key was taken from its box", 20000, seen)) << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Hosts(second).find(HostName) != std::string::npos; }, 30000))
      << second.Log() << Asked();
  EXPECT_EQ(second.Log().find("cloud: sync item skipped"), std::string::npos) << second.Log();
  ASSERT_TRUE(second.WaitForLog("cloud: state Running", 20000, seen)) << second.Log();
  QImage pulled = second.ShotUntil("hosts-pulled", [](const QImage& s) { return ProgramPc::NotBlank(s, s.rect()); });
  ASSERT_FALSE(pulled.isNull()) << second.Log();
  EXPECT_TRUE(ProgramPc::NotBlank(pulled, pulled.rect()));
}

// The person on the second PC says the codes differ: the key that arrived is not taken, the PC
// stays without it and pulls nothing.
TEST_F(TwoPcs, ARejectedCodeLeavesTheSecondPcWithoutTheKey) {
  ToTheReceivedKey();
  ASSERT_TRUE(reached);
  size_t seen = Answer(DifferX);
  ASSERT_TRUE(second.WaitForLog("cloud: the person says the comparison codes differ", 20000, seen)) << second.Log();
  ASSERT_TRUE(second.WaitForLog("cloud: state KeyPending", 20000, seen)) << second.Log();
  second.ShotUntil("code-rejected", [&](const QImage& s) { return ProgramPc::NotBlank(s, s.rect()); });
  EXPECT_EQ(second.Log().find("cloud: the end-to-end key was taken from its box"), std::string::npos) << second.Log();
  EXPECT_EQ(Hosts(second).find(HostName), std::string::npos);
}

}  // namespace
}  // namespace Pylonar
