// Playing with a friend from the real program's tray: the program under Xvfb with openbox and a
// notification area, signed in against the cloud double with the web remote switched on; the
// tray menu's play row opens the window, Create makes an invite at the double, and the invite's
// QR code on the screen reads back as its link.
#include <QImage>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/app/program/real_program_tray_test_support.h"
#include "main/base/prefs.h"
#include "main/codes/screen_qr.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/ui/play_together/play_friend_window.h"
#include "main/webremote/friends/friend_invite.h"
#include "main/webremote/web_remote.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

// The first QR code on the screen (BGRA rows without padding).
std::string ReadQr(const QImage& shot) {
  const QImage bgra = shot.convertToFormat(QImage::Format_ARGB32);
  const auto found = Codes::ScreenQr::Decode(bgra.constBits(), static_cast<size_t>(bgra.sizeInBytes()), bgra.width(), bgra.height());
  return found.empty() ? std::string() : found.front();
}

TEST_F(RealProgramTray, TheTrayPlayRowOpensTheWindowAndItsInviteShowsAReadableCode) {
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  cloud.On("POST", Web::FriendInvite::CreatePath, [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"id":"inv-7","code":"c-7","join":"K7Q2M9X4P","lifetime":600})"};
  });
  // The friend never comes: the poll is held open.
  cloud.OnOpen("GET", Web::FriendInvite::Prefix, [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"offer":""})", {}, false, true};
  });
  cloud.OnOpen("POST", Web::FriendInvite::Prefix, [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, "{}"};
  });
  Base::Prefs::SetBool(Web::WebRemote::DesktopSetting, true);
  Base::Prefs::Save();
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  Tests::ChildProcess p = Start({"--no-splash"}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000)) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Panel() && Panel()->width >= 16; }, 20000)) << "no icon docked\n" << AppLog();
  ClickIcon(1);
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  Settle();
  ASSERT_TRUE(SignInFromAccountMenu());

  // The icon's menu: the five tiles, receiving support, helping someone, playing with a friend.
  BeforeMenu();
  ClickIcon(3);
  ASSERT_TRUE(MenuShown()) << AppLog();
  Keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("play together: the window opened") != std::string::npos; }, 10000))
      << AppLog();
  const std::string title = "^(Play with a friend|친구와 게임하기)$";
  ASSERT_TRUE(WindowShown(title)) << AppLog();
  Settle();
  const QRect r = WindowRect(title);
  EXPECT_GE(r.width(), 480);
  QImage pick = ShotNotBlank("play-together-pick");
  EXPECT_GT(Colours(pick, r), 12u) << "the window's card";

  // Create: the primary button at the footer's right end.
  Click(r.x() + r.width() - 85, r.y() + r.height() - 50);
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("POST", Web::FriendInvite::CreatePath) == 1; }, 20000)) << AppLog();
  std::string link;
  QImage invite = ShotUntil("play-together-invite", [&](const QImage& s) {
    link = ReadQr(s);
    return !link.empty();
  }, 20000);
  // The friend's page of the service the program is signed in to.
  EXPECT_EQ(link, cloud.ApiBase() + Web::FriendInvite::JoinPagePath + "K7Q2M9X4P");
  // The invite's poll carries its code, not the account's token.
  auto requests = cloud.Requests();
  auto poll = std::find_if(requests.begin(), requests.end(), [](const auto& q) { return q.method == "GET" && q.path.find("/poll") != std::string::npos; });
  ASSERT_NE(poll, requests.end());
  EXPECT_EQ(poll->headers["x-pylonar-invite"], "c-7");

  // Closing the window while the invite waits ends the invite at the cloud.
  Keys({"Escape"});
  EXPECT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("POST", "/friends/invites/inv-7/end") == 1; }, 20000)) << AppLog();
  cloud.ReleaseHangs();
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }, 20000));
}

}  // namespace
}  // namespace Pylonar
