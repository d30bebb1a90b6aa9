// The remote desktop page against the service's real Secure socket server in this process with
// scripted protection: the block and failure lists with their pagers, SSH logins, the ten
// reads 3 s apart, the switch put back when the service refuses, and route keeping, whose
// elevated step is a recording command that switching off never runs.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include <nlohmann/json.hpp>

#include <QPushButton>

#include "main/base/prefs.h"
#include "main/network/vpn_keep.h"
#include "main/rdp/keyboard_capture.h"
#include "main/rdp/session/rdp_view.h"
#include "main/remote/support/ui/helper_tab.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/service_link/secure_test_server.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "main/ui/settings/pages/rdp_page.h"
#include "main/ui/settings/settings_helpers.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;
using Json = nlohmann::json;
using ServiceLink::RdpProtect;
using namespace Pylonar::Tests;

TEST(ProtectLists, PagesUsersAndActiveBlocks) {
  struct Case {
    int page;
    size_t count;
    int shown;
  } cases[] = {{0, 0, 0}, {-1, 0, 0}, {0, 10, 0}, {1, 10, 0}, {1, 11, 1}, {5, 11, 1}, {2, 30, 2}};
  for (const auto& c : cases) EXPECT_EQ(ProtectSection::ClampPage(c.page, c.count), c.shown) << c.page << " of " << c.count;

  EXPECT_EQ(ProtectSection::User("ssh:bob"), std::make_pair(std::string("bob"), true));
  EXPECT_EQ(ProtectSection::User("ssh:"), std::make_pair(std::string(), true));
  EXPECT_EQ(ProtectSection::User("Administrator"), std::make_pair(std::string("Administrator"), false));
  QString line = ProtectSection::FailLine({100, "198.51.100.4", "ssh:", "2"});
  EXPECT_TRUE(line.contains(" SSH ")) << line.toStdString();
  EXPECT_TRUE(line.contains(Tr("사용자 이름 없음"))) << line.toStdString();
  EXPECT_FALSE(line.contains("ssh:"));
  QString block = ProtectSection::BlockText({"203.0.113.5", 1, 0, 5, 50, "ssh:root|admin"});
  EXPECT_TRUE(block.contains("SSH root, admin")) << block.toStdString();

  RdpProtect::Status s;
  s.Blocks = {{"a", 0, 0, 1, 0, ""}, {"b", 1, 500, 1, 0, ""}, {"c", 1, 0, 1, 0, ""}, {"d", 2, 2000, 1, 0, ""}};
  auto active = ProtectSection::Active(s, 1000);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].Ip, "c");
  EXPECT_EQ(active[1].Ip, "d");
}

class ProtectPage : public Tests::SecureServerFixture, public Tests::WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    SecureServerFixture::SetUp();
    Motion::SetEnabled(false);
    services_->notify = [this](const QString& text, bool ok, int) {
      std::lock_guard lock(mu);
      toasts.push_back((ok ? "ok: " : "failed: ") + text.toStdString());
    };
    features_.protectStatus = [this] {
      reads.fetch_add(1);
      std::lock_guard lock(mu);
      return doc;
    };
    features_.protectSwitch = [this](bool on, const std::string&) {
      std::lock_guard lock(mu);
      switches.push_back(on);
      return switchOk;
    };
    features_.protectRequest = [this](char kind, const std::string& address) {
      std::lock_guard lock(mu);
      requests.push_back(std::string(1, kind) + " " + address);
      return requestOk;
    };
  }
  void TearDown() override {
    delete page_;
    PumpPosted();
    SecureServerFixture::TearDown();
  }
  Switch* Protect() { return NamedIn<Switch>(page_, Tr("로그인 실패가 잦은 주소 막기")); }
  std::vector<QWidget*> Named(const QString& name) {
    std::vector<QWidget*> out;
    for (auto* w : page_->findChildren<QWidget*>(name))
      if (!w->isHidden()) out.push_back(w);
    return out;
  }
  static Json Blocks(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"ip", "203.0.113." + std::to_string(i + 1)}, {"level", 1}, {"until", 0}, {"count", 5}, {"last", 100 + i}});
    list.push_back({{"ip", "198.51.100.9"}, {"level", 0}, {"until", 0}, {"count", 1}, {"last", 1}});
    return list;
  }
  std::mutex mu;
  std::string doc;
  bool switchOk = true, requestOk = true;
  std::vector<bool> switches;
  std::vector<std::string> requests, toasts;
  std::atomic<int> reads{0};
  QWidget* page_ = nullptr;
};

TEST_F(ProtectPage, ElevenActiveBlocksShowTenAndAPagerAndSshFailuresLoseTheirPrefix) {
  doc = Json{{"on", 1}, {"fails24", 3}, {"blocks", Blocks(11)},
             {"recent", "200|198.51.100.4|ssh:bob|1;190|198.51.100.5|ssh:|lan;"}}.dump();
  StartServer();
  page_ = RdpPage::Build(With(services_));
  ASSERT_TRUE(PumpUntil([&] { return Named("protectBlock").size() == 10; }, 10000));
  EXPECT_TRUE(Protect()->IsOn());
  EXPECT_TRUE(Protect()->isEnabled());
  auto fails = Named("protectFail");
  ASSERT_EQ(fails.size(), 2u);
  QString lines;
  for (auto* f : fails) lines += static_cast<TextBlock*>(f)->text() + "\n";
  EXPECT_TRUE(lines.contains("bob") && !lines.contains("ssh:")) << lines.toStdString();
  // The next page of blocks holds the eleventh alone.
  QPushButton* next = ButtonNamed(page_, Tr("다음"), true);
  ASSERT_NE(next, nullptr);
  next->click();
  ASSERT_TRUE(PumpUntil([&] { return Named("protectBlock").size() == 1; }, 5000));

  // Unblock: both buttons of the row go off at once; the toast follows the service's answer.
  auto* row = Named("protectBlock")[0];
  auto* un = row->findChild<QPushButton*>("protectUnblock");
  un->click();
  EXPECT_FALSE(un->isEnabled());
  EXPECT_FALSE(row->findChild<QPushButton*>("protectAllow")->isEnabled());
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return !toasts.empty();
  }, 5000));
  std::lock_guard lock(mu);
  EXPECT_EQ(requests, std::vector<std::string>{"U 203.0.113.1"}) << "the oldest block is the eleventh";
  EXPECT_EQ(toasts[0].rfind("ok: ", 0), 0u);
}

TEST_F(ProtectPage, AnUnreadableStatusIsTriedTenTimesThreeSecondsApart) {
  ScopedFakeClock clock;
  doc = "not json";
  StartServer();
  page_ = RdpPage::Build(With(services_));
  EXPECT_FALSE(Protect()->isEnabled()) << "installed: off until the first read";
  ASSERT_TRUE(PumpUntil([&] { return reads.load() == 1; }, 10000));
  // The fake clock moves in steps of 100 ms while the loop runs; each read comes 3 s or more
  // after the one before (the wait starts once the failed read is back on the UI thread).
  for (int i = 1; i < ProtectSection::Attempts; ++i) {
    int64_t advanced = 0;
    ASSERT_TRUE(PumpUntil([&] {
      if (reads.load() > i) return true;
      clock->Advance(100);
      advanced += 100;
      return false;
    }, 20000)) << i;
    EXPECT_GE(advanced, ProtectSection::RetryMs) << "not before 3 s, read " << i + 1;
  }
  int64_t advanced = 0;
  PumpUntil([&] {
    clock->Advance(100);
    advanced += 100;
    return advanced >= 4 * ProtectSection::RetryMs;
  }, 20000);
  EXPECT_EQ(reads.load(), ProtectSection::Attempts) << "ten reads, then no more";
  QString shown;
  for (auto* t : AllOf<TextBlock>(page_))
    if (!t->isHidden()) shown += t->text();
  EXPECT_TRUE(shown.remove(QChar(0x2060)).contains(QString(Tr("서비스의 상태를 읽을 수 없습니다.")).remove(QChar(0x2060))));
  EXPECT_FALSE(Protect()->isEnabled());
}

TEST_F(ProtectPage, ARefusedSwitchGoesBackAndSaysSo) {
  doc = Json{{"on", 0}}.dump();
  switchOk = false;
  StartServer();
  page_ = RdpPage::Build(With(services_));
  ASSERT_TRUE(PumpUntil([&] { return Protect()->isEnabled(); }, 10000));
  Protect()->SetOn(true);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return !toasts.empty();
  }, 10000));
  EXPECT_FALSE(Protect()->IsOn());
  EXPECT_TRUE(Protect()->isEnabled());
  std::lock_guard lock(mu);
  EXPECT_EQ(switches, std::vector<bool>{true}) << "putting it back sends nothing";
  EXPECT_EQ(toasts[0].rfind("failed: ", 0), 0u);
}

TEST_F(ProtectPage, ARefusedAllowIsToldAsAFailure) {
  doc = Json{{"on", 1}, {"blocks", Blocks(1)}}.dump();
  requestOk = false;
  StartServer();
  page_ = RdpPage::Build(With(services_));
  ASSERT_TRUE(PumpUntil([&] { return Named("protectBlock").size() == 1; }, 10000));
  Named("protectBlock")[0]->findChild<QPushButton*>("protectAllow")->click();
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return !toasts.empty();
  }, 10000));
  std::lock_guard lock(mu);
  EXPECT_EQ(requests, std::vector<std::string>{"K 203.0.113.1"});
  EXPECT_EQ(toasts[0].rfind("failed: ", 0), 0u) << toasts[0];
}

TEST_F(ProtectPage, RouteKeepingOffNeverElevatesAndOnRunsTheServiceStep) {
  auto record = root_ / "switch-ran";
  services_->routeKeepSwitch = {"sh", "-c", "echo ran >> '" + record.string() + "'"};
  auto keep = [&] { return NamedIn<Switch>(page_, Tr("VPN 밖으로 내 기기 경로 지키기")); };
  // On in the settings and in the service: shown on; switching off runs nothing elevated.
  std::filesystem::create_directories(root_ / "etc/pylonar");
  std::ofstream(root_ / "etc/pylonar/parameters.json") << R"({"VpnKeep": 1})";
  Prefs::SetBool(Network::VpnKeep::EnabledKey, true);
  page_ = RdpPage::Build(With(services_));
  ASSERT_NE(keep(), nullptr);
  EXPECT_TRUE(keep()->IsOn());
  keep()->SetOn(false);
  EXPECT_FALSE(Prefs::GetBool(Network::VpnKeep::EnabledKey, true));
  EXPECT_FALSE(std::filesystem::exists(record));
  delete page_;
  toasts.clear();

  // The service does not keep routes yet: switching on runs its elevated step, whose failure
  // (the step leaves the service's switch off) keeps the switch off.
  std::filesystem::remove(root_ / "etc/pylonar/parameters.json");
  page_ = RdpPage::Build(With(services_));
  EXPECT_FALSE(keep()->IsOn());
  keep()->SetOn(true);
  EXPECT_FALSE(keep()->IsOn()) << "off until the service has it";
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(mu);
    return !toasts.empty();
  }, 35000));
  EXPECT_TRUE(std::filesystem::exists(record)) << toasts[0];
  EXPECT_FALSE(keep()->IsOn());
  EXPECT_FALSE(Prefs::GetBool(Network::VpnKeep::EnabledKey, false));
}

// A folder picked by hand stays choosable while it is the stored one; choosing not to share
// stores the empty path the session reads as no shared folder, and the folder leaves the list.
TEST_F(ProtectPage, TheSharedFolderRowKeepsAHandPickedFolderUntilSharingIsOff) {
  std::string picked = (root_ / "share").string();
  Prefs::SetString(Rdp::RdpView::SharedFolderKey, picked);
  page_ = RdpPage::Build(With(services_));
  auto* row = NamedIn<QComboBox>(page_, Tr("폴더 공유"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(ChosenKey(row).toStdString(), picked);
  EXPECT_EQ(row->itemData(0).toString(), "") << "not sharing comes first";
  for (int i = 1; i < row->count(); ++i)
    if (row->itemData(i).toString().toStdString() != picked) {
      EXPECT_TRUE(row->itemData(i).toString().startsWith("/")) << row->itemText(i).toStdString();
    }
  Choose(row, "");
  EXPECT_EQ(Prefs::GetString(Rdp::RdpView::SharedFolderKey, "unset"), "");
  delete page_;

  page_ = RdpPage::Build(With(services_));
  row = NamedIn<QComboBox>(page_, Tr("폴더 공유"));
  EXPECT_EQ(ChosenKey(row), "");
  EXPECT_EQ(row->findData(QString::fromStdString(picked)), -1);
}

// The key-combination row is the one setting of every session view that takes the keyboard:
// remote desktop, a streamed PC and a helped PC.
TEST_F(ProtectPage, TheKeyCombinationRowSetsItForEverySessionView) {
  page_ = RdpPage::Build(With(services_));
  auto* row = NamedIn<QComboBox>(page_, Tr("특수 키 조합 보내기"));
  ASSERT_NE(row, nullptr);
  for (const char* key : {Rdp::KeyboardCapture::Always, Rdp::KeyboardCapture::Never}) {
    Choose(row, key);
    EXPECT_EQ(Prefs::GetString(Companion::PcStreamSurface::KeyboardKey, ""), key);
    EXPECT_EQ(Prefs::GetString(Companion::HelperSurface::KeyboardKey, ""), key);
  }
}

}  // namespace
}  // namespace Pylonar::UI
