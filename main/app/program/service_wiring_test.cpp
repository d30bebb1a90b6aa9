// The program's service link over the RDP host: the device link's request reaches the host,
// the tray notice's action stops all RDP use, the host's changes reach the notice.
#include "main/app/program/service_wiring.h"

#include <future>

#include <gtest/gtest.h>

#include "main/link/request_table.h"
#include "main/link/messages.h"
#include "main/link/test_util.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/service_link/remote_asks.h"
#include "main/usb/usb_ip_host.h"
#include "main/usb/usb_ip_share.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

TEST(ServiceWiring, TheServiceLinkCarriesTheRdpHostsRequestsStopAndStatus) {
  Tests::ScopedFakeClock clock;
  bool hostOn = false;
  RdpHost::PylonarRdpNeighbours parts;
  parts.setting = [&](const std::string& key, bool def) { return key == RdpHost::PylonarRdp::HostSetting ? hostOn : def; };
  parts.serviceInstalled = [] { return false; };
  parts.serviceOutdated = [] { return false; };
  parts.directFound = [] { return true; };
  parts.sendJson = [](const RdpHost::ChannelPtr& ch, const nlohmann::json& j) { Link::PylonarLink::SendJson(*ch, j); };
  auto host = std::make_shared<RdpHost::PylonarRdp>(parts);
  auto service = MakeServiceLink(host);
  std::vector<std::pair<bool, std::string>> status;
  service->RdpStatusChanged.connect([&](bool on, const std::string& name) { status.emplace_back(on, name); });

  auto pair = Tests::Link::Handshake();
  nlohmann::json request = {{Link::Msg::Type, Link::Msg::Desktop}};
  EXPECT_TRUE(service->RdpRequest(pair.Server, request));
  auto reply = Link::PylonarLink::ReceiveJson(*pair.Client);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value(Link::Msg::Type, ""), Link::Msg::Error) << "the host is switched off";
  EXPECT_TRUE(service->RdpUsable()) << "the system's server program is there";

  service->StopRdp();
  EXPECT_EQ(host->BlockAllUntil(), clock->TickMs() + RdpHost::PylonarRdp::BlockMs);
  host->Changed(true, "Phone");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0], std::make_pair(true, std::string("Phone")));
}

// A paired device's RemoteApp question is answered on its link: this desktop has no RemoteApp
// setting, so the answer is the error that says so, never a silence.
TEST(ServiceWiring, ARemoteAppQuestionIsAnsweredOnTheLink) {
  Link::PylonarLink::RequestTable requests;
  ServeRemoteAppAsks(requests);
  auto handler = requests.Find(Link::Msg::RemoteAppAsk);
  ASSERT_TRUE(handler);
  auto pair = Tests::Link::Handshake();
  EXPECT_TRUE(handler(pair.Server, nlohmann::json{{Link::Msg::Type, Link::Msg::RemoteAppAsk}}));
  auto reply = Link::PylonarLink::ReceiveJson(*pair.Client);
  ASSERT_TRUE(reply.has_value());
  using Ask = ServiceLink::RemoteAppAllowAsk;
  EXPECT_EQ(reply->value(Ask::TypeKey, ""), Ask::ErrorType);
  EXPECT_EQ(reply->value(Ask::MessageKey, ""), ServiceLink::RdpHostTuning::UnavailableText());
}

// The device link's USB requests reach the receiving side the application made, the one boot
// gives the policy: the policy's refusal is what the sender hears.
TEST(ServiceWiring, TheDeviceLinksUsbRequestsReachTheReceivingSideBootIsGiven) {
  auto usb = MakeUsbReceiving();
  Neighbours n;
  auto guard = std::make_shared<ServiceLink::ConsoleGuard>(ConsoleGuardUsb(usb));
  AddServiceLink(n, usb, guard);
  ASSERT_EQ(n.usbReceiver, usb);
  EXPECT_EQ(n.consoleGuard, guard) << "the stream's console hand-over runs the program's guard";
  n.usbReceiver->SetPolicy({[](const Usb::UsbIpHost::ChannelPtr&) { return std::optional<std::string>("Not from this PC"); },
                            [](int, int, bool) { return false; }});
  auto handler = n.requests->Find(Link::Msg::UsbShare);
  ASSERT_TRUE(handler);
  auto pair = Tests::Link::Handshake();
  EXPECT_FALSE(handler(pair.Server, nlohmann::json{{Link::Msg::Type, Link::Msg::UsbShare}, {Usb::UsbMsg::BusId, "1-1.2"}}));
  auto reply = Link::PylonarLink::ReceiveJson(*pair.Client);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value(Usb::UsbMsg::Reason, ""), Usb::UsbMsg::NotAllowed);
  EXPECT_EQ(reply->value(Usb::UsbMsg::Text, ""), "Not from this PC");
}

// The console guard's questions about USB sharing are answered by the receiving side while it
// lives, and by "nothing received" once it is gone.
TEST(ServiceWiring, TheConsoleGuardAsksTheReceivingSideWhileItLives) {
  auto usb = MakeUsbReceiving();
  auto asks = ConsoleGuardUsb(usb);
  ASSERT_TRUE(asks.isReceiving && asks.relayChanges);
  EXPECT_FALSE(asks.isReceiving());
  const uint32_t before = asks.relayChanges();
  EXPECT_EQ(before, usb->RelayChanges());
  usb.reset();
  EXPECT_FALSE(asks.isReceiving());
  EXPECT_EQ(asks.relayChanges(), 0u);
}

}  // namespace
}  // namespace Pylonar
