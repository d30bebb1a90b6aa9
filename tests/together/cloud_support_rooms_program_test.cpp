// The helped PC's room calls (Support) and the helper's set-up (SupportHelper) against the
// service's rooms over HTTPS: they meet by the code, pass offer, decision and answer, and open
// the channel (a pipe pair in place of WebRTC). Each poll of either side sends back the cursor
// it read, so the service holds it until the room changes: a handful of polls for the whole
// set-up, and a poll of the helped PC held while nothing happens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <regex>
#include <thread>

#include "cloud_service/test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/wait_limit.h"
#include "platform/process.h"

namespace Pylonar::Tests {
namespace {

namespace P = Companion::RoomProtocol;
using Companion::Support;
using Companion::SupportHelper;
using nlohmann::json;

struct PairPeer final : Companion::SupportPeer {
  std::shared_ptr<HelperPipes::PipeEnd> end;
  std::string Answer(const std::string& offer) override { return "answer to " + offer; }
  std::shared_ptr<Link::IPipe> AwaitPipe(int64_t) override { return end; }
  void Dispose() override {}
};

// A TCP relay on loopback in front of the service that holds the service's answers until it
// is opened: the bytes of the client pass at once, those of the service only up to the
// client's first application data record (the TLS of the service goes through unchanged), so
// that a request reaches the service and is answered there while its caller waits.
class HeldRelay {
 public:
  explicit HeldRelay(uint16_t to) : to_(to) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~HeldRelay() {
    stop_ = true;
    accepting_.join();
    for (auto& t : pumps_) t.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  void Open() { open_ = true; }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  void Accept() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = Loopback(to_);
      if (::connect(service, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(service);
        ::close(client);
        continue;
      }
      pumps_.emplace_back([this, client, service] { Pump(client, service); });
    }
  }
  static bool WriteAll(int fd, const char* data, size_t size) {
    for (size_t sent = 0; sent < size;) {
      const ssize_t w = ::write(fd, data + sent, size - sent);
      if (w <= 0) return false;
      sent += static_cast<size_t>(w);
    }
    return true;
  }
  void Pump(int client, int service) {
    // The client's TLS records: the header read so far and what is left of the record's body.
    std::string header;
    size_t body = 0;
    bool applicationData = false;
    char buf[16384];
    while (!stop_) {
      const bool holding = applicationData && !open_;
      pollfd p[2] = {{client, POLLIN, 0}, {service, static_cast<short>(holding ? 0 : POLLIN), 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      if (p[0].revents) {
        const ssize_t got = ::read(client, buf, sizeof buf);
        if (got <= 0 || !WriteAll(service, buf, static_cast<size_t>(got))) break;
        for (ssize_t i = 0; i < got; ++i) {
          if (body > 0) {
            --body;
            continue;
          }
          header += buf[i];
          if (header.size() < 5) continue;
          applicationData = applicationData || static_cast<unsigned char>(header[0]) == 23;
          body =
              (static_cast<size_t>(static_cast<unsigned char>(header[3])) << 8) | static_cast<unsigned char>(header[4]);
          header.clear();
        }
      }
      if (!holding && p[1].revents) {
        const ssize_t got = ::read(service, buf, sizeof buf);
        if (got <= 0 || !WriteAll(client, buf, static_cast<size_t>(got))) break;
      }
    }
    ::close(client);
    ::close(service);
  }

  const uint16_t to_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, open_{false};
  std::thread accepting_;
  std::vector<std::thread> pumps_;  // the accepting thread's until it is joined
};

// The PC's room calls go through a held relay in front of the service while it lives.
struct RelayedRooms {
  explicit RelayedRooms(uint16_t to) : relay(to) {
    Base::Prefs::SetString(P::BaseSetting, "https://127.0.0.1:" + std::to_string(relay.Port()) + "/v1/support");
  }
  ~RelayedRooms() { Base::Prefs::SetString(P::BaseSetting, ""); }
  HeldRelay relay;
};

class CloudSupportRooms : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    Cloud::CallGuard::ResetForTests();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, ca_.caFile.string());
  }
  void TearDown() override {
    if (helper) helper->Dispose();
    if (host) {
      host->End("", true, P::NormalReason);
      // The room's threads hold it while they run; the service goes only after them.
      EXPECT_TRUE(WaitUntil([&] { return host.use_count() == 1; }, 20000));
    }
    CloudFixture::TearDown();
  }
  // The events polls the service answered so far (held ones count when answered).
  int64_t Polls() {
    const std::string text = service_->metrics().Text(*service_);
    const std::regex line("route=\"[^\"]*events[^\"]*\",status=\"[0-9]+\"\\} ([0-9]+)");
    int64_t n = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) n += std::stoll((*it)[1]);
    return n;
  }
  // Until `n` polls of the room are held by the service.
  bool Held(const std::string& id, size_t n) {
    const auto until = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(20));
    while (service_->waits().Held("room:" + id) != n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // The helped PC's side; its channel is the host end of the session's pair, `pair` at first.
  void MakeHost(HelperPipes::PipePair& pair) {
    pair_ = pair;
    Support::Neighbours n;
    n.newPeer = [this](const std::optional<std::vector<std::string>>&) -> std::shared_ptr<Companion::SupportPeer> {
      auto p = std::make_shared<PairPeer>();
      std::lock_guard lock(m_);
      p->end = pair_.host;
      return p;
    };
    // The serving session's hang-up says its reason to the helper, as the web remote's does.
    // The name the session gets is the one the bar shows, and it asks its file question.
    n.serve = [this](Companion::SupportServing::Request r) -> Companion::SupportServing::Stop {
      {
        std::lock_guard lock(m_);
        barNames.push_back(r.helperName);
      }
      if (r.fileAsk) r.fileAsk("afile.bin", 10, [] { return false; }).wait();
      served.Add();
      auto end = std::dynamic_pointer_cast<HelperPipes::PipeEnd>(r.pipe);
      return [end](const std::string& reason) { end->SendJson({{"type", "bye"}, {"reason", reason}}); };
    };
    n.lastTeardown = [] {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    };
    n.guard = std::make_shared<Companion::SupportGuard>();
    n.guard->ReportNeighbours(true, "");
    host = Support::Create(std::move(n));
    host->Changed.connect([this] { events.Add(); });
    host->SetAskAccept([this](const std::string& name, const std::string&) {
      {
        std::lock_guard lock(m_);
        askNames.push_back(name);
      }
      std::promise<std::string> p;
      p.set_value(std::string(P::FullControl) + "|" + P::DefaultScope);
      return p.get_future();
    });
    host->SetAskFile([this](const std::string& name, const std::string&, int64_t, std::function<bool()>) {
      {
        std::lock_guard lock(m_);
        fileNames.push_back(name);
      }
      std::promise<std::string> p;
      p.set_value(P::FileDeclined);
      return p.get_future();
    });
  }
  // The helper's side, named by its account's address as the program names it.
  void MakeHelper(HelperPipes::PipePair& pair, const TestDevice& account, const std::string& email = "helper@example.test") {
    SupportHelper::Neighbours n;
    n.name = [email] { return email; };
    n.authorize = [account](Network::HttpRequest& r) {
      for (const auto& [k, v] : account.Headers()) r.headers.emplace_back(k, v);
    };
    n.deviceId = [account] { return account.id; };
    n.newPeer = [end = pair.helper](const std::vector<std::string>&) -> std::shared_ptr<Companion::HelperPeer> {
      auto p = std::make_shared<HelperPipes::TestPeer>();
      p->end = end;
      return p;
    };
    helper = SupportHelper::Create(std::move(n));
    helper->Changed.connect([this] { events.Add(); });
  }
  bool BothConnected() {
    return events.WaitUntil([&] {
      return host->GetPhase() == Support::Phase::Connected && helper->GetPhase() == SupportHelper::Phase::Connected;
    });
  }

  // What the helped person read of the helper, session by session: in the consent question,
  // on the bar, in the file question.
  std::vector<std::string> Names(const std::vector<std::string>& of) {
    std::lock_guard lock(m_);
    return of;
  }

  EventCount events, served;
  std::mutex m_;
  HelperPipes::PipePair pair_;
  std::vector<std::string> askNames, barNames, fileNames;
  std::shared_ptr<Support> host;
  std::shared_ptr<SupportHelper> helper;
};

TEST_P(CloudSupportRooms, TheHelpedPcMakesTheRoomAndBothSidesPollWithTheirCursor) {
  TestDevice account = Register("rooms-a@example.test", "pc-helper");
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  MakeHelper(pair, account);
  ASSERT_EQ(std::future_status::ready, host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  ASSERT_EQ(Support::Phase::Waiting, host->GetPhase()) << host->Status();
  const std::string code = host->Code();
  CloudService::Rows room = service_->store().Query("SELECT id FROM support_rooms WHERE code = ?", {code});
  ASSERT_EQ(1u, room.size());
  const std::string id = room[0].Text(0);
  // The first poll comes back at once with the room's version; the second sends it and waits.
  ASSERT_TRUE(Held(id, 1)) << host->Status() << ", " << Polls() << " polls";
  EXPECT_EQ(1, Polls());

  helper->Join(code);
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();
  EXPECT_EQ(1, served.Value());
  EXPECT_FALSE(helper->State().ViewOnly);
  // Join, offer, decision and answer: each wakes the polls once. The helped PC waits again.
  ASSERT_TRUE(Held(id, 1));
  EXPECT_LE(Polls(), 10);
  EXPECT_EQ(Support::Phase::Connected, host->GetPhase());
}

TEST_P(CloudSupportRooms, TheHelperMakesTheRoomAndWaitsHeldUntilTheHelpedPcJoins) {
  TestDevice account = Register("rooms-b@example.test", "pc-helper");
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  MakeHelper(pair, account);
  helper->Make(P::FullControl);
  ASSERT_TRUE(events.WaitUntil([&] { return !helper->Connection().Code().empty(); })) << helper->StatusText();
  CloudService::Rows room = service_->store().Query("SELECT id FROM support_rooms WHERE code = ?", {helper->Connection().Code()});
  ASSERT_EQ(1u, room.size());
  const std::string id = room[0].Text(0);
  ASSERT_TRUE(Held(id, 1));
  EXPECT_EQ(1, Polls());
  EXPECT_EQ(SupportHelper::Phase::Waiting, helper->GetPhase());

  ASSERT_EQ(std::future_status::ready,
            host->Join(helper->Connection().Code()).wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();
  ASSERT_TRUE(Held(id, 1));
  EXPECT_LE(Polls(), 10);
}

// The person closes the window while the room is being made: the room the service made, whose
// answer comes after the close, is ended there at once, and nothing polls it or keeps the support alive, where
// the made room was polled unseen for its whole lifetime.
TEST_P(CloudSupportRooms, ClosingWhileTheRoomIsMadeEndsItAtTheService) {
  RelayedRooms relayed(server_->Port());
  ASSERT_NE(0, relayed.relay.Port());
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  auto making = host->Make();
  // The service made the room; its answer waits in the relay.
  ASSERT_TRUE(WaitUntil([&] { return !service_->store().Query("SELECT id FROM support_rooms", {}).empty(); }))
      << "the make never reached the service: " << host->Status();
  ASSERT_EQ(Support::Phase::Making, host->GetPhase()) << host->Status();
  ASSERT_EQ(std::future_status::ready, host->Close().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  relayed.relay.Open();
  ASSERT_EQ(std::future_status::ready, making.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  making = {};  // its task held the support

  const CloudService::Rows rooms = service_->store().Query("SELECT id, ended FROM support_rooms", {});
  ASSERT_EQ(1u, rooms.size());
  EXPECT_EQ(1, rooms[0].Int(1)) << "the room made before the close is ended";
  EXPECT_TRUE(WaitUntil([&] { return host.use_count() == 1; }, 20000)) << "a thread still holds the support";
  EXPECT_EQ(0u, service_->waits().Held("room:" + rooms[0].Text(0)));
  EXPECT_EQ(0, Polls());
  EXPECT_EQ("", host->Code());
}

// The window starts a room and lets the make's future go: the make waits for the service's
// answer on its own thread, and the room is made when the answer comes.
TEST_P(CloudSupportRooms, AMakeWhoseFutureIsLetGoWaitsForItsAnswerOnItsOwnThread) {
  RelayedRooms relayed(server_->Port());
  ASSERT_NE(0, relayed.relay.Port());
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    host->Make();
    returned = true;
  });
  const bool wentOn = WaitUntil([&] { return returned.load(); }, 20000);
  relayed.relay.Open();
  caller.join();
  EXPECT_TRUE(wentOn) << "letting the make's future go waited for the service's answer";
  EXPECT_TRUE(events.WaitUntil([&] { return !host->Code().empty(); })) << host->Status();
}

// The helper's PC removed from its account while it helps: the service ends its room, the
// helped PC says that the helper's PC was removed and passes it on, and the helper reads that
// this PC was removed, not that the other side ended the session.
TEST_P(CloudSupportRooms, TheHelpersPcRemovedFromItsAccountEndsTheSessionSayingSo) {
  TestDevice account = Register("rooms-c@example.test", "pc-helper");
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  MakeHelper(pair, account);
  ASSERT_EQ(std::future_status::ready, host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  helper->Join(host->Code());
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();

  ASSERT_EQ(200, As(account, "DELETE", "/devices/pc-helper/by/pc-helper").status);
  ASSERT_TRUE(events.WaitUntil([&] { return host->GetPhase() == Support::Phase::Ended && helper->GetPhase() == SupportHelper::Phase::Ended; }))
      << host->Status() << " / " << helper->StatusText();
  EXPECT_EQ(Base::Lang::Tr("지원자의 PC가 계정에서 제거되어 지원 세션이 끝났습니다."), host->Status());
  EXPECT_EQ(Base::Lang::Tr("이 PC가 계정에서 제거되어 지원 세션이 끝났습니다."), helper->StatusText());
}

// One helped PC left running, two helpers in turn, each of an account of its own: the helped
// person's question, the bar and the file question of each session name that session's
// helper, as the room on the service names it, never the one before.
TEST_P(CloudSupportRooms, TwoHelpersInTurnAreEachNamedAsTheirOwnRoomNamesThem) {
  const TestDevice first = Register("helper@example.test", "pc-helper");
  const TestDevice second = Register("helper2@example.test", "pc-helper2");
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  MakeHelper(pair, first, "helper@example.test");
  ASSERT_EQ(std::future_status::ready, host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  helper->Join(host->Code());
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();
  ASSERT_TRUE(served.WaitUntil([&] { return served.Value() == 1; }));

  // The first helper hangs up; the helped PC shares again, and the second joins.
  helper->Dispose();
  ASSERT_TRUE(events.WaitUntil([&] { return host->GetPhase() == Support::Phase::Ended; })) << host->Status();
  ASSERT_EQ(std::future_status::ready, host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  ASSERT_EQ(Support::Phase::Waiting, host->GetPhase()) << host->Status();
  const std::string code = host->Code();
  {
    std::lock_guard lock(m_);
    pair_ = HelperPipes::MakePair();
  }
  MakeHelper(pair_, second, "helper2@example.test");
  helper->Join(code);
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();
  ASSERT_TRUE(served.WaitUntil([&] { return served.Value() == 2; }));
  const CloudService::Rows room = service_->store().Query("SELECT helper_name FROM support_rooms WHERE code = ?", {code});
  ASSERT_EQ(1u, room.size());
  EXPECT_EQ("helper2@example.test", room[0].Text(0));
  const std::vector<std::string> expected{"helper@example.test", "helper2@example.test"};
  EXPECT_EQ(expected, Names(askNames));
  EXPECT_EQ(expected, Names(barNames));
  EXPECT_EQ(expected, Names(fileNames));
  EXPECT_EQ("helper2@example.test", host->HelperName());
}

// The helper's account removed with the service's command line, a process of its own, while
// the helper controls the helped PC: within two seconds (the suite's scale allowing) both sides
// end, each saying that the helper's account was removed, where the session ran on until the
// room's poll came back on its own.
TEST_P(CloudSupportRooms, TheHelpersAccountRemovedByTheCommandLineEndsBothSidesSayingSo) {
  TestDevice account = Register("rooms-d@example.test", "pc-helper");
  HelperPipes::PipePair pair = HelperPipes::MakePair();
  MakeHost(pair);
  MakeHelper(pair, account, "rooms-d@example.test");
  ASSERT_EQ(std::future_status::ready, host->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(20))));
  helper->Join(host->Code());
  ASSERT_TRUE(BothConnected()) << host->Status() << " / " << helper->StatusText();

  const auto removing = std::chrono::steady_clock::now();
  const auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                        "--state_dir=" + stateDir_, "account", "remove", "rooms-d@example.test"},
                                       {.timeoutMs = Tests::Scaled(60000)});
  ASSERT_EQ(0, removed.exitCode) << removed.error << removed.err;
  const bool ended = events.WaitUntil([&] {
    return host->GetPhase() == Support::Phase::Ended && helper->GetPhase() == SupportHelper::Phase::Ended;
  }, Scaled(2000));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removing).count();
  std::cout << "both sides ended " << ms << " ms after the removal began" << std::endl;
  RecordProperty("ended-after-ms", std::to_string(ms));
  ASSERT_TRUE(ended) << host->Status() << " / " << helper->StatusText();
  EXPECT_EQ(Base::Lang::Tr("지원자의 계정이 삭제되어 지원 세션이 끝났습니다."), host->Status());
  EXPECT_EQ(Base::Lang::Tr("이 계정이 삭제되어 지원 세션이 끝났습니다."), helper->StatusText());
  // The room names neither the account nor its device any more.
  const CloudService::Rows rooms = service_->store().Query("SELECT helper_name, helper_device FROM support_rooms WHERE reason = 'account-removed'");
  ASSERT_EQ(1u, rooms.size());
  EXPECT_EQ("", rooms[0].Text(0));
  EXPECT_EQ("", rooms[0].Text(1));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudSupportRooms, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
