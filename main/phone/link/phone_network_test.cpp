// The phone link between two network namespaces joined by veth pairs: one private network
// (10.79.0.0/24) and one in a public range (203.0.113.0/24). The PC's run lives in the first
// namespace, the phone double in the second.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/link/test_util.h"
#include "main/network/vpn_keep.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/link/phone_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Phone {
namespace {

using Tests::Link::Namespaces;

// True when the PC closed the connection at once without a byte; false when it waits for the
// phone's handshake (our read then runs into its time-out).
bool ClosedAtOnce(const std::string& ns, const std::string& host, int port) {
  // The client sends nothing, so a PC that admits the address stays silent and waits. The connect
  // itself succeeds either way, because a refused address is closed only after it was accepted.
  return Namespaces::In(ns, [host, port] {
           auto client = TcpClient::Connect(host, static_cast<uint16_t>(port), 3000);
           // Half of the answer rests on this limit: a read that gets no byte within 1.5 s throws,
           // and that counts as "still open". Without it the check would hang on an admitted
           // connection.
           client->SetReceiveTimeoutMs(1500);
           char b = 0;
           try {
             return client->Read(&b, 1) == 0;
           } catch (const std::exception&) {
             return false;
           }
         })
      .get();
}

// Each test gets its own pair of namespaces, account and service; the service is created in SetUp
// but started by the test, so preferences can be set first.
class PhoneNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the namespace names of test programs running side by side apart.
    const std::string tag = std::to_string(::getpid());
    pc_ = "pyl-" + tag + "-pc";
    phone_ = "pyl-" + tag + "-ph";
    // Only the first namespace may fail quietly, as a machine without the right to create one
    // skips the test; later failures are real errors.
    if (auto why = ns_.Add(pc_); !why.empty()) GTEST_SKIP() << "ip netns is not permitted here: " << why;
    ASSERT_EQ(ns_.Add(phone_), "");
    ASSERT_EQ(ns_.Join(pc_, "10.79.0.1/24", phone_, "10.79.0.2/24"), "");
    ASSERT_EQ(ns_.Join(pc_, "203.0.113.1/24", phone_, "203.0.113.2/24"), "");
    {
      std::lock_guard lock(account_->mu);
      account_->registered.push_back("phone-1");
    }
    // Text a phone sends ends up in this hook, on a thread of the service, hence the lock and the
    // gate the test waits on.
    Base::Platform::SetWriteClipboardText([this](const std::string& t) {
      std::lock_guard lock(mu_);
      clipboard_.push_back(t);
      said_.Open();
    });
    PhoneService::Neighbours n;
    n.account = account_;
    n.mapPort = [](uint16_t, const std::string&) { return std::optional<std::string>(); };
    n.echo = [] { return std::optional<std::string>(); };
    n.unmap = [] {};
    n.keepRelays = false;
    service_ = std::make_unique<PhoneService>(n);
  }
  // The order matters: the service goes first, while the hook and the account it uses still exist.
  // Then the flag ends the discovery answerer, which reads this fixture and so must be waited for.
  // The hook goes last because it captures the fixture. A skipped SetUp leaves null pointers and
  // an invalid future, which pass through here.
  void TearDown() override {
    service_.reset();
    running_ = false;
    if (answering_.valid()) answering_.wait();
    phone_double_.reset();
    Base::Platform::SetWriteClipboardText(nullptr);
  }
  // On Linux a new thread starts in the network namespace of the thread that creates it, so Start
  // is called from inside the PC's namespace. Start returns before the listener is bound; a port
  // above 0 tells that it is.
  void StartInPcNamespace() {
    Namespaces::In(pc_, [this] {
      service_->Run().Start();
      return 0;
    }).get();
    ASSERT_TRUE(account_->asked.WaitUntil([&] { return service_->Run().Port() > 0; }, 10000));
  }

  Namespaces ns_;
  std::string pc_, phone_;
  std::shared_ptr<FakeAccount> account_ = std::make_shared<FakeAccount>();
  std::unique_ptr<PhoneService> service_;
  std::unique_ptr<PhoneDouble> phone_double_;
  std::atomic<bool> running_{true};
  std::future<int> answering_;
  std::mutex mu_;
  std::vector<std::string> clipboard_;
  Tests::Gate said_;
};

TEST_F(PhoneNetwork, APhoneOnTheLanIsDiscoveredDialledOnceAndListed) {
  const std::string id = account_->LinkIdText();
  phone_double_ = Namespaces::In(phone_, [id] { return std::make_unique<PhoneDouble>("phone-1", "Pixel", id, true); }).get();
  // The PC dials, so its end speaks first and the phone expects the Reverse message. The last
  // receive holds the link open until the PC ends it, and the exception this may bring is
  // expected.
  phone_double_->Serve([](const PL::ChannelPtr& link) {
    auto hello = PL::ReceiveJson(*link);
    if (!hello || PL::TypeOf(*hello) != Msg::Reverse) return;
    PL::SendText(*link, "over the veth");
    try {
      PL::ReceiveJson(*link);
    } catch (...) {
    }
  });
  const int port = phone_double_->Port();
  const auto secret = *account_->LinkSecret();
  answering_ = Namespaces::In(phone_, [this, secret, port] {
    LanDiscovery::Answer(
        secret, [port] { return LanDiscovery::Found{"phone-1", "Pixel", PhoneRoster::PhoneKind, "", port}; },
        [this] { return running_.load(); });
    return 0;
  });
  // The phone answers once its socket is bound (its thread may start late on a busy machine):
  // ask from the PC's side until it does, so the service's first cycle finds it.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Namespaces::In(pc_, [&] { return static_cast<int>(LanDiscovery::Find(secret, "probe", 500, "phone-1").size()); })
               .get() > 0;
  }));
  StartInPcNamespace();
  ASSERT_TRUE(said_.WaitFor(15000)) << "found and dialled in the first cycle";
  EXPECT_EQ(clipboard_, std::vector<std::string>{"over the veth"});
  const auto peers = service_->Roster().PhonePeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_TRUE(service_->Roster().IsLinked(peers[0]));
  // Discovery can reach the phone over both veth pairs, yet it has to appear as one peer with one
  // address; which of the two wins is left open.
  ASSERT_EQ(peers[0].Addresses.size(), 1u);
  EXPECT_TRUE(peers[0].Addresses[0] == "10.79.0.2" || peers[0].Addresses[0] == "203.0.113.2") << peers[0].Addresses[0];
  EXPECT_EQ(phone_double_->dialled.load(), 1);
}

TEST_F(PhoneNetwork, OutsideAddressesAreClosedUnreadAndBlockedAfterFiveBadHandshakes) {
  StartInPcNamespace();
  const int port = service_->Run().Port();
  EXPECT_TRUE(ClosedAtOnce(phone_, "203.0.113.1", port)) << "outside access is off";
  EXPECT_FALSE(ClosedAtOnce(phone_, "10.79.0.1", port)) << "the local network is served";

  // The listener's port is chosen once per run, so the preferences need a new run to take effect.
  // Stop also sets the port to 0, which makes the next wait see the new listener and not the old
  // one.
  service_->Run().Stop();
  Base::Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, true);
  Base::Prefs::SetLinkPort(Tests::FreeTcpPort());
  StartInPcNamespace();
  ASSERT_TRUE(service_->Run().FixedPort());
  const int fixed = service_->Run().Port();
  EXPECT_FALSE(ClosedAtOnce(phone_, "203.0.113.1", fixed)) << "outside access takes outside links";
  // Five handshakes with a wrong secret from one outside address shut it out.
  for (int i = 0; i < OutsideBlocks::BlockAfter; ++i) {
    // The dial throws whether the handshake fails or the PC has already closed the connection.
    EXPECT_THROW(Namespaces::In(phone_, [fixed] {
                   PhoneDouble stranger("phone-x", "Stranger", "00");
                   return stranger.Dial("203.0.113.1", fixed, "00");
                 }).get(),
                 std::exception);
  }
  // The PC records a failure on its own task, possibly after the phone's dial has thrown, so the
  // block is waited for.
  ASSERT_TRUE(Tests::WaitUntil([&] { return service_->Blocks().IsBlocked("203.0.113.2"); }, 10000));
  EXPECT_TRUE(ClosedAtOnce(phone_, "203.0.113.1", fixed)) << "the sixth connection is closed at once";
  EXPECT_FALSE(ClosedAtOnce(phone_, "10.79.0.1", fixed)) << "local addresses are never blocked";
}

TEST_F(PhoneNetwork, AnOutsideLinkKeepsItsRouteWhileItLives) {
  Base::Prefs::SetBool(PhoneLinkPrefs::OutsideAccessKey, true);
  Base::Prefs::SetLinkPort(Tests::FreeTcpPort());
  StartInPcNamespace();
  ASSERT_TRUE(service_->Run().FixedPort());
  const int fixed = service_->Run().Port();
  const std::string id = account_->LinkIdText();
  // The provider count belongs to the whole process, so the test compares with the count before
  // the link.
  const size_t before = Network::VpnKeep::ProviderCount();
  auto link = Namespaces::In(phone_, [fixed, id] {
                PhoneDouble phone("phone-1", "Pixel", id);
                return phone.Dial("203.0.113.1", fixed, id);
              }).get();
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(Tests::WaitUntil([&] { return Network::VpnKeep::ProviderCount() == before + 1; }, 10000))
      << "the outside address is kept out of a VPN";
  // Ending the link makes ServeIncoming return on the PC, and its guard then releases the route.
  link->Dispose();
  link.reset();
  EXPECT_TRUE(Tests::WaitUntil([&] { return Network::VpnKeep::ProviderCount() == before; }, 10000))
      << "and released when the link ends";
}

}  // namespace
}  // namespace Pylonar::Tests::Phone
