// The room calls against the cloud double standing in for the room service (HTTPS on
// loopback, a CA made for the run), with a recording peer and serving, on the fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_room_client.h"
#include "main/serve/support/room_reply.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace P = RoomProtocol;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using nlohmann::json;

const std::string Events = "/support/rooms/r1/events";

// The room service: fixed answers per call, and a queue of poll answers that the long poll
// waits for. `called` is raised as each call (recorded by then) reaches its route.
struct RoomService {
  Tests::EventCount called;
  Tests::CloudDouble cloud;
  std::mutex m;
  std::condition_variable cv;
  // By room id: each poll's answer and how long (fake clock, ms) the service holds it first.
  std::map<std::string, std::deque<std::pair<Answer, int64_t>>> events;
  std::function<void(int64_t)> hold;
  std::map<std::string, Answer> answers;
  bool stopping = false;

  bool Start(std::string* why) {
    answers[P::MakePath] = {200, R"({"roomId":"r1","roomToken":"t1","code":"123456789"})"};
    answers[P::JoinPath] = {200, R"({"roomId":"r1","roomToken":"t1","peer":{"name":" Ann\u0007 ","label":"Acme IT"}})"};
    for (const char* s : {P::DecisionSuffix, P::AnswerSuffix, P::EndSuffix}) answers[std::string("/rooms/r1") + s] = {200, "{}"};
    answers["/rooms/r1/relay"] = {200, R"({"lifetime":600})"};
    if (!cloud.Start(why)) return false;
    auto route = [this](const Request& r) {
      called.Add();
      std::unique_lock lock(m);
      std::string path = r.path.substr(std::string(P::ServicePath).size());
      if (r.method == "GET") {
        std::string id = path.substr(std::string(P::RoomPrefix).size());
        id = id.substr(0, id.find('/'));
        auto& queue = events[id];
        cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(10)), [&] { return stopping || !queue.empty(); });
        if (queue.empty()) return Answer{503, ""};
        auto [a, heldMs] = queue.front();
        queue.pop_front();
        if (heldMs && hold) hold(heldMs);
        return a;
      }
      auto it = answers.find(path);
      if (it == answers.end() && path.rfind(P::RoomPrefix, 0) == 0 && path != P::JoinPath) {
        it = answers.find("/rooms/r1" + path.substr(path.rfind('/')));  // every room answers as r1
      }
      return it == answers.end() ? Answer{404, ""} : it->second;
    };
    cloud.OnOpen("POST", "/support/", route);
    cloud.OnOpen("GET", "/support/", route);
    return true;
  }
  void Push(Answer a, const std::string& id = "r1", int64_t heldMs = 0) {
    std::lock_guard lock(m);
    events[id].emplace_back(std::move(a), heldMs);
    cv.notify_all();
  }
  void Push(const json& j, const std::string& id = "r1", int64_t heldMs = 0) { Push(Answer{200, j.dump()}, id, heldMs); }
  std::vector<Request> Calls(const std::string& method, const std::string& path) {
    std::vector<Request> out;
    for (auto& r : cloud.Requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }
  ~RoomService() {
    {
      std::lock_guard lock(m);
      stopping = true;
    }
    cv.notify_all();
    cloud.Stop();
  }
};

struct FakePeer : SupportPeer {
  std::mutex m;
  std::vector<std::string> offers;
  bool disposed = false;
  bool pipeFails = false;
  std::string Answer(const std::string& offer) override {
    std::lock_guard lock(m);
    offers.push_back(offer);
    return "answer to " + offer;
  }
  std::shared_ptr<Link::IPipe> AwaitPipe(int64_t) override {
    if (pipeFails) throw std::runtime_error("no channel");
    return nullptr;
  }
  void Dispose() override {
    std::lock_guard lock(m);
    disposed = true;
  }
};

class SupportRoom : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(room.Start(&why)) << why;
    room.hold = [this](int64_t ms) { clock->Advance(ms); };
    Support::Neighbours n;
    n.newPeer = [this](const std::optional<std::vector<std::string>>& ice) -> std::shared_ptr<SupportPeer> {
      std::lock_guard lock(m);
      iceGiven.push_back(ice.has_value());
      peers.push_back(std::make_shared<FakePeer>());
      peers.back()->pipeFails = pipeFails;
      return peers.back();
    };
    n.readIceServers = [](const json& reply) {
      return reply.contains("servers") ? std::vector<std::string>{"turn:u:p@127.0.0.1:3478"} : std::vector<std::string>{};
    };
    n.serve = [this](SupportServing::Request r) -> SupportServing::Stop {
      {
        std::lock_guard lock(m);
        served.push_back(r);
      }
      events.Add();
      return [this](const std::string& reason) {
        std::lock_guard l(m);
        stops.push_back(reason);
      };
    };
    n.lastTeardown = [] {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    };
    n.guard = guard;
    n.beforePhase = [this](Support::Phase phase) {
      if (beforePhase) beforePhase(phase);
    };
    support = Support::Create(std::move(n));
    support->Changed.connect([this] { events.Add(); });
    support->SetAskAccept([this](const std::string& name, const std::string& label) {
      std::lock_guard lock(m);
      asked.emplace_back(name, label);
      std::promise<std::string> p;
      p.set_value(answer);
      return p.get_future();
    });
  }
  void TearDown() override {
    if (!support) return;
    support->End("", false, P::NormalReason);
    // The room's own threads hold it while they run and call this fixture's neighbours: the
    // fixture goes only once the last of them has let the room go.
    EXPECT_TRUE(Tests::WaitUntil([&] { return support.use_count() == 1; }, 20000));
  }
  bool PhaseIs(Support::Phase phase, int64_t ms = 10000) {
    return events.WaitUntil([&] { return support->GetPhase() == phase; }, ms);
  }
  size_t Polls() { return room.Calls("GET", Events).size(); }
  // Waits until the poll loop sits in a wait of the fake clock.
  bool Waiting(size_t timers) {
    return clock->WaitForTimers([&] { return clock->PendingTimers() == timers; });
  }
  void ReachConnected(const std::string& offer = "o1") {
    ASSERT_TRUE(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))) == std::future_status::ready);
    ASSERT_EQ(support->GetPhase(), Support::Phase::Waiting);
    room.Push(json{{"peer", {{"name", "Ann"}, {"label", "Acme IT"}}}, {"offer", offer}, {"cursor", 5}});
    ASSERT_TRUE(PhaseIs(Support::Phase::Connected));
  }

  // Called as a phase of the room's set-up is about to be shown; set before the room starts.
  std::function<void(Support::Phase)> beforePhase;
  // Raised at each change of the room and each session served.
  Tests::EventCount events;
  Tests::ScopedFakeClock clock;
  RoomService room;
  std::shared_ptr<Support> support;
  std::mutex m;
  std::string answer = std::string(P::FullControl) + "|screen";
  bool pipeFails = false;
  std::shared_ptr<SupportGuard> guard = std::make_shared<SupportGuard>();
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::vector<bool> iceGiven;
  std::vector<SupportServing::Request> served;
  std::vector<std::string> stops;
  std::vector<std::pair<std::string, std::string>> asked;
};

TEST_F(SupportRoom, MakeAnswersTheOfferAndServesTheChannel) {
  guard->ReportNeighbours(true, "");
  ReachConnected();
  EXPECT_EQ(support->Code(), "123456789");
  EXPECT_EQ(support->Deadline(), clock->TickMs() + 600000);  // no lifetime in the reply
  auto make = room.Calls("POST", "/support/rooms");
  ASSERT_EQ(make.size(), 1u);
  EXPECT_EQ(json::parse(make[0].body)[P::RoleKey], P::HostRole);
  EXPECT_EQ(make[0].headers.count("x-room-token"), 0u);
  auto decision = room.Calls("POST", "/support/rooms/r1/decision");
  ASSERT_EQ(decision.size(), 1u);
  EXPECT_EQ(json::parse(decision[0].body)[P::DecisionKey], P::FullControl);
  EXPECT_EQ(decision[0].headers["x-room-token"], "t1");
  auto answers = room.Calls("POST", "/support/rooms/r1/answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(json::parse(answers[0].body)[P::AnswerKey], "answer to o1");
  {
    std::lock_guard lock(m);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(std::string("Ann"), std::string("Acme IT")));
    ASSERT_EQ(served.size(), 1u);
    EXPECT_FALSE(served[0].viewOnly);
    EXPECT_EQ(served[0].scope, "screen");
    EXPECT_EQ(served[0].helperName, "Ann");
    // The room's relay is asked for the first offer too; this one's answer names no servers,
    // so the peer goes without.
    EXPECT_EQ(iceGiven, std::vector<bool>{false});
  }
  EXPECT_EQ(room.Calls("POST", "/support/rooms/r1/relay").size(), 1u);
  // The long poll carries the cursor of the offer's reply.
  ASSERT_TRUE(room.called.WaitUntil([&] {
    for (auto& r : room.cloud.Requests()) {
      if (r.target.find("/events?cursor=5") != std::string::npos) return true;
    }
    return false;
  }));

  // The same offer again is ignored; a new one is answered without asking, with a relay request
  // of its own: every offer's peer gets the relay's candidates beside its direct ones, one
  // request each.
  room.Push(json{{"offer", "o1"}, {"cursor", 6}});
  room.Push(json{{"offer", "o2"}, {"cursor", 7}});
  ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", "/support/rooms/r1/answer").size() == 2; }));
  EXPECT_EQ(room.Calls("POST", "/support/rooms/r1/relay").size(), 2u);
  EXPECT_EQ(support->Serial(), 2u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(peers.back()->offers, std::vector<std::string>{"o2"});
  }

  // The second offer's session replaced the first; the first one's end leaves the room alone.
  SupportServing::Ended firstEnded;
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(m);
    return served.size() == 2;
  }));
  ASSERT_TRUE(PhaseIs(Support::Phase::Connected));
  {
    std::lock_guard lock(m);
    firstEnded = served[0].ended;
  }
  firstEnded(P::ReplacedReason, false);
  EXPECT_EQ(support->GetPhase(), Support::Phase::Connected);

  // The helper leaves: the session stops with the helper's reason.
  room.Push(json{{"ended", true}, {"reason", P::PeerLeftReason}});
  ASSERT_TRUE(PhaseIs(Support::Phase::Ended));
  EXPECT_EQ(support->Status(), Base::Lang::Tr("지원자가 나갔습니다."));
  std::lock_guard lock(m);
  ASSERT_FALSE(stops.empty());
  EXPECT_EQ(stops.back(), P::PeerLeftReason);
}

TEST_F(SupportRoom, MakeAndJoinFailuresEndWithTheirMessages) {
  struct Case {
    bool join;
    Answer reply;
    std::string message;
  } cases[] = {
      {false, {429, R"({"error":"daily-limit"})"}, Base::Lang::Tr("오늘 만들 수 있는 지원 방을 모두 사용했습니다.")},
      {false, {429, R"({"error":"slow-down"})"}, Base::Lang::Tr("요청이 너무 많습니다. 잠시 후 다시 시도하세요.")},
      {false, {500, ""}, Base::Lang::TrFormat("지원 방을 만들지 못했습니다 (HTTP {0}).", 500)},
      {true, {410, "{}"}, Base::Lang::Tr("이 지원 코드는 만료되었습니다.")},
      {true, {409, "{}"}, Base::Lang::Tr("이 지원 방에는 이미 다른 사람이 들어와 있습니다.")},
      {true, {429, "{}"}, Base::Lang::Tr("시도가 너무 많습니다. 잠시 후 다시 시도하세요.")},
      {true, {502, "{}"}, Base::Lang::TrFormat("지원 방에 들어가지 못했습니다 (HTTP {0}).", 502)},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(room.m);
      room.answers[c.join ? P::JoinPath : P::MakePath] = c.reply;
    }
    auto done = c.join ? support->Join("123 456-789") : support->Make();
    ASSERT_EQ(done.wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
    EXPECT_EQ(support->GetPhase(), Support::Phase::Ended) << c.message;
    EXPECT_EQ(support->Status(), c.message);
  }
  auto joins = room.Calls("POST", "/support/rooms/join");
  ASSERT_EQ(joins.size(), 4u);
  EXPECT_EQ(json::parse(joins[0].body)[P::CodeKey], "123456789");

  // A code without 9 ASCII digits asks nothing and leaves the phase alone.
  for (const char* code : {"12345678", "1234567890", "12345678\xD9\xA9"}) {
    support->Join(code).wait();
    EXPECT_EQ(support->GetPhase(), Support::Phase::Ended);
    EXPECT_EQ(support->Status(), Base::Lang::Tr("지원 코드는 9자리 숫자입니다."));
  }
  EXPECT_EQ(room.Calls("POST", "/support/rooms/join").size(), 4u);
}

TEST_F(SupportRoom, JoinReadsTheHelperAndPolls) {
  ASSERT_EQ(support->Join("123-456-789").wait_for(Tests::ScaledLimit(std::chrono::seconds(10))),
            std::future_status::ready);
  EXPECT_EQ(support->GetPhase(), Support::Phase::Connecting);
  EXPECT_EQ(support->HelperName(), "Ann");
  EXPECT_EQ(support->HelperLabel(), "Acme IT");
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 1; }));
}

TEST_F(SupportRoom, TheTwentyFirstFailedPollEndsTheRoom) {
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  for (int n = 1; n <= 20; ++n) {
    room.Push(Answer{500, ""});
    ASSERT_TRUE(Waiting(1)) << n;  // the 2000 ms wait after a failure
    ASSERT_EQ(Polls(), static_cast<size_t>(n));
    clock->Advance(1999);
    EXPECT_EQ(clock->PendingTimers(), 1u);
    clock->Advance(1);
    ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == static_cast<size_t>(n + 1); })) << n;
  }
  EXPECT_EQ(support->GetPhase(), Support::Phase::Waiting);
  room.Push(Answer{500, ""});
  ASSERT_TRUE(PhaseIs(Support::Phase::Ended));
  EXPECT_EQ(support->Status(), Base::Lang::Tr("지원 서비스에 연결할 수 없습니다."));
}

// The poll sends back the cursor it read; an answer without news that the service did not
// hold for a second is a failed poll, waited after as one, never asked again at once.
TEST_F(SupportRoom, APollAnsweredAtOnceWithoutNewsWaitsAsAFailedOne) {
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 1; }));
  EXPECT_EQ(room.Calls("GET", Events)[0].target.find('?'), std::string::npos) << "the first poll has no cursor";
  struct Case {
    const char* what;
    json reply;
    int64_t heldMs;
    bool waits;
    const char* next;  // the next poll's query
  };
  const Case cases[] = {
      {"the first cursor, at once", {{"cursor", 3}}, 0, false, "?cursor=3"},
      {"the same cursor after a held second", {{"cursor", 3}}, 1000, false, "?cursor=3"},
      {"the same cursor a millisecond sooner", {{"cursor", 3}}, 999, true, "?cursor=3"},
      {"a new cursor, at once", {{"cursor", 4}}, 0, false, "?cursor=4"},
      {"no cursor, at once", json::object(), 0, true, "?cursor=4"},
      {"no cursor after a held second", json::object(), 1000, false, "?cursor=4"},
      {"a cursor of 0, at once", {{"cursor", 0}}, 0, true, "?cursor=4"},
      {"a cursor behind the one sent", {{"cursor", 2}}, 0, false, "?cursor=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Polls();
    room.Push(c.reply, "r1", c.heldMs);
    if (c.waits) {
      ASSERT_TRUE(Waiting(1));
      EXPECT_EQ(support->Status(), Base::Lang::Tr("지원 서비스와 연결에 문제가 있습니다.")) << "the waiting person is told";
      clock->Advance(Support::FailureWaitMs - 1);
      EXPECT_EQ(Polls(), before);
      clock->Advance(1);
    }
    ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == before + 1; }));
    EXPECT_EQ(clock->PendingTimers(), 0u);
    const std::string target = room.Calls("GET", Events).back().target;
    EXPECT_EQ(target.substr(target.find("/events") + 7), c.next);
  }
  EXPECT_EQ(support->GetPhase(), Support::Phase::Waiting);
  EXPECT_EQ(support->Status(), Base::Lang::Tr("지원자를 기다리는 중…")) << "a poll that came through again";
}

TEST_F(SupportRoom, ConnectedPollsBackOffUpToThirtySeconds) {
  guard->ReportNeighbours(true, "");
  ReachConnected();
  // The serving task waits its 45 s connection check on the clock as well.
  ASSERT_TRUE(Waiting(1));
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 2; }));
  for (int n = 1; n <= 24; ++n) {
    size_t before = Polls();
    // Counted before the answer goes out: the failed poll may arm its wait at once.
    size_t timers = clock->PendingTimers();
    room.Push(Answer{500, ""});
    int64_t delay = std::min<int64_t>(2000 * n, 30000);
    ASSERT_TRUE(Waiting(timers + 1)) << n;
    clock->Advance(delay - 1);
    ASSERT_EQ(Polls(), before) << n;
    clock->Advance(1);
    ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == before + 1; })) << n;
  }
  EXPECT_EQ(support->GetPhase(), Support::Phase::Connected);
}

TEST_F(SupportRoom, ConsentAnswersSplitIntoDecisionAndScope) {
  struct Case {
    std::string answer;
    bool neighbours;
    std::string decision, scope;
  } cases[] = {
      {"full|screen,input", true, P::FullControl, "screen,input"},
      {"full|", true, P::FullControl, ""},
      {"view|files", true, P::ViewOnly, "files"},
      {"full|chat", false, P::ViewOnly, "chat"},  // the guard's neighbours do not work
      {"|full", true, P::Refuse, ""},
      {"bogus", true, P::Refuse, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    guard->ReportNeighbours(c.neighbours, "test");
    // A room of its own per answer.
    std::string id = "c" + std::to_string(++n);
    {
      std::lock_guard lock(m);
      answer = c.answer;
      served.clear();
    }
    {
      std::lock_guard lock(room.m);
      room.answers[P::MakePath] = {200, json{{"roomId", id}, {"roomToken", "t"}, {"code", "123456789"}}.dump()};
    }
    ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
    room.Push(json{{"offer", "offer " + c.answer}, {"cursor", 2}}, id);
    std::string decisionPath = "/support/rooms/" + id + "/decision";
    ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", decisionPath).size() == 1; })) << c.answer;
    EXPECT_EQ(json::parse(room.Calls("POST", decisionPath).back().body)[P::DecisionKey], c.decision) << c.answer;
    if (c.decision == P::Refuse) {
      ASSERT_TRUE(PhaseIs(Support::Phase::Ended));
      EXPECT_EQ(support->Status(), Base::Lang::Tr("지원 요청을 거절했습니다."));
      continue;
    }
    ASSERT_TRUE(PhaseIs(Support::Phase::Connected)) << c.answer;
    std::lock_guard lock(m);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].viewOnly, c.decision == P::ViewOnly);
    EXPECT_EQ(served[0].scope, c.scope);
  }
}

// The helper's request for control: one question on the screen at a time (a second request
// meanwhile is refused without asking), and nothing to ask once control is given.
TEST_F(SupportRoom, OneControlQuestionAtATime) {
  guard->ReportNeighbours(true, "");
  answer = std::string(P::ViewOnly) + "|screen";
  ReachConnected();
  auto person = std::make_shared<std::promise<bool>>();
  std::atomic<int> questions{0};
  support->SetAskControl([&, person](const std::string&, std::function<bool()>) {
    ++questions;
    events.Add();
    return person->get_future();
  });
  SupportServing::ControlAsk ask;
  {
    std::lock_guard lock(m);
    ask = served[0].controlAsk;
  }
  auto never = [] { return false; };
  auto first = ask(never);
  ASSERT_TRUE(events.WaitUntil([&] { return questions.load() == 1; }));
  auto second = ask(never);
  EXPECT_FALSE(second.get()) << "a second request while the question is open";
  EXPECT_EQ(questions.load(), 1);
  person->set_value(true);
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(support->ViewOnly());
  EXPECT_TRUE(ask(never).get()) << "control is given already";
  EXPECT_EQ(questions.load(), 1);
}

TEST_F(SupportRoom, AStaleOfferIsDropped) {
  guard->ReportNeighbours(true, "");
  std::promise<std::string> first;
  support->SetAskAccept([&](const std::string&, const std::string&) { return first.get_future(); });
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  room.Push(json{{"offer", "o1"}, {"cursor", 2}});
  ASSERT_TRUE(PhaseIs(Support::Phase::Asking));
  // The helper offers again while the person is still asked about the first offer.
  room.Push(json{{"offer", "o2"}, {"cursor", 3}});
  // The poll counts the new offer before it polls again.
  ASSERT_TRUE(room.called.WaitUntil([&] { return support->Serial() == 2; }));
  first.set_value("full|screen");
  ASSERT_TRUE(PhaseIs(Support::Phase::Connected));
  std::lock_guard lock(m);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0]->offers, std::vector<std::string>{"o2"});
  EXPECT_EQ(room.Calls("POST", "/support/rooms/r1/decision").size(), 1u);
}

TEST_F(SupportRoom, AnUnansweredRoomExpiresAndTellsTheService) {
  {
    std::lock_guard lock(room.m);
    room.answers[P::MakePath] = {200, R"({"roomId":"r1","roomToken":"t1","code":"123456789","lifetime":30})"};
  }
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  room.Push(json{{"cursor", 1}});
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 2; }));
  EXPECT_EQ(support->GetPhase(), Support::Phase::Waiting);
  clock->Advance(30001);
  room.Push(json{{"cursor", 2}});
  ASSERT_TRUE(PhaseIs(Support::Phase::Ended));
  EXPECT_EQ(support->Status(), Base::Lang::Tr("아무도 들어오지 않아 지원 방이 닫혔습니다."));
  ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", "/support/rooms/r1/end").size() == 1; }));
  auto end = room.Calls("POST", "/support/rooms/r1/end")[0];
  EXPECT_EQ(json::parse(end.body)[P::ReasonKey], P::HostRole);
  EXPECT_EQ(end.headers["x-room-token"], "t1");
  // Ending twice does nothing more; an empty message keeps the status.
  support->End("", true, P::NormalReason);
  EXPECT_EQ(support->Status(), Base::Lang::Tr("아무도 들어오지 않아 지원 방이 닫혔습니다."));
}

TEST_F(SupportRoom, AnotherHelperInTheRoomIsAskedAgain) {
  guard->ReportNeighbours(true, "");
  ReachConnected();
  room.Push(json{{"peer", {{"name", "Mallory"}, {"label", "Other desk"}}}, {"offer", "o2"}, {"cursor", 6}});
  ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", "/support/rooms/r1/decision").size() == 2; }));
  ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", "/support/rooms/r1/answer").size() == 2; }));
  std::lock_guard lock(m);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], std::make_pair(std::string("Mallory"), std::string("Other desk")));
}

// Before the person's decision the helper is named as the room names it now: renamed in the
// room, it is asked about by its new name.
TEST_F(SupportRoom, AHelperRenamedBeforeTheDecisionIsAskedAboutByItsNewName) {
  guard->ReportNeighbours(true, "");
  ASSERT_TRUE(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))) == std::future_status::ready);
  room.Push(json{{"peer", {{"name", "Ann"}, {"label", "Acme IT"}}}, {"cursor", 5}});
  ASSERT_TRUE(events.WaitUntil([&] { return support->HelperName() == "Ann"; })) << "the room's first name";
  room.Push(json{{"peer", {{"name", "Bea"}, {"label", "Acme IT"}}}, {"offer", "o1"}, {"cursor", 6}});
  ASSERT_TRUE(PhaseIs(Support::Phase::Connected));
  EXPECT_EQ(support->HelperName(), "Bea");
  std::lock_guard lock(m);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("Bea"), std::string("Acme IT")));
}

TEST_F(SupportRoom, ConsentHoldsForTheSamePeerOnlyNamedOrNot) {
  guard->ReportNeighbours(true, "");
  const json ann{{"name", "Ann"}, {"label", "Acme IT"}}, nameless{{"name", ""}, {"label", ""}};
  const std::string full = std::string(P::FullControl) + "|screen";
  // Offers of one room in turn: the peer announced with it, the local user's answer if asked,
  // whether the user is asked, and whether the session serves view only.
  struct Step {
    json peer;
    std::string answer;
    bool asked, viewOnly;
  };
  const Step steps[] = {
      {ann, full, true, false},
      {ann, P::ViewOnly, false, false},  // the same peer: the consent and its control hold
      {nameless, P::ViewOnly, true, true},
      // The same nameless helper again (the service's rooms carry no helper name): its relayed
      // attempt keeps the consent and its view only.
      {nameless, full, false, true},
      {{{"name", "Ann"}, {"label", "Other desk"}}, P::ViewOnly, true, true},
  };
  ASSERT_TRUE(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))) == std::future_status::ready);
  int offer = 0;
  for (const auto& step : steps) {
    size_t askedBefore, servedBefore;
    {
      std::lock_guard lock(m);
      askedBefore = asked.size();
      servedBefore = served.size();
      answer = step.answer;
    }
    room.Push(json{{"peer", step.peer}, {"offer", "o" + std::to_string(++offer)}, {"cursor", 5 + offer}});
    ASSERT_TRUE(events.WaitUntil([&] {
      std::lock_guard lock(m);
      return served.size() == servedBefore + 1;
    })) << offer;
    std::lock_guard lock(m);
    EXPECT_EQ(asked.size(), askedBefore + (step.asked ? 1 : 0)) << offer;
    EXPECT_EQ(served.back().viewOnly, step.viewOnly) << offer;
  }
}

TEST_F(SupportRoom, CancelAndCloseTellTheService) {
  guard->ReportNeighbours(true, "");
  ReachConnected();
  ASSERT_EQ(support->Close().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  auto ends = room.Calls("POST", "/support/rooms/r1/end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(json::parse(ends[0].body)[P::ReasonKey], P::CloseReason);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(stops, std::vector<std::string>{P::NormalReason});
  }
  // A new room, stopped by the person: the stopped message, and the service is told.
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  ASSERT_EQ(support->GetPhase(), Support::Phase::Waiting);
  support->Cancel("");
  EXPECT_EQ(support->GetPhase(), Support::Phase::Ended);
  EXPECT_EQ(support->Status(), Base::Lang::Tr("지원을 중단했습니다."));
  EXPECT_EQ(support->Code(), "");
  ASSERT_TRUE(room.called.WaitUntil([&] { return room.Calls("POST", "/support/rooms/r1/end").size() == 2; }));
  EXPECT_EQ(json::parse(room.Calls("POST", "/support/rooms/r1/end")[1].body)[P::ReasonKey], P::HostRole);
}

// The person stops the support just as a phase of the room's set-up is about to be shown:
// the support stays ended, where the late phase showed a set-up with no room under it (and a
// support left connecting never got its end, the room's serial being gone).
class SupportRoomEndedInTheGap : public SupportRoom, public ::testing::WithParamInterface<Support::Phase> {};

TEST_P(SupportRoomEndedInTheGap, StaysEnded) {
  const Support::Phase late = GetParam();
  guard->ReportNeighbours(true, "");
  std::atomic<bool> ended{false};
  beforePhase = [&](Support::Phase phase) {
    if (phase == late && !ended.exchange(true)) support->Cancel("");
  };
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  if (late != Support::Phase::Waiting) {
    room.Push(json{{"peer", {{"name", "Ann"}}}, {"offer", "o1"}, {"cursor", 5}});
  }
  ASSERT_TRUE(events.WaitUntil([&] { return ended.load(); })) << "the room never came to " << SupportPhaseName(late);
  // Every thread of the room has let it go: nothing is left to show a phase.
  ASSERT_TRUE(Tests::WaitUntil([&] { return support.use_count() == 1; }, 20000)) << "the room's threads never ended";
  EXPECT_EQ(support->GetPhase(), Support::Phase::Ended) << SupportPhaseName(support->GetPhase());
  EXPECT_EQ(support->Status(), Base::Lang::Tr("지원을 중단했습니다."));
  if (late == Support::Phase::Waiting) {
    // The room the service made after the stop is ended there, and never polled.
    EXPECT_EQ(room.Calls("POST", "/support/rooms/r1/end").size(), 1u);
    EXPECT_EQ(Polls(), 0u);
  }
  if (late == Support::Phase::Connected) {
    std::lock_guard lock(m);
    EXPECT_EQ(stops, std::vector<std::string>{P::NormalReason}) << "the session served is stopped once";
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, SupportRoomEndedInTheGap,
                         ::testing::Values(Support::Phase::Waiting, Support::Phase::Asking, Support::Phase::Connecting,
                                           Support::Phase::Connected),
                         [](const auto& p) { return std::string(SupportPhaseName(p.param)); });

// Once the program's request guard holds the room calls, a waiting room ends at its first
// refused poll with the guard's words, and sharing again makes no room (whose polls would be
// refused the same way) until the hold is over.
TEST_F(SupportRoom, AHeldPollEndsTheRoomAndNoRoomIsMadeUntilTheHoldEnds) {
  Cloud::CallGuard::ResetForTests();
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 1; }));
  // Other room calls of this program filled the guard's window.
  const std::string url = RoomClient::BaseUrl() + P::RoomPrefix + "r1" + P::EventsSuffix;
  int admitted = 0;
  try {
    for (; admitted < 2 * Cloud::CallGuard::CallsPerWindow; ++admitted) Cloud::CallGuard::Admit("GET", url);
  } catch (const Cloud::CallHeldException&) {
  }
  ASSERT_EQ(admitted, Cloud::CallGuard::CallsPerWindow - 1);
  const int64_t heldUntil = clock->TickMs() + Cloud::CallGuard::FirstHoldMs;
  room.Push(json{{"cursor", 3}});
  ASSERT_TRUE(PhaseIs(Support::Phase::Ended));
  EXPECT_EQ(support->Status(), Base::Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 시도합니다.", 300));
  EXPECT_EQ(support->HeldUntil(), heldUntil);
  EXPECT_EQ(Polls(), 1u) << "the refused poll never left the program";
  EXPECT_EQ(clock->PendingTimers(), 0u) << "no retry loop against the hold";

  auto makes = [&] { return room.Calls("POST", "/support/rooms").size(); };
  clock->Advance(Cloud::CallGuard::FirstHoldMs - 1000);
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_EQ(support->GetPhase(), Support::Phase::Ended);
  EXPECT_EQ(support->Status(), Base::Lang::TrFormat("요청이 너무 많아 잠시 멈췄습니다. {0}초 뒤에 다시 공유할 수 있습니다.", 1));
  EXPECT_EQ(makes(), 1u);
  clock->Advance(1000);
  ASSERT_EQ(support->Make().wait_for(Tests::ScaledLimit(std::chrono::seconds(10))), std::future_status::ready);
  EXPECT_EQ(support->GetPhase(), Support::Phase::Waiting) << support->Status();
  EXPECT_EQ(makes(), 2u);
  ASSERT_TRUE(room.called.WaitUntil([&] { return Polls() == 2; }));
  Cloud::CallGuard::ResetForTests();
}

// The room service's numbers: a fraction is cut, a value beyond the range saturates (never
// wraps to a negative cursor or lifetime), and anything not a number is none.
TEST(RoomReply, NumbersSaturateAndOtherTypesAreNone) {
  const struct {
    json value;
    std::optional<int64_t> read;
  } cases[] = {
      {json(5), 5},
      {json(7.9), 7},
      {json(UINT64_MAX), INT64_MAX},
      {json(1e300), INT64_MAX},
      {json(-1e300), INT64_MIN},
      {json("5"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(P::NumberOf(json{{"n", c.value}}, "n"), c.read) << c.value.dump();
  EXPECT_EQ(P::NumberOf(json::object(), "n"), std::nullopt);
}

}  // namespace
}  // namespace Pylonar::Companion
