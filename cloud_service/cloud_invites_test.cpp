// Friend invites (a PC and a friend's browser without an account) and browser sessions (the
// account's browser and one of its PCs), on both back ends.
#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

// The two sides of an invite identify themselves in different ways: the PC by the invite's code,
// the friend by the token its join returned. Neither helper sends account headers. MakeInvite is
// the one call here made as a signed-in device.
class CloudInvites : public CloudFixture {
 protected:
  // A null body is sent as an empty one, since dumping it would send the text "null". An empty
  // code leaves the header out, so a test can ask with no code at all.
  HttpResult Pc(const std::string& method, const std::string& id, const std::string& suffix, const json& body, const std::string& code) {
    std::map<std::string, std::string> h;
    if (!code.empty()) h["X-Pylonar-Invite"] = code;
    return Api(method, "/friends/invites/" + id + suffix, body.is_null() ? std::string() : body.dump(), h);
  }
  // The join itself has an empty path and no token, as the token comes back in its reply. Later
  // calls pass "/" + id + "/events" with that token.
  HttpResult Friend(const std::string& method, const std::string& path, const json& body, const std::string& token = {}) {
    std::map<std::string, std::string> h;
    if (!token.empty()) h["X-Pylonar-Guest"] = token;
    return Api(method, "/friends/join" + path, body.is_null() ? std::string() : body.dump(), h);
  }
  // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and cannot stand in
  // a function that returns json.
  json MakeInvite(const TestDevice& pc) {
    auto r = As(pc, "POST", "/friends/invites", {{"kind", "play"}, {"version", 1}, {"device", "Living room"}});
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json();
  }
};

// One invite from start to end: made, polled, joined, accepted, answered, ended. The PC's poll and
// the friend's events read run on threads of their own, because each has to be waiting while the
// other side acts.
TEST_P(CloudInvites, AFriendJoinsByCodeAndThePcDecidesAndAnswers) {
  TestDevice pc = Register("fa@example.test", "pc-a");
  const json invite = MakeInvite(pc);
  const std::string id = invite.value("id", ""), code = invite.value("code", ""), join = invite.value("join", "");
  EXPECT_EQ(600, invite.value("lifetime", 0));
  ASSERT_EQ(9u, join.size());
  // The alphabet leaves out I, O, 0 and 1, which are easily mistaken for one another when a code
  // is read aloud or typed.
  EXPECT_EQ(std::string::npos, join.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789")) << join;
  // A lookup by the plain code must find no row; it would find one if the column held the code as
  // it was handed out.
  EXPECT_TRUE(service_->store().Query("SELECT 1 FROM friend_invites WHERE code_hash = ?", {code}).empty()) << "the code is kept hashed";

  // The PC's poll waits until a friend's offer arrives.
  Gate polling;
  // Written by the poll's thread and read only after its join, so it needs no lock.
  HttpResult offered;
  std::thread poll([&] {
    polling.Open();
    offered = Pc("GET", id, "/poll", nullptr, code);
  });
  // The gate opens just before the request is sent, so this wait shows that the thread has
  // started, not that the service already holds the poll.
  polling.Wait();
  // The join code is handed out in capitals and must also be taken in small letters, as a friend
  // may type it. The cast to unsigned char is there because tolower is undefined for negative char
  // values.
  std::string lower = join;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto joined = Friend("POST", "", {{"join", lower}, {"name", "Mina"}, {"offer", "v=0 friend"}});
  ASSERT_EQ(200, joined.status) << joined.body;
  EXPECT_EQ("Living room", joined.Json().value("host", ""));
  const std::string token = joined.Json().value("token", "");
  poll.join();
  ASSERT_EQ(200, offered.status) << offered.body;
  EXPECT_EQ("v=0 friend", offered.Json().value("offer", ""));
  EXPECT_EQ("Mina", offered.Json()["sender"].value("name", ""));
  // The default is the opposite of the expected value, so a reply without the field fails too. The
  // other true and false checks on replies work the same way.
  EXPECT_EQ(false, offered.Json().value("closed", true));

  // A read without a cursor tells the state as it stands, with the friend's offer already in. Its
  // cursor then makes the next read wait for something newer than that.
  const int64_t cursor = Friend("GET", "/" + id + "/events", nullptr, token).Json().value("cursor", 0);
  Gate waiting;
  HttpResult decided;
  std::thread guest([&] {
    waiting.Open();
    decided = Friend("GET", "/" + id + "/events?cursor=" + std::to_string(cursor), nullptr, token);
  });
  waiting.Wait();
  // The guest's read is under way here. If this refused answer woke it, the read could return with
  // no decision and the check after the join would fail.
  EXPECT_EQ(409, Pc("POST", id, "/answer", {{"answer", "v=0 pc"}}, code).status) << "no answer before the friend is let in";
  EXPECT_EQ(200, Pc("POST", id, "/decide", {{"decision", "accept"}}, code).status);
  guest.join();
  EXPECT_EQ("accept", decided.Json().value("decision", "")) << decided.body;
  EXPECT_EQ(200, Pc("POST", id, "/answer", {{"answer", "v=0 pc"}}, code).status);
  // Without a cursor the read gives the whole present state, so the answer shows even though this
  // friend did not wait for it.
  auto seen = Friend("GET", "/" + id + "/events", nullptr, token).Json();
  EXPECT_EQ("v=0 pc", seen.value("answer", ""));
  EXPECT_EQ(false, seen.value("ended", true));

  EXPECT_EQ(200, Pc("POST", id, "/end", {{"reason", "joined"}}, code).status);
  // The cursor comes from the read that still saw the invite open, so what this read returns is
  // the change made by the end.
  auto over = Friend("GET", "/" + id + "/events?cursor=" + std::to_string(seen.value("cursor", 0)), nullptr, token).Json();
  EXPECT_EQ(true, over.value("ended", false));
  EXPECT_EQ("joined", over.value("reason", ""));
  EXPECT_EQ(true, Pc("GET", id, "/poll", nullptr, code).Json().value("closed", false));
}

// What a hostile client tries: a code of another invite, a code reused after its end, a
// second friend, oversized offers, sweeping join codes, a declined friend going on, an
// invite past its time, a device that is not let in.
TEST_P(CloudInvites, HostileCallsAreRefusedAndBounded) {
  // With the clock held, the ages of the invites come from the AdvanceClock calls below and not
  // from how long the test runs.
  service_->HoldClock();
  TestDevice pc = Register("fb@example.test", "pc-a");
  const json a = MakeInvite(pc), b = MakeInvite(pc);
  const std::string idA = a.value("id", ""), codeA = a.value("code", ""), idB = b.value("id", "");
  // Another invite's code and a missing code both get 403. An id that does not exist gets 404,
  // even with a code that is good elsewhere.
  EXPECT_EQ(403, Pc("GET", idA, "/poll", nullptr, b.value("code", "")).status);
  EXPECT_EQ(403, Pc("GET", idA, "/poll", nullptr, "").status);
  EXPECT_EQ(404, Pc("GET", "nosuch", "/poll", nullptr, codeA).status);

  // The bound on an offer is 64 KiB: 65537 bytes are refused and 65536 are taken. The refused join
  // must not use up the invite, as the next one joins by the same code.
  EXPECT_EQ(400, Friend("POST", "", {{"join", a.value("join", "")}, {"name", "X"}, {"offer", std::string(64 * 1024 + 1, 'o')}}).status);
  auto first = Friend("POST", "", {{"join", a.value("join", "")}, {"name", "X"}, {"offer", std::string(64 * 1024, 'o')}});
  ASSERT_EQ(200, first.status) << first.body;
  EXPECT_EQ(409, Friend("POST", "", {{"join", a.value("join", "")}, {"name", "Y"}, {"offer", "v=0"}}).status) << "one friend per invite";
  // The friend's token reads its own invite only.
  auto joinedB = Friend("POST", "", {{"join", b.value("join", "")}, {"name", "Z"}, {"offer", "v=0"}});
  EXPECT_EQ(403, Friend("GET", "/" + idA + "/events", nullptr, joinedB.Json().value("token", "")).status);
  EXPECT_EQ(403, Pc("GET", idB, "/poll", nullptr, joinedB.Json().value("token", "")).status) << "a friend's token is no invite code";

  // A declined friend's invite is over, and its code does not serve another friend.
  EXPECT_EQ(400, Pc("POST", idA, "/decide", {{"decision", "maybe"}}, codeA).status);
  // The accepted decline also shows that the "maybe" before it left the invite undecided.
  EXPECT_EQ(200, Pc("POST", idA, "/decide", {{"decision", "decline"}}, codeA).status);
  EXPECT_EQ(410, Pc("POST", idA, "/answer", {{"answer", "v=0"}}, codeA).status);
  // The friend's token still reads the invite after its end, which is how the friend learns that
  // it was declined.
  EXPECT_EQ("declined", Friend("GET", "/" + idA + "/events", nullptr, first.Json().value("token", "")).Json().value("reason", ""));
  const json c = MakeInvite(pc);
  EXPECT_EQ(200, Pc("POST", c.value("id", ""), "/end", {{"reason", "expired"}}, c.value("code", "")).status);
  EXPECT_EQ(410, Friend("POST", "", {{"join", c.value("join", "")}, {"name", "W"}, {"offer", "v=0"}}).status) << "a code reused after its end";

  // Twenty wrong join codes a day from one address; then even a right one is refused.
  const json d = MakeInvite(pc);
  // Odd turns send nine letters of the right alphabet, such as ZZZZZZZZ3 for i = 1, and even turns
  // a text of the wrong length; both count. The joins refused above with 400, 409 and 410 must not
  // count, or the last of these twenty would get 429 instead of 404.
  for (int i = 0; i < 20; ++i) {
    const std::string wrong = i % 2 ? "ZZZZZZZZ" + std::string(1, "23456789"[i % 8]) : "short";
    EXPECT_EQ(404, Friend("POST", "", {{"join", wrong}, {"name", "X"}, {"offer", "v=0"}}).status) << i;
  }
  auto limited = Friend("POST", "", {{"join", d.value("join", "")}, {"name", "X"}, {"offer", "v=0"}});
  EXPECT_EQ(429, limited.status);
  EXPECT_EQ("daily-limit", limited.Json().value("error", ""));

  // An invite nobody joined is gone after its 600 s.
  service_->AdvanceClock(599 * 1000);
  // At 599 s the invite is still live and its code can end it.
  EXPECT_EQ(200, Pc("POST", d.value("id", ""), "/end", {{"reason", "x"}}, d.value("code", "")).status);
  const json e = MakeInvite(pc);
  // This invite was made after the first step of the clock, so its age is exactly 600 s here, and
  // that already counts as over.
  service_->AdvanceClock(600 * 1000);
  EXPECT_EQ(410, Pc("GET", e.value("id", ""), "/poll", nullptr, e.value("code", "")).status);

  // Only an approved device makes invites.
  pc = SignIn("fb@example.test", "pc-a");
  TestDevice pending = Register("fb@example.test", "pc-b");
  // An account's second device is registered but waits for approval, so it is known and refused
  // with 403. A call with no account at all gets 401.
  EXPECT_EQ(403, As(pending, "POST", "/friends/invites", {{"kind", "play"}}).status);
  EXPECT_EQ(401, Api("POST", "/friends/invites", R"({"kind":"play"})").status);
}

// The PC's decision and answer are checked in the transaction that writes them: what changed
// since the PC's request read the invite (it ended, the friend was declined) still holds them
// back, and a change held back writes nothing.
TEST_P(CloudInvites, ADecisionOrAnswerIsCheckedAgainstTheInviteAsItIsWhenWritten) {
  using R = CloudService::InviteRefusal;
  TestDevice pc = Register("checked@example.test", "pc-a");
  // The store is called directly, so the refusals seen here are its own and not those of a request
  // handler that looked first.
  CloudService::InviteStore& invites = service_->invites();
  // Returns the id of a new invite, with a friend already joined if asked. Each case takes its
  // own, since a decision or an end would change the next one's result.
  auto fresh = [&](bool joined) {
    const json made = MakeInvite(pc);
    if (joined) {
      EXPECT_EQ(200, FriendJoin(made.value("join", ""), "F", "v=0 friend").reply.status);
    }
    return made.value("id", "");
  };
  const std::string lone = fresh(false);
  EXPECT_EQ(R::NoFriend, invites.Decide(lone, "accept"));
  // With no friend there is also no accepted decision, and it is the missing decision that Answer
  // reports.
  EXPECT_EQ(R::NotAccepted, invites.Answer(lone, "v=0 pc"));

  const std::string ended = fresh(true);
  invites.End(ended, "friend-left");
  // Read after End, so the comparison below measures the refused calls alone and not a change made
  // by the end itself.
  const int64_t version = invites.Find(ended)->version;
  EXPECT_EQ(R::Ended, invites.Decide(ended, "accept"));
  EXPECT_EQ(R::Ended, invites.Answer(ended, "v=0 pc"));
  const CloudService::Invite after = *invites.Find(ended);
  EXPECT_FALSE(after.decision.has_value());
  EXPECT_FALSE(after.answer.has_value());
  EXPECT_EQ(version, after.version) << "a refused change raised the version";

  const std::string open = fresh(true);
  EXPECT_EQ(R::NotAccepted, invites.Answer(open, "v=0 pc")) << "an answer before the friend is let in";
  EXPECT_EQ(R::None, invites.Decide(open, "accept"));
  EXPECT_EQ(R::None, invites.Answer(open, "v=0 pc"));
  EXPECT_EQ("v=0 pc", invites.Find(open)->answer.value_or(""));

  // Acceptance does not outlast the invite: an end that comes between the decision and the answer
  // still stops the answer.
  const std::string left = fresh(true);
  EXPECT_EQ(R::None, invites.Decide(left, "accept"));
  invites.End(left, "friend-left");
  EXPECT_EQ(R::Ended, invites.Answer(left, "v=0 pc")) << "an answer after the friend left";
  EXPECT_FALSE(invites.Find(left)->answer.has_value());

  const std::string declined = fresh(true);
  // Declining ends the invite within Decide, with no call to End. A later accept therefore meets
  // an ended invite and cannot reverse the decision.
  EXPECT_EQ(R::None, invites.Decide(declined, "decline"));
  EXPECT_TRUE(invites.Find(declined)->ended);
  EXPECT_EQ("declined", invites.Find(declined)->reason);
  EXPECT_EQ(R::Ended, invites.Answer(declined, "v=0 pc"));
  EXPECT_EQ(R::Ended, invites.Decide(declined, "accept")) << "a declined friend's invite is over";
}

// Every test above runs once per back end, and the lambda puts the back end's name at the end of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, CloudInvites, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

class CloudWebSessions : public CloudFixture {};

TEST_P(CloudWebSessions, ThePcChecksTheBrowsersSessionAndHearsItsEnd) {
  TestDevice pc = Register("wa@example.test", "pc-a");
  TestDevice other = Register("wa@example.test", "pc-b");
  ASSERT_EQ(200, Approve(pc, "pc-b").status);
  TestDevice stranger = Register("wb@example.test", "pc-c");
  // The browser calls with the account's bearer token through Api, while the PCs call through As
  // as devices.
  const std::map<std::string, std::string> browser = {{"Authorization", "Bearer " + SignIn("wa@example.test", "browser").idToken}};

  EXPECT_EQ(400, Api("POST", "/web/sessions", json{{"device", "pc-a"}, {"mode", "vnc"}}.dump(), browser).status);
  EXPECT_EQ(404, Api("POST", "/web/sessions", json{{"device", "pc-c"}, {"mode", "pc"}}.dump(), browser).status) << "another account's PC";
  auto opened = Api("POST", "/web/sessions", json{{"device", "pc-a"}, {"mode", "ssh"}, {"quick", true}, {"name", "Laptop"}, {"restricted", true}}.dump(), browser);
  ASSERT_EQ(200, opened.status) << opened.body;
  const std::string origin = opened.Json().value("origin", ""), session = opened.Json().value("session", "");

  auto check = As(pc, "GET", "/web/sessions/" + origin + "/" + session);
  ASSERT_EQ(200, check.status) << check.body;
  // The whole object is compared, so an added or missing field fails as well. The mode asked for
  // comes back as the kind, and the browser's name as the host.
  EXPECT_EQ((json{{"host", "Laptop"}, {"kind", "ssh"}, {"live", true}, {"control", true}, {"audio", true}}), check.Json());
  // Only the PC the session is with, and only with the browser's own key.
  EXPECT_EQ(404, As(other, "GET", "/web/sessions/" + origin + "/" + session).status);
  EXPECT_EQ(404, As(pc, "GET", "/web/sessions/" + origin + "x/" + session).status);
  EXPECT_EQ(404, As(stranger, "GET", "/web/sessions/" + origin + "/" + session).status);

  // Connected before the session ends, so the PC is already listening when the message goes out.
  auto hub = Hub(pc);
  EXPECT_EQ(200, Api("POST", "/web/sessions/" + origin + "/" + session + "/end", R"({"reason":"bye"})", browser).status);
  auto heard = hub->Next("web");
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(session, heard->value("a", ""));
  EXPECT_EQ("bye", heard->value("b", ""));
  // The ended session can still be looked up and says that it is not live; a reply without the
  // field would give the default, true, and fail.
  EXPECT_EQ(false, As(pc, "GET", "/web/sessions/" + origin + "/" + session).Json().value("live", true));

  // The PC's own end counts the same way.
  auto second = Api("POST", "/web/sessions", json{{"device", "pc-a"}}.dump(), browser).Json();
  const std::string path = "/web/sessions/" + second.value("origin", "") + "/" + second.value("session", "");
  // No mode was sent with this session, and it is opened as "pc".
  EXPECT_EQ("pc", As(pc, "GET", path).Json().value("kind", ""));
  // The PC names the session alone, without the origin the browser's own end carries in its path.
  EXPECT_EQ(200, As(pc, "POST", "/web/ended", {{"session", second.value("session", "")}, {"peer", "host-ended"}}).status);
  EXPECT_EQ(false, As(pc, "GET", path).Json().value("live", true));
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudWebSessions, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
