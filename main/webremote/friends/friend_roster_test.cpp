/*
 * Checks a FriendRoster against fakes: a Friend and a Voice record the calls they get, and the
 * fixture's Host callbacks append to vectors, bump counters or read plain flags. A test joins
 * friends, feeds messages in as a viewer or the voice host would, and then reads those records.
 * The flags work the other way: a test changes them, and the roster sees the new value the next
 * time it asks. Time is the fake clock's and moves when a test advances it, so gaps and ages can
 * be checked to the millisecond. Records pile up, hence the clears before many checks.
 */
#include "main/webremote/friends/friend_roster.h"

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using R = FriendRoster;

// A friend that records what it was sent and tells the roster when it ends.
struct Friend : RosterFriend {
  // Must be set before the friend can end, because End calls straight back into the roster; Join
  // sets it ahead of Add.
  R* roster = nullptr;
  int number = 0;
  std::vector<Json> sent;
  std::vector<std::string> ends;
  bool Send(const Json& m) override {
    sent.push_back(m);
    return true;
  }
  // Removing itself here makes leaving synchronous: once End returns, a test can check restarts,
  // hangups or released buttons without waiting.
  void End(const std::string& reason, bool) override {
    ends.push_back(reason);
    roster->Remove(number, reason);
  }
  // A message without a type reads as the empty string, so it is passed over instead of throwing.
  std::vector<Json> OfType(const std::string& type) const {
    std::vector<Json> out;
    for (const auto& m : sent)
      if (m.value("type", "") == type) out.push_back(m);
    return out;
  }
};

// SetLocalVoice and Listen do nothing, so no report arrives through this fake; the voice test
// hands link states and replies to OnVoiceHostMessage itself.
struct Voice : VoiceHost {
  std::vector<std::pair<int, std::string>> offers;
  std::vector<int> closed;
  int closedAll = 0;
  void Offer(int p, const std::string& o) override { offers.emplace_back(p, o); }
  void Close(int p) override { closed.push_back(p); }
  void CloseAll() override { ++closedAll; }
  void SetLocalVoice(bool) override {}
  void Listen(std::function<void(const Json&)>) override {}
};

// A session around the roster: its input queue, the primary viewer's messages and the owner.
class RosterTest : public ::testing::Test {
 protected:
  RosterTest() {
    R::Host h;
    // Returning true tells the roster that the message was taken; a full or closed queue is not
    // played here.
    h.queueInput = [this](const Json& m) {
      queued.push_back(m);
      return true;
    };
    h.sendPrimary = [this](const Json& m) { primary.push_back(m); };
    h.sendPrimaryNow = [this](const Json& m) { primaryNow.push_back(m); };
    h.closePrimary = [this] { ++primaryClosed; };
    // Sets the flag that h.ended reads, so after a hangup the roster finds the session over, as it
    // would with a real one.
    h.hangup = [this](const std::string& reason, bool) {
      hangups.push_back(reason);
      ended = true;
    };
    h.ended = [this] { return ended; };
    h.restartStream = [this] { ++restarts; };
    h.keyFrame = [this] { ++keyFrames; };
    // Joined as name:key, so one string shows both who asked and for what, as in "Jun:KeyE".
    h.askOwner = [this](const std::string& name, const std::string& key) { asked.push_back(name + ":" + key); };
    h.releaseButton = [this](const std::string& b) { released.push_back(b); };
    h.isAllowed = [this](const std::string& k) { return allowed.count(k) > 0; };
    h.allowedKeysMessage = [] { return Json{{"type", "friend-keys"}}; };
    h.pointerPlay = [this] { return pointerPlay; };
    h.friendsMayPlay = [this] { return mayPlay; };
    h.foreground = [this] { return front; };
    h.hasSharedWindow = [] { return true; };
    h.primaryName = "Owner";
    roster = std::make_unique<R>(h, board, voice);
  }
  std::shared_ptr<Friend> Join(const std::string& name = "F") {
    auto f = std::make_shared<Friend>();
    f->roster = roster.get();
    // Add picks the number and passes it to this callback, which stores it and hands the friend
    // over. When the roster is full Add returns false and Join gives nullptr, so a test can check
    // the pointer alone.
    const bool ok = roster->Add(name, [&](int n) {
      f->number = n;
      return f;
    });
    return ok ? f : nullptr;
  }
  static Json Key(const std::string& k, bool down) { return Json{{"type", "key"}, {"key", k}, {"down", down}}; }
  // The id is there to be stripped: a later test checks that it does not reach the queue.
  static Json Button(const std::string& kind, const std::string& b = "left") {
    return Json{{"type", "pointer"}, {"kind", kind}, {"button", b}, {"x", 0.5}, {"y", 0.5}, {"id", 7}};
  }
  // Writes a press as "KeyW+" and a release as "KeyW-", in queue order, and skips pointer
  // messages. Indexing a const json needs the field to exist, so a queued message must have a
  // type, and a key message a down flag.
  std::vector<std::string> QueuedKeys() {
    std::vector<std::string> out;
    for (const auto& m : queued)
      if (m["type"] == "key") out.push_back(m["key"].get<std::string>() + (m["down"].get<bool>() ? "+" : "-"));
    return out;
  }

  // Declared first, so fake time is in place before the constructor builds the roster and stays
  // until after the roster is destroyed.
  Tests::ScopedFakeClock clock;
  std::shared_ptr<VoiceBoard> board = std::make_shared<VoiceBoard>();
  std::shared_ptr<Voice> voice = std::make_shared<Voice>();
  std::unique_ptr<R> roster;
  std::vector<Json> queued, primary, primaryNow;
  std::vector<std::string> hangups, asked, released;
  // isAllowed looks here on each call, so an insert or erase counts at once; AllowedKeysChanged is
  // still needed to release held keys and tell the viewers.
  std::set<std::string> allowed{"KeyW", "KeyA", "Space"};
  bool ended = false, pointerPlay = true, mayPlay = true, front = true;
  int restarts = 0, keyFrames = 0, primaryClosed = 0;
};

TEST_F(RosterTest, ThreeViewersAtMostAndNumbersAreNeverReused) {
  auto a = Join("A"), b = Join("B");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->number, 1);
  EXPECT_EQ(b->number, 2);
  EXPECT_FALSE(Join("C"));  // the primary viewer and two friends
  // The primary viewer's place counts towards the three, so its leaving lets C in beside A and B.
  roster->PrimaryLeave();
  // The goodbye goes through sendPrimaryNow, not through the ordinary sendPrimary.
  EXPECT_EQ(primaryNow.at(0), (Json{{"type", "bye"}, {"reason", "removed"}}));
  auto c = Join("C");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->number, 3);  // a refused friend takes no number
  EXPECT_FALSE(Join("D"));
  roster->Kick(1);
  EXPECT_EQ(a->ends, std::vector<std::string>{"removed"});
  auto d = Join("D");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->number, 4);  // number 1 is not given again
  // Friends 2, 3 and 4 are left. The argument asks for the primary viewer's row as well, which
  // exists only while that viewer is there.
  auto rows = roster->Rows(true);
  ASSERT_EQ(rows.size(), 3u);  // no row for the primary viewer once it has gone
  EXPECT_EQ(rows[0].number, 2);
}

TEST_F(RosterTest, HandOverKeepsTheSessionForFriendsUntilTheLastLeaves) {
  auto f = Join("Mina");
  roster->PrimaryKey(Key("KeyW", true));
  // Drops the recorded press, so that the check below sees just the release made by the hand-over.
  queued.clear();
  roster->MarkPrimaryGone("bye");
  roster->MarkPrimaryGone("bye");  // once
  EXPECT_EQ(QueuedKeys(), std::vector<std::string>{"KeyW-"});
  EXPECT_EQ(primaryClosed, 0);
  // The primary connection is closed PrimaryCloseMs after the hand-over, not during it; the count
  // is still 0 just before this step.
  clock->Advance(R::PrimaryCloseMs);
  EXPECT_EQ(primaryClosed, 1);
  // Nothing goes to the primary viewer any more.
  roster->Broadcast(Json{{"type", "x"}});
  EXPECT_TRUE(primary.empty());
  EXPECT_EQ(f->OfType("x").size(), 1u);
  EXPECT_TRUE(hangups.empty());
  // With the primary viewer already gone, the last friend's leaving ends the session as
  // "all-left", whatever reason the friend itself gave.
  f->End("bye", true);
  EXPECT_EQ(hangups, std::vector<std::string>{"all-left"});
}

// Each friend leaves the list as it ends: ending them all walks a list that changes under it.
TEST_F(RosterTest, EndingEveryFriendEndsEachOnceWhileEachLeavesTheList) {
  auto a = Join("A"), b = Join("B");
  ASSERT_TRUE(a && b);
  roster->EndFriends(R::SessionEnded);
  EXPECT_EQ(a->ends, std::vector<std::string>{R::SessionEnded});
  EXPECT_EQ(b->ends, std::vector<std::string>{R::SessionEnded});
  EXPECT_FALSE(roster->HasFriends());
}

TEST_F(RosterTest, TheLastFriendLeavingWhileThePrimaryStaysRestartsTheStream) {
  auto f = Join();
  f->End("bye", true);
  // The primary viewer still watches, so the session goes on with a restarted stream; the same
  // departure after a hand-over would hang up.
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(hangups.empty());
}

TEST_F(RosterTest, GameKeysPassOnlyWhenAllowedAndReleaseOnlyWhatWasHeld) {
  auto f = Join();
  struct Case {
    const char* what;
    std::function<void()> setup;
    Json message;
    std::vector<std::string> expect;
  };
  // The cases share one roster and build on each other: KeyW is pressed, repeated and released, so
  // the second release finds nothing held. The setups also carry over, which is why a later case
  // turns back the flag an earlier one changed. Reordering them changes the results.
  const std::vector<Case> cases = {
      {"allowed press", [] {}, Key("KeyW", true), {"KeyW+"}},
      {"repeat passes", [] {}, Key("KeyW", true), {"KeyW+"}},
      {"release", [] {}, Key("KeyW", false), {"KeyW-"}},
      {"second release dropped", [] {}, Key("KeyW", false), {}},
      {"not allowed", [] {}, Key("KeyQ", true), {}},
      {"never pressed", [] {}, Key("KeyA", false), {}},
      {"friends may not play", [this] { mayPlay = false; }, Key("KeyA", true), {}},
      {"window behind", [this] { mayPlay = true, front = false; }, Key("KeyA", true), {}},
      {"window away", [this] { front = true, roster->SetWindowAway(true); }, Key("KeyA", true), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    queued.clear();
    c.setup();
    // True even when the key is dropped: the result says that the message was recognised, not that
    // it was passed on.
    EXPECT_TRUE(roster->HandleFriendMessage(f->number, c.message));
    EXPECT_EQ(QueuedKeys(), c.expect);
  }
  // After the owner allows it, the same press passes.
  roster->SetWindowAway(false);
  // No AllowedKeysChanged follows, which shows that a press is checked against the current set and
  // not against a copy.
  allowed.insert("KeyQ");
  queued.clear();
  roster->HandleFriendMessage(f->number, Key("KeyQ", true));
  EXPECT_EQ(QueuedKeys(), std::vector<std::string>{"KeyQ+"});
}

TEST_F(RosterTest, TakingAKeyAwayReleasesItForEveryViewerHoldingIt) {
  auto f = Join();
  roster->PrimaryKey(Key("Space", true));
  roster->HandleFriendMessage(f->number, Key("Space", true));
  roster->HandleFriendMessage(f->number, Key("KeyW", true));
  // Forgets the three presses; from here on only releases are recorded.
  queued.clear();
  allowed.erase("Space");
  roster->AllowedKeysChanged();
  // Space is held by the primary viewer and by the friend, and one release is queued for each of
  // them. KeyW is still allowed and stays held.
  EXPECT_EQ(QueuedKeys(), (std::vector<std::string>{"Space-", "Space-"}));
  EXPECT_EQ(roster->HeldKeys(f->number), std::set<std::string>{"KeyW"});
  // Join alone sends no key list, so this one message comes from the change.
  EXPECT_EQ(f->OfType("friend-keys").size(), 1u);
  EXPECT_EQ(primary.back()["type"], "friend-keys");
}

TEST_F(RosterTest, TheWindowGoingAwayReleasesEachKeyOnceAndEveryFriendButton) {
  auto a = Join(), b = Join();
  roster->PrimaryKey(Key("KeyA", true));
  roster->HandleFriendMessage(a->number, Key("KeyA", true));
  roster->HandleFriendMessage(b->number, Button("down", "right"));
  queued.clear();
  roster->SharedWindowAway(true);
  roster->SharedWindowAway(true);  // twice: released once
  // KeyA is held by two viewers yet released once, unlike a key that is taken away, which is
  // released per holder.
  EXPECT_EQ(QueuedKeys(), std::vector<std::string>{"KeyA-"});
  EXPECT_EQ(released, std::vector<std::string>{"right"});
  // While away only a button-up passes, and only of a held button.
  queued.clear();
  roster->HandleFriendMessage(a->number, Button("down"));
  // The button-down before it was dropped and so never counted as held, which leaves this
  // button-up nothing to release.
  roster->HandleFriendMessage(a->number, Button("up"));
  EXPECT_TRUE(queued.empty());
  roster->SharedWindowAway(false);
  // The returning window asks for one key frame; going away, even twice, asked for none that would
  // add to the count.
  EXPECT_EQ(keyFrames, 1);
}

TEST_F(RosterTest, AFriendLeavingReleasesOnlyButtonsNobodyElseHolds) {
  auto a = Join(), b = Join();
  roster->HandleFriendMessage(a->number, Button("down"));
  roster->HandleFriendMessage(b->number, Button("down"));
  EXPECT_FALSE(queued.back().contains("id"));  // the duplicate filter's id is the session's own
  a->End("bye", true);
  // Both friends hold the left button, so A's leaving must not let go of it under B.
  EXPECT_TRUE(released.empty());
  queued.clear();
  roster->HandleFriendMessage(b->number, Button("up"));
  // B is now the only holder, and its own button-up goes through the queue as an ordinary message.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["kind"], "up");
  // Pointer play off: the held buttons go, and a later button-up is dropped too.
  roster->HandleFriendMessage(b->number, Button("down"));
  // The flag changes before the call, because the roster reads it back through the pointerPlay
  // callback to learn the new state.
  pointerPlay = false;
  roster->PointerPermissionChanged();
  // This release goes through releaseButton and not the input queue, so B's later button-up would
  // be a second one.
  EXPECT_EQ(released, std::vector<std::string>{"left"});
  EXPECT_EQ(b->OfType("pointer-permission").back()["on"], false);
  queued.clear();
  roster->HandleFriendMessage(b->number, Button("up"));
  EXPECT_TRUE(queued.empty());
}

TEST_F(RosterTest, KeyRequestsAreGatedTwoSecondsApartAndOnceAMinutePerKey) {
  auto f = Join("Jun");
  auto ask = [&](const std::string& k) { roster->HandleFriendMessage(f->number, Json{{"type", "key-ask"}, {"key", k}}); };
  ask("KeyE");
  ask("KeyR");  // within 2 s of any question
  EXPECT_EQ(asked, std::vector<std::string>{"Jun:KeyE"});
  // Exactly 2000 ms is enough to end the general gap, so what stops the next question is the wait
  // for KeyE itself.
  clock->Advance(2000);
  ask("KeyE");  // within a minute of this key
  EXPECT_EQ(asked.size(), 1u);
  roster->AnswerKeyRequest("KeyE", false);  // the answer forgets the key
  ask("KeyE");
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(f->OfType("key-refused").at(0)["key"], "KeyE");
  // An allowed key gets the list again; unknown names are refused, long ones without the name.
  ask("KeyW");
  // This answer comes although a question was put to the owner at this same moment: an allowed key
  // is not held back by the two-second gap, and neither are the refusals below.
  EXPECT_EQ(f->OfType("friend-keys").size(), 1u);
  ask("Bogus");
  ask(std::string(30, 'x'));
  auto refused = f->OfType("key-refused");
  // The refusals so far are KeyE from the owner's answer, then Bogus, then the 30-character name,
  // so Bogus is last but one.
  EXPECT_EQ(refused.at(refused.size() - 2)["key"], "Bogus");
  EXPECT_EQ(refused.back()["key"], "");
}

TEST_F(RosterTest, LinkReportsAreClampedAndTheWorstRecentFriendDrivesTheRate) {
  auto a = Join(), b = Join();
  roster->HandleFriendMessage(a->number, Json{{"type", "ping"}, {"rate", 900}, {"percent", 150}});
  auto rows = roster->Rows(false);
  ASSERT_TRUE(rows[0].status);
  // The rate of 900 is cut to 500 and the 150 percent to 100; the report has no delay, which shows
  // as -1.
  EXPECT_EQ(rows[0].status->rate, 500);
  EXPECT_EQ(rows[0].status->percent, 100);
  EXPECT_EQ(rows[0].status->delayMs, -1);
  clock->Advance(R::ReportFreshMs);
  // A report exactly ReportFreshMs old still counts; one millisecond later the row has no status.
  EXPECT_TRUE(roster->Rows(false)[0].status);
  clock->Advance(1);
  EXPECT_FALSE(roster->Rows(false)[0].status);

  // The loss reports of the friends' own frames, as their pages send them: n datagrams, k of
  // them lost, f frames failed.
  using Loss = Video::LossReport;
  // While the primary viewer is there, friends' reports are not compared, and the answer is true
  // for whoever asks.
  EXPECT_TRUE(roster->LossSetsRate(a->number, Loss{10, 9, 0}));  // the session's browser is there
  roster->MarkPrimaryGone("bye");
  queued.clear();
  EXPECT_TRUE(roster->LossSetsRate(b->number, Loss{10, 5, 0}));    // 0.5, and a's 0.9 did not count
  // The loss is lost over expected, here 2 / 10 = 0.2 against B's 0.5. True means that this
  // friend's loss may set the rate, so the better-off friend gets false.
  EXPECT_FALSE(roster->LossSetsRate(a->number, Loss{10, 2, 0}));   // 0.2: b is worse
  EXPECT_TRUE(roster->LossSetsRate(a->number, Loss{100, 50, 0}));  // as bad is not worse
  clock->Advance(R::WorstLossMs);
  EXPECT_FALSE(roster->LossSetsRate(b->number, Loss{10, 2, 0}));  // a's 0.5 is 4 999 ms old
  clock->Advance(1);
  // A loss of 1 is the highest share there is, so this holds whatever A's earlier report still
  // weighs.
  EXPECT_TRUE(roster->LossSetsRate(b->number, Loss{0, 0, 3}));   // none expected, 3 failed: 1
  EXPECT_FALSE(roster->LossSetsRate(a->number, Loss{0, 0, 0}));  // none at all: 0
  EXPECT_TRUE(queued.empty()) << "a friend's loss is no message of the session's input";
}

TEST_F(RosterTest, VoiceTogglesAreDebouncedAndRelayed) {
  auto a = Join(), b = Join();
  auto voiceMsg = [](bool on) { return Json{{"type", "voice"}, {"on", on}}; };
  roster->HandleFriendMessage(a->number, voiceMsg(true));
  // The others hear of it and are asked to connect; the one who switched is not.
  EXPECT_EQ(b->OfType("voice").size(), 2u);
  EXPECT_EQ(b->OfType("voice")[0], (Json{{"type", "voice"}, {"other", true}, {"on", true}}));
  EXPECT_EQ(primary.size(), 2u);
  EXPECT_TRUE(a->OfType("voice").empty());
  EXPECT_TRUE(board->IsWanted(a->number));
  // Within 250 ms nothing counts; on again when on changes nothing and asks nobody.
  roster->HandleFriendMessage(a->number, voiceMsg(false));
  // The switch-off came with no time passed since the switch-on, so it was ignored and A still
  // counts as wanting voice.
  EXPECT_TRUE(board->IsWanted(a->number));
  clock->Advance(R::ToggleGapMs);
  roster->HandleFriendMessage(a->number, voiceMsg(true));
  EXPECT_EQ(b->OfType("voice").size(), 2u);

  // Offers go to the voice host, 2500 ms apart.
  Json offer{{"type", "voice"}, {"offer", "sdp"}};
  roster->HandleFriendMessage(b->number, offer);
  roster->HandleFriendMessage(b->number, offer);
  // The second offer came at the same instant as the first and was dropped, not kept for later.
  EXPECT_EQ(voice->offers.size(), 1u);
  clock->Advance(R::OfferGapMs);
  roster->HandleFriendMessage(b->number, offer);
  EXPECT_EQ(voice->offers.size(), 2u);
  roster->HandleFriendMessage(b->number, Json{{"type", "voice"}, {"offer", std::string(R::OfferMax + 1, 'x')}});
  EXPECT_EQ(voice->offers.size(), 2u);

  // A final link state lets a participant be asked again.
  roster->OnVoiceHostMessage(Json{{"participant", b->number}, {"kind", "link"}, {"state", "connected"}});
  EXPECT_TRUE(board->Status().anyConnected);
  roster->OnVoiceHostMessage(Json{{"participant", b->number}, {"kind", "link"}, {"state", "failed"}});
  EXPECT_EQ(board->Status().state, "failed");
  EXPECT_FALSE(board->Status().anyConnected);
  // B already has voice messages from A's toggle, so the next check counts from here.
  const size_t before = b->OfType("voice").size();
  roster->SetLocalVoice(true);
  auto after = b->OfType("voice");
  ASSERT_EQ(after.size(), before + 2);  // the toggle and a connect request
  EXPECT_EQ(after.back(), (Json{{"type", "voice"}, {"connect", true}}));

  // Connects B again, so that it is B's leaving, and not the earlier failure, that clears
  // anyConnected.
  roster->OnVoiceHostMessage(Json{{"participant", b->number}, {"kind", "link"}, {"state", "connected"}});
  b->End("bye", true);
  EXPECT_FALSE(board->Status().anyConnected);
  // Only the leaving friend's link is closed; the failed link state before it did not call Close.
  EXPECT_EQ(voice->closed, std::vector<int>{b->number});
  roster->OnVoiceHostMessage(Json{{"participant", a->number}, {"kind", "reply"}, {"reply", "answer"}});
  // The host's reply reaches the participant it names, without the participant and kind fields.
  EXPECT_EQ(a->OfType("voice").back(), (Json{{"type", "voice"}, {"reply", "answer"}}));
  roster->StopAllVoice();
  // One CloseAll ends voice for everybody, and A, who had it switched on, is no longer wanted.
  EXPECT_EQ(voice->closedAll, 1);
  EXPECT_TRUE(board->Wanted().empty());
}

TEST_F(RosterTest, AWelcomeTellsTheKeysThePointerAndAnAwayWindow) {
  roster->SetWindowAway(true);
  auto f = Join();
  // Drops anything sent on joining, so the count of four is Welcome's alone.
  f->sent.clear();
  roster->Welcome(f->number);
  ASSERT_EQ(f->sent.size(), 4u);
  EXPECT_EQ(f->sent[0]["type"], "friend-keys");
  EXPECT_EQ(f->sent[1], (Json{{"type", "pointer-permission"}, {"on", true}}));
  EXPECT_EQ(f->sent[2], (Json{{"type", "ready"}, {"ready", true}}));
  EXPECT_EQ(f->sent[3], (Json{{"type", "window"}, {"visible", false}}));
}

}  // namespace
}  // namespace Pylonar::Web
