// USB sharing as the program wires it: a lending dials the PC over a real loopback device
// link (the stream views' dial, the account's link key proved on both sides) and reaches the
// receiving side's USB host there, whose answer becomes the lending's result; the menu and
// the automatic sharing get their panel and words. Attaching for real needs root and the
// usbip kernel modules, so the receiving side here stops at its checks (policy, client tool).
#include <QApplication>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "main/app/program/usb_wiring.h"
#include "main/app/program/serve_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/serve/listener/host.h"
#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/test_util.h"
#include "main/kit/session_view.h"
#include "testsupport/qt_wait.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/usb_auto.h"
#include "main/usb/usb_ip_host.h"
#include "main/usb/usb_lend.h"
#include "main/usb/usb_test_service.h"

namespace Pylonar {
namespace {
namespace PL = Link::PylonarLink;

// The other PC: accepts device links that prove the secret and hands each request to its USB
// host, as the companion host's request dispatch does.
struct OtherPc {
  static constexpr const char* Secret = "link-secret-of-the-account";
  Tests::Link::Listener listener;
  std::thread loop;
  std::mutex mu;
  std::vector<std::string> senders, busIds;

  explicit OtherPc(Usb::UsbIpHost& host) {
    loop = std::thread([this, &host] {
      auto socket = listener.Accept();
      if (!socket) return;
      try {
        auto channel = PL::Accept(std::make_shared<Link::SocketPipe>(socket, false), Secret, "desk-pc", "Desk PC");
        auto request = PL::ReceiveJson(*channel);
        if (!request) return;
        {
          std::lock_guard lock(mu);
          senders.push_back(channel->PeerId());
          busIds.push_back(request->value(Usb::UsbMsg::BusId, ""));
        }
        host.Handle(channel, *request);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
  ~OtherPc() { loop.join(); }
  Link::Peer Peer() const {
    Link::Peer p;
    p.Id = "desk-pc";
    p.Name = "Desk PC";
    p.Kind = "pc";
    p.Addresses = {"127.0.0.1"};
    p.Port = listener.Port();
    p.LinkKey = Secret;
    return p;
  }
};

// The program's lending over this PC's sharing side, with the USB/IP port free; without the
// phone link it proves this PC by its companion host's id, as the program's phone holder does.
struct ProgramLending {
  static Usb::UsbLend::Neighbours PortFree(const ProgramHost& host) {
    auto n = LendingNeighbours(std::make_shared<const ProgramPhone>(host.OwnId()));
    n.portConflict = [] { return std::optional<std::string>(); };
    return n;
  }
  ProgramHost host;
  Usb::ScriptedService service;
  Usb::UsbIpShare share;
  Usb::UsbLend lend{share, service.service, PortFree(host)};
};

TEST(UsbWiring, ALendingReachesTheOtherPcsUsbHostOverTheDeviceLink) {
  ProgramLending lending;
  Usb::ScriptedService& service = lending.service;
  Usb::UsbIpShare::Device stick;
  stick.BusId = "1-1.2";
  stick.Description = "SanDisk Cruzer Blade";
  stick.InstanceId = "1-1.2/0781:5567";
  struct Case {
    bool allowed, clientTool;
    const char* result;
  } cases[] = {
      {false, true, Usb::UsbMsg::NotAllowed},
      {true, false, Usb::UsbMsg::ClientMissing},
  };
  for (const auto& c : cases) {
    Usb::UsbIpHost::Neighbours tools;
    tools.findClientTool = [&] {
      return c.clientTool ? std::optional<std::string>("/usr/sbin/usbip") : std::nullopt;
    };
    Usb::UsbIpHost host(tools);
    host.SetPolicy({[&](const Usb::UsbIpHost::ChannelPtr&) {
                      return c.allowed ? std::nullopt : std::optional<std::string>("Not from this PC");
                    },
                    [](int, int, bool) { return false; }});
    OtherPc pc(host);
    auto result = lending.lend.Lend(pc.Peer(), stick, false).get();
    EXPECT_EQ(result.first, std::optional<std::string>(c.result));
    lending.lend.JoinAll();
    std::lock_guard lock(pc.mu);
    ASSERT_EQ(pc.senders.size(), 1u);
    EXPECT_EQ(pc.senders[0], lending.host.Host()->Identity().first) << "the link proves this PC";
    EXPECT_EQ(pc.busIds[0], "1-1.2");
    EXPECT_FALSE(lending.lend.Find("1-1.2")) << "the lending is over";
  }
  // Each lending bound the device and unbound it once it was over.
  EXPECT_EQ(service.Count('X'), 2u);
  EXPECT_EQ(service.Count('x'), 2u);
}

TEST(UsbWiring, ALendingToAPcThatCannotBeReachedEndsAtOnce) {
  ProgramLending lending;
  Usb::ScriptedService& service = lending.service;
  Link::Peer gone;
  gone.Id = "gone-pc";
  gone.Name = "Gone PC";
  {
    Tests::Link::Listener closed;  // a loopback port that nobody listens on once closed
    gone.Addresses = {"127.0.0.1"};
    gone.Port = closed.Port();
  }
  Usb::UsbIpShare::Device stick;
  stick.BusId = "1-1.2";
  stick.InstanceId = "1-1.2/0781:5567";
  auto result = lending.lend.Lend(gone, stick, false).get();
  EXPECT_EQ(result.first, std::optional<std::string>(Usb::UsbLend::TimedOut)) << "no channel, not a wait";
  lending.lend.JoinAll();
  EXPECT_EQ(service.Count('x'), 1u);
}

TEST(UsbWiring, TheAutomaticSharingGetsTheNoticesAndTheirTexts) {
  auto usb = std::make_shared<SessionUsb>(std::make_shared<const ProgramPhone>());
  EXPECT_EQ(usb->Auto(), nullptr) << "no automatic sharing before the window's wiring";
  usb->Wire(nullptr);
  const Usb::UsbAuto* share = usb->Auto();
  ASSERT_TRUE(share && share->Given().explain && share->Given().notify);
  EXPECT_EQ(share->Given().explain(Usb::UsbMsg::TooMany, 0, "Desk PC"),
            Usb::StreamUsbPanel::Explain(Usb::UsbMsg::TooMany, 0, "Desk PC").Text);
}

// A session view of one of the account's PCs, as the sharing watches it.
class SessionOfPc : public QWidget, public UI::ISessionView {
 public:
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return state; }
  QWidget* Widget() override { return this; }
  void Close() override {}
  int state = Connected;

 private:
  Hosts::Host host_;
};

// The application's sharing may go before the views it watched (a test's application, a window
// kept by a test): their later state changes and their end reach no sharing (the sanitizer
// sees any use of the sharing once it went).
TEST(UsbWiring, AViewThatOutlivesTheSharingIsFollowedNoMore) {
  int argc = (::setenv("QT_QPA_PLATFORM", "offscreen", 1), 1);
  char name[] = "program_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  Link::Peer pc;
  pc.Id = "desk-pc";
  pc.Name = "Desk PC";
  auto view = std::make_unique<SessionOfPc>();
  auto usb = std::make_shared<SessionUsb>(std::make_shared<const ProgramPhone>());
  usb->Wire(nullptr);
  usb->WatchRdp(view.get(), view.get(), pc);
  view->state = UI::ISessionView::Ended;
  view->StatusChanged();
  usb.reset();
  Tests::PumpPosted();
  view->state = UI::ISessionView::Connected;
  view->StatusChanged();
  Tests::PumpPosted();
  view.reset();
}

}  // namespace
}  // namespace Pylonar
