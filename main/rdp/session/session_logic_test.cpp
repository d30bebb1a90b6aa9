// The view's tables and arithmetic: error codes, the reconnect series, routes, certificate
// texts, sizes, typing and the codec groups.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/rdp_errors.h"
#include "main/rdp/session/rdp_keys.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/routes.h"
#include "main/rdp/session/session_test_support.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Rdp {
namespace {

TEST(RdpErrorsTable, CodesGiveKindsAndMessages) {
  struct Case {
    uint32_t code;
    bool connected, known;
    ErrorKind kind;
  };
  const Case cases[] = {
      {0x10001, true, true, ErrorKind::None},     {0x10007, false, true, ErrorKind::Denied},
      {0x1000A, false, true, ErrorKind::Credentials}, {0x10100, false, true, ErrorKind::None},
      {0x11196, true, true, ErrorKind::Network},  {0x10013, false, false, ErrorKind::None},
      {0x20002, false, false, ErrorKind::None},   {0x20004, false, true, ErrorKind::Lookup},
      {0x20006, false, true, ErrorKind::Network}, {0x2000C, false, true, ErrorKind::Security},
      {0x2000E, false, true, ErrorKind::Credentials}, {0x20014, false, true, ErrorKind::Credentials},
      {0x20015, false, true, ErrorKind::Credentials}, {0x2001E, false, true, ErrorKind::Logon},
      {0x20017, false, true, ErrorKind::Denied},  {0x2001F, false, false, ErrorKind::None},
      {0x20000, false, false, ErrorKind::None},   {0x30001, false, false, ErrorKind::None},
      // The RDP library's certificate refusals: known, and never retried.
      {0x51560001, false, true, ErrorKind::None}, {0x51560003, true, true, ErrorKind::None},
      {0x51560004, false, true, ErrorKind::None}, {0x51560005, false, false, ErrorKind::None},
  };
  for (const auto& c : cases) {
    Classified e = RdpErrors::ErrorText(c.code, c.connected, false);
    EXPECT_EQ(e.Known, c.known) << std::hex << c.code;
    EXPECT_EQ(e.Kind, c.kind) << std::hex << c.code;
    EXPECT_FALSE(e.Message.empty());
  }
  // The connected and the never-connected forms differ; a gateway changes network texts only
  // before the session was up.
  EXPECT_NE(RdpErrors::ErrorText(0x20006, true, false).Message, RdpErrors::ErrorText(0x20006, false, false).Message);
  EXPECT_NE(RdpErrors::ErrorText(0x20004, false, true).Message, RdpErrors::ErrorText(0x20004, false, false).Message);
  EXPECT_EQ(RdpErrors::ErrorText(0x20004, true, true).Message, RdpErrors::ErrorText(0x20004, true, false).Message);
  EXPECT_EQ(RdpErrors::ErrorText(0x20015, false, true).Message, RdpErrors::ErrorText(0x20015, false, false).Message);
  EXPECT_EQ(RdpErrors::Detail("boom  ", 0x20006), "boom   (0x00020006)");
  // A refused certificate says so, apart from an ordinary end ("cancelled", 0x2000B).
  const std::string changed = RdpErrors::ErrorText(0x51560003, false, false).Message;
  const std::string untrusted = RdpErrors::ErrorText(0x51560004, false, false).Message;
  EXPECT_NE(changed, RdpErrors::ErrorText(0x2000B, false, false).Message);
  EXPECT_NE(changed, untrusted);
  EXPECT_NE(untrusted, RdpErrors::DefaultMessage(false));
  EXPECT_FALSE(RdpErrors::Retryable(RdpErrors::ErrorText(0x51560003, true, false)));
}

TEST(ReconnectSeriesTimes, DelaysGrowToSixtySecondsAndTheSeriesEndsAfterThirtyMinutes) {
  std::vector<int32_t> delays;
  for (int n = 1; n <= 15; ++n) delays.push_back(ReconnectSeries::DelaySeconds(n));
  EXPECT_EQ(delays, (std::vector<int32_t>{3, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60, 60}));
  int64_t t = 1000;
  EXPECT_EQ(ReconnectSeries::Next("h", t)->Count, 1);
  EXPECT_EQ(ReconnectSeries::Next("h", t + 5000)->Count, 2);
  EXPECT_EQ(ReconnectSeries::Get("h")->FirstMs, t);
  EXPECT_TRUE(ReconnectSeries::Next("h", t + ReconnectSeries::WindowMs));
  EXPECT_FALSE(ReconnectSeries::Next("h", t + ReconnectSeries::WindowMs + 1));
  EXPECT_FALSE(ReconnectSeries::Get("h"));
}

TEST(RoutesKinds, AddressesGiveTheirKinds) {
  EXPECT_EQ(Routes::KindOf("10.1.2.3"), Routes::Kind::Lan);
  EXPECT_EQ(Routes::KindOf("10.1.2.300"), Routes::Kind::Internet);
  EXPECT_EQ(Routes::KindOf("172.32.0.1"), Routes::Kind::Internet);
  EXPECT_EQ(Routes::KindOf("172.31.0.1"), Routes::Kind::Lan);
  EXPECT_EQ(Routes::KindOf("100.127.255.255"), Routes::Kind::Overlay);
  EXPECT_EQ(Routes::KindOf("127.5.5.5"), Routes::Kind::Loopback);
  EXPECT_EQ(Routes::KindOf("LocalHost"), Routes::Kind::Loopback);
  EXPECT_EQ(Routes::KindOf("nas.local"), Routes::Kind::Lan);
  EXPECT_EQ(Routes::KindOf("192.168.x.1"), Routes::Kind::Internet);
  EXPECT_EQ(Routes::KindOf("example.com"), Routes::Kind::Internet);
  Routes::Route relay{"127.0.0.1", 40000, "10.0.0.5:3389", Routes::Kind::Link, "Desk", "id", true};
  EXPECT_EQ(relay.Label(), "10.0.0.5:3389");
  Routes::Route direct{"10.0.0.5", 3389, std::nullopt, Routes::Kind::Lan, "", "", false};
  EXPECT_EQ(direct.Label(), "10.0.0.5:3389");
}

// A listener that accepts nothing answers the connect (the kernel completes it); a port with
// nothing behind it does not. The alternative address wins only when it answers.
TEST(RoutesResolve, TheAlternativeAddressWinsOnlyWhenItAnswers) {
  auto [fd, port] = Tests::LoopbackSocket(true);
  ASSERT_GE(fd, 0);
  Hosts::Host h;
  h.Address = "203.0.113.9";
  h.Port = 3389;
  h.AltAddress = "127.0.0.1";
  h.AltPort = port;
  const PhoneRelay noLink;
  auto r = Routes::Resolve(h, noLink);
  EXPECT_EQ(r.Address, "127.0.0.1");
  EXPECT_EQ(r.Port, port);
  EXPECT_EQ(r.Kind, Routes::Kind::Loopback);
  close(fd);
  // Nothing listens there now: the host's own address, without a probe of it.
  r = Routes::Resolve(h, noLink);
  EXPECT_EQ(r.Address, "203.0.113.9");
  EXPECT_EQ(r.Kind, Routes::Kind::Internet);
  h.AltAddress.clear();
  EXPECT_EQ(Routes::Resolve(h, noLink).Address, "203.0.113.9");
}

TEST(RoutesResolve, APrivateHostThatDoesNotAnswerGoesThroughALinkedPc) {
  const PhoneRelay relay = Tests::RelayThroughOnePc(41000);
  Hosts::Host h;
  h.Address = "nas-that-is-not-there.local";  // private by its suffix; the name does not resolve
  h.Port = 3389;
  auto r = Routes::Resolve(h, relay);
  EXPECT_EQ(r.Kind, Routes::Kind::Link);
  EXPECT_EQ(r.Address, "127.0.0.1");
  EXPECT_EQ(r.Port, 41000);
  EXPECT_EQ(r.Label(), "nas-that-is-not-there.local:3389");
  EXPECT_EQ(r.ViaName, "Desk");
  // Without a running link the host's own address.
  EXPECT_EQ(Routes::Resolve(h, PhoneRelay{}).Kind, Routes::Kind::Lan);
  h.Address = "203.0.113.9";  // a public address is never relayed
  EXPECT_EQ(Routes::Resolve(h, relay).Kind, Routes::Kind::Internet);
}

TEST(CertTrustStore, Sha1UpgradeAndRefusal) {
  Hosts::Host h;
  CertTrust::Seen seen{"h:3389", {true, "srv", std::string(64, 'C'), std::string(40, 'D')}};
  CertTrust::Set("h:3389", std::string(40, 'd'));
  int asked = 0;
  CertTrust::Asker asker{[&](auto&&...) { return ++asked, false; }, [&](auto&&...) { return ++asked, false; }};
  EXPECT_EQ(CertTrust::Decide(h, seen, &asker), std::optional(true));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(CertTrust::Get("h:3389"), std::string(64, 'C'));
  seen.Found.Sha256 = std::string(64, 'E');
  EXPECT_EQ(CertTrust::Decide(h, seen, &asker), std::nullopt);  // changed and refused
  EXPECT_EQ(CertTrust::Get("h:3389"), std::string(64, 'C'));
  EXPECT_EQ(CertTrust::Decide(h, seen, nullptr), std::optional(false));
  EXPECT_EQ(CertTrust::Decide(h, std::nullopt, &asker), std::optional(false));
}

TEST(RdpViewSizes, PixelsPresetsAndTheSmallChangeRule) {
  EXPECT_EQ(RdpSizing::PixelsOf(1000, 700, 1.5), std::pair(1500, 1050));
  EXPECT_EQ(RdpSizing::PixelsOf(1000, 700, 0.5), std::pair(640, 480));
  EXPECT_EQ(RdpSizing::PixelsOf(1001, 701, 1), std::pair(1000, 700));
  EXPECT_EQ(RdpSizing::PresetSize({1920, 1200}, "1080"), std::pair(1728, 1080));
  EXPECT_EQ(RdpSizing::PresetSize({1200, 1920}, "1080"), std::pair(1080, 1728));
  EXPECT_EQ(RdpSizing::PresetSize({1200, 900}, "window"), std::pair(1200, 900));
  EXPECT_TRUE(RdpSizing::SkipResize({1200, 920}, {1200, 900}, 3999));
  EXPECT_FALSE(RdpSizing::SkipResize({1200, 920}, {1200, 900}, 5000));
  EXPECT_FALSE(RdpSizing::SkipResize({1210, 900}, {1200, 900}, 100));
  EXPECT_EQ(RdpInfo::Rate(1000, 0, 50), 5000);  // at least 0.2 s
  EXPECT_EQ(RdpInfo::Rate(1000, 0, 1000), 1000);
  EXPECT_EQ(RdpInfo::CodecGroup(11), 5);
  EXPECT_EQ(RdpInfo::CodecGroup(15), 6);
  EXPECT_EQ(RdpInfo::CodecGroup(13), 3);
  EXPECT_EQ(RdpInfo::CodecGroup(42), 7);
  EXPECT_EQ(RdpInfo::CodecGroup(-1), -1);
}

TEST(RdpViewMonitors, ThePrimaryMonitorStartsAtTheOriginAndAListWithoutOneIsRefused) {
  using M = FreeRdpSurface::Monitor;
  auto moved = RdpViewConnection::FromPrimary({M{{0, 0, 1920, 1080}, false}, M{{1920, 0, 2560, 1440}, true}});
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].Rect.X, -1920);
  EXPECT_EQ(moved[0].Rect.Y, 0);
  EXPECT_EQ(moved[1].Rect.X, 0);
  EXPECT_TRUE(moved[1].Primary);
  auto below = RdpViewConnection::FromPrimary({M{{100, 50, 800, 600}, true}, M{{100, 650, 800, 600}, false}});
  EXPECT_EQ(below[1].Rect.X, 0);
  EXPECT_EQ(below[1].Rect.Y, 600);
  EXPECT_THROW(RdpViewConnection::FromPrimary({M{{0, 0, 800, 600}, false}}), std::runtime_error);
}

TEST(RdpViewSharedFolder, FourFormsOfThePathAreTriedInOrder) {
  EXPECT_EQ(RdpViewConnection::DriveArgs("/srv/share//"),
            (std::vector<std::string>{"/drive:Pylonar,/srv/share//", "/drive:Pylonar,/srv/share/",
                                      "/drive:Pylonar,/srv/share/.", "/drive:Pylonar,/srv/share"}));
  // Forms that come out the same are tried once.
  EXPECT_EQ(RdpViewConnection::DriveArgs("/srv/share").size(), 3u);
}

TEST(RdpKeysTyping, ScanCodesChordsAndTimings) {
  EXPECT_TRUE(RdpKeys::ScanOf(46).Extended);
  EXPECT_TRUE(RdpKeys::ScanOf(46 + 256).Extended);
  EXPECT_FALSE(RdpKeys::ScanOf(65).Extended);
  EXPECT_EQ(RdpKeys::ScanOf(65).Scan, 30);
  using K = KeyAction::Kind;
  auto keys = [](const std::vector<KeyAction>& plan) {
    std::vector<std::pair<int32_t, bool>> out;
    for (const auto& a : plan)
      if (a.What == K::Key) out.push_back({a.Scan, a.Down});
    return out;
  };
  // One Enter for a CR LF pair.
  EXPECT_EQ(keys(RdpKeys::TypingPlan("a\r\nb")),
            (std::vector<std::pair<int32_t, bool>>{{30, true}, {30, false}, {28, true}, {28, false}, {48, true}, {48, false}}));
  auto upper = RdpKeys::TypingPlan("A");
  std::vector<KeyAction> want = {{K::Key, 42, false, true, 0, 0},  {K::Wait, 0, false, false, 0, 12},
                                 {K::Key, 30, false, true, 0, 0},  {K::Wait, 0, false, false, 0, 6},
                                 {K::Key, 30, false, false, 0, 0}, {K::Wait, 0, false, false, 0, 12},
                                 {K::Key, 42, false, false, 0, 0}, {K::Wait, 0, false, false, 0, 8}};
  EXPECT_EQ(upper, want);
  auto e = RdpKeys::TypingPlan("é");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].What, K::Unicode);
  EXPECT_EQ(e[0].Char, u'é');
  auto combo = keys(RdpKeys::Combo(65, true, true, true, true));
  EXPECT_EQ(combo, (std::vector<std::pair<int32_t, bool>>{{29, true}, {56, true}, {42, true}, {91, true}, {30, true},
                                                           {30, false}, {91, false}, {42, false}, {56, false}, {29, false}}));
}

}  // namespace
}  // namespace Pylonar::Rdp
