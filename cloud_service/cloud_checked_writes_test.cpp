// The store's changes that check what they change in the transaction that writes it: a request
// reads first and decides, and what it read may have changed by the time it writes (another
// request, another instance). Each case hands the store what the request read, changes it the
// way a request in between would, and holds that the write is refused and changes nothing; on
// both back ends.
#include <functional>
#include <latch>
#include <set>
#include <thread>

#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class CloudCheckedWrites : public CloudFixture {
 protected:
  std::string MakeRoom() {
    auto made = Api("POST", "/support/rooms", json{{"role", "host"}, {"name", "Desk"}}.dump());
    EXPECT_EQ(200, made.status) << made.body;
    return made.Json().value("roomId", "");
  }
  json MakeInvite(const TestDevice& pc) {
    auto r = As(pc, "POST", "/friends/invites", {{"kind", "play"}, {"device", "Living room"}});
    EXPECT_EQ(200, r.status) << r.body;
    return r.Json();
  }
  int64_t Sessions(const std::string& account) {
    return service_->store().Query("SELECT COUNT(*) FROM sessions WHERE account_id = ?", {account})[0].Int(0);
  }
  // `n` devices of one account, all let in.
  std::vector<TestDevice> Devices(const std::string& email, int n) {
    std::vector<TestDevice> out{Register(email, "pc-0")};
    for (int i = 1; i < n; ++i) {
      out.push_back(Register(email, "pc-" + std::to_string(i)));
      EXPECT_EQ(200, Approve(out[0], out.back().id).status);
    }
    return out;
  }
  // The requests, one a thread, let go together.
  static std::vector<HttpResult> AtOnce(size_t n, const std::function<HttpResult(size_t)>& request) {
    std::latch go(static_cast<std::ptrdiff_t>(n));
    std::vector<HttpResult> out(n);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        out[i] = request(i);
      });
    for (auto& t : threads) t.join();
    return out;
  }
  static json KeyPackage(const std::string& keyCheck) {
    return {{"on", true},
            {"keyCheck", keyCheck},
            {"wrappedKey", {{"nonce", "n"}, {"data", "wrapped-" + keyCheck}}},
            {"verifier", "v"},
            {"tagHash", "t"}};
  }
  json Stored(const std::string& account, const std::string& name) {
    return json::parse(service_->records().Get(account, name).value_or("null"));
  }
};

// A side joins a room, or a friend an invite, only while it is open and the place free, as it
// is when the join is written: one that ended or ran out since keeps its time and its tokens.
TEST_P(CloudCheckedWrites, AJoinIsCheckedAgainstTheRoomOrInviteAsItIsWhenWritten) {
  using RR = CloudService::RoomRefusal;
  CloudService::RoomStore& rooms = service_->rooms();
  TestDevice helper = Register("join@example.test", "pc-a");
  const int64_t now = service_->Now(), later = now + 3600 * 1000;
  auto helperJoins = [&](const std::string& id, int64_t at) {
    return rooms.Join(id, false, "helper-hash", "Helper", helper.account, helper.id, later, at);
  };

  const std::string ended = MakeRoom();
  rooms.End(ended, "host-ended");
  const CloudService::Room before = *rooms.Find(ended);
  EXPECT_EQ(RR::Ended, helperJoins(ended, now));
  const CloudService::Room after = *rooms.Find(ended);
  EXPECT_FALSE(after.helperHash.has_value()) << "an ended room took a helper";
  EXPECT_EQ(before.expiresAt, after.expiresAt) << "an ended room's time was extended";
  EXPECT_EQ(before.version, after.version);

  // At its last moment a room is over; a moment before, it is joined.
  const std::string late = MakeRoom();
  const int64_t runsOut = rooms.Find(late)->expiresAt, version = rooms.Find(late)->version;
  EXPECT_EQ(RR::Ended, helperJoins(late, runsOut));
  EXPECT_FALSE(rooms.Find(late)->helperHash.has_value());
  EXPECT_EQ(RR::None, helperJoins(late, runsOut - 1));
  const CloudService::Room joined = *rooms.Find(late);
  EXPECT_EQ("helper-hash", joined.helperHash.value_or(""));
  EXPECT_EQ(later, joined.expiresAt);
  EXPECT_EQ(version + 1, joined.version) << "a join raises the room's version once";
  EXPECT_EQ(RR::Taken, helperJoins(late, now)) << "a second helper";
  EXPECT_EQ(RR::Taken, rooms.Join(late, true, "host-hash", "Desk", "", "", later, now))
      << "the side that made the room";

  using IR = CloudService::InviteRefusal;
  CloudService::InviteStore& invites = service_->invites();
  const std::string left = MakeInvite(helper).value("id", "");
  invites.End(left, "ended");
  const int64_t leftVersion = invites.Find(left)->version;
  EXPECT_EQ(IR::Ended, invites.Join(left, "guest-hash", "F", "v=0 friend", later, now));
  EXPECT_FALSE(invites.Find(left)->guestHash.has_value()) << "an ended invite took a friend";
  EXPECT_EQ(leftVersion, invites.Find(left)->version);

  const std::string open = MakeInvite(helper).value("id", "");
  const int64_t invitesOut = invites.Find(open)->expiresAt;
  EXPECT_EQ(IR::Ended, invites.Join(open, "guest-hash", "F", "v=0 friend", later, invitesOut));
  EXPECT_FALSE(invites.Find(open)->offer.has_value());
  EXPECT_EQ(IR::None, invites.Join(open, "guest-hash", "F", "v=0 friend", later, invitesOut - 1));
  EXPECT_EQ(later, invites.Find(open)->expiresAt);
  EXPECT_EQ(IR::Taken, invites.Join(open, "other-hash", "G", "v=0 other", later, now));
  EXPECT_EQ("v=0 friend", invites.Find(open)->offer.value_or(""));
}

// What a side sets in a room is written only while the room is open: a room ended since (its
// helper's PC removed) keeps its reason, its fields and its version.
TEST_P(CloudCheckedWrites, ARoomChangeIsCheckedAgainstTheRoomAsItIsWhenWritten) {
  using RR = CloudService::RoomRefusal;
  using F = CloudService::RoomField;
  CloudService::RoomStore& rooms = service_->rooms();
  const std::string id = MakeRoom();
  EXPECT_EQ(RR::None, rooms.Set(id, F::Offer, "v=0 offer"));
  EXPECT_EQ(RR::None, rooms.Set(id, F::Answer, "v=0 answer"));
  EXPECT_EQ(RR::None, rooms.Set(id, F::Offer, "v=0 again"));
  EXPECT_FALSE(rooms.Find(id)->answer.has_value()) << "a new offer keeps no answer to the one before";
  EXPECT_EQ(RR::None, rooms.Set(id, F::Decision, "refuse"));
  const CloudService::Room refused = *rooms.Find(id);
  EXPECT_TRUE(refused.ended);
  EXPECT_EQ("refused", refused.reason);

  const std::string removed = MakeRoom();
  rooms.End(removed, "device-removed");
  const CloudService::Room before = *rooms.Find(removed);
  for (const auto& [field, value] : {std::pair{F::Decision, "refuse"}, std::pair{F::Decision, "full"},
                                     std::pair{F::Offer, "v=0 late"}, std::pair{F::Answer, "v=0 late"}}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(RR::Ended, rooms.Set(removed, field, value));
    const CloudService::Room after = *rooms.Find(removed);
    EXPECT_EQ("device-removed", after.reason);
    EXPECT_FALSE(after.decision || after.offer || after.answer);
    EXPECT_EQ(before.version, after.version);
  }
}

// A decision on a waiting device holds only while it still waits: one removed, decided on or
// out of time since is neither let in nor removed.
TEST_P(CloudCheckedWrites, ADecisionOnADeviceIsCheckedAsTheDeviceIsWhenWritten) {
  using DR = CloudService::DeviceRefusal;
  CloudService::DeviceStore& devices = service_->devices();
  TestDevice a = Register("decide@example.test", "pc-a");
  auto waiting = [&](const std::string& id) {
    Register("decide@example.test", id);
    return devices.Find(a.account, id)->deadline;
  };
  EXPECT_EQ(DR::NotFound, devices.Decide(a.account, "pc-none", true, service_->Now()).refusal);

  waiting("pc-b");
  devices.Remove(a.account, "pc-b", service_->Now());
  EXPECT_EQ(DR::Decided, devices.Decide(a.account, "pc-b", true, service_->Now()).refusal);
  EXPECT_FALSE(devices.Find(a.account, "pc-b")->approved) << "a removed device was let in";

  const int64_t deadline = waiting("pc-c");
  EXPECT_EQ(DR::Decided, devices.Decide(a.account, "pc-c", true, deadline + 1).refusal);
  EXPECT_EQ(DR::Decided, devices.Decide(a.account, "pc-c", false, deadline + 1).refusal);
  EXPECT_EQ(0, devices.Find(a.account, "pc-c")->removed);
  EXPECT_EQ(DR::None, devices.Decide(a.account, "pc-c", true, deadline).refusal);
  EXPECT_TRUE(devices.Find(a.account, "pc-c")->approved);
  // A refusal that comes after the approval would remove an approved device uncounted.
  EXPECT_EQ(DR::Decided, devices.Decide(a.account, "pc-c", false, deadline).refusal);
  EXPECT_EQ(0, devices.Find(a.account, "pc-c")->removed);

  waiting("pc-d");
  const json invite = MakeInvite(a);
  const CloudService::DeviceChange refused = devices.Decide(a.account, "pc-d", false, service_->Now());
  EXPECT_EQ(DR::None, refused.refusal);
  EXPECT_NE(0, devices.Find(a.account, "pc-d")->removed);
  EXPECT_TRUE(refused.ended.invites.empty()) << "pc-a's invite ended with pc-d";
  EXPECT_FALSE(service_->invites().Find(invite.value("id", ""))->ended);
}

// A removal that counts against the quota writes the count over the count it read: one that
// changed since (a removal in parallel), or a device let in since, removes nothing, and the
// route reads again.
TEST_P(CloudCheckedWrites, ARemovalIsWrittenOverTheCountItRead) {
  using DR = CloudService::DeviceRefusal;
  CloudService::DeviceStore& devices = service_->devices();
  TestDevice a = Register("remove@example.test", "pc-a");
  Register("remove@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  const std::string counted = json{{"at", {service_->Now()}}}.dump();
  service_->records().Put(a.account, "removals", counted, service_->Now());
  const std::string spent = json{{"at", {service_->Now(), service_->Now()}}}.dump();
  auto remove = [&](bool approved, const std::optional<std::string>& was) {
    return devices
        .RemoveSpending(a.account, "pc-b", service_->Now(), approved,
                        CloudService::RecordSwap{.name = "removals", .was = was, .body = spent})
        .refusal;
  };
  for (const auto& [what, approved, was] :
       {std::tuple{"a count of none", true, std::optional<std::string>()},
        std::tuple{"an older count", true, std::optional<std::string>("{\"at\":[]}")},
        std::tuple{"the device waiting", false, std::optional<std::string>(counted)}}) {
    SCOPED_TRACE(what);
    EXPECT_EQ(DR::Changed, remove(approved, was));
    EXPECT_EQ(0, devices.Find(a.account, "pc-b")->removed);
    EXPECT_TRUE(devices.Find(a.account, "pc-b")->approved);
    EXPECT_EQ(counted, service_->records().Get(a.account, "removals").value_or(""));
    EXPECT_FALSE(service_->store().Query("SELECT 1 FROM sessions WHERE device_id = 'pc-b'").empty());
  }
  EXPECT_EQ(DR::None, remove(true, counted));
  EXPECT_NE(0, devices.Find(a.account, "pc-b")->removed);
  EXPECT_EQ(spent, service_->records().Get(a.account, "removals").value_or(""));
  EXPECT_TRUE(service_->store().Query("SELECT 1 FROM sessions WHERE device_id = 'pc-b'").empty())
      << "the removed device's sessions stayed";
  EXPECT_EQ(DR::NotFound, remove(true, spent)) << "a second removal of the device";
  EXPECT_EQ(spent, service_->records().Get(a.account, "removals").value_or(""));
}

// The phone's QR approval lets one device in: a registration whose request read it before
// another one used it is not let in by it.
TEST_P(CloudCheckedWrites, AnApprovalFromThePhoneLetsOneDeviceIn) {
  TestDevice a = Register("claim@example.test", "pc-a");
  TestDevice b = SignIn("claim@example.test", "pc-b", false);
  const std::string claim = json{{"expiresAt", service_->Now() + 60000}, {"phone", "pc-a"}}.dump();
  service_->records().Put(a.account, "claim:k", claim, service_->Now());
  CloudService::Enrolment e{
      .account = a.account,
      .id = "pc-b",
      .session = service_->store()
                     .Query("SELECT id FROM sessions WHERE account_id = ? AND device_id IS NULL", {a.account})[0]
                     .Text(0),
      .secretHash = "secret-hash",
      .info = "{}",
      .claimName = "claim:k",
      .claim = json{{"expiresAt", service_->Now() + 60000}, {"phone", "pc-c"}}.dump(),
      .deviceLimit = 10,
      .approvalWindowMs = 60000,
      .now = service_->Now()};
  const CloudService::Enrolled stale = service_->devices().Enrol(e);
  EXPECT_EQ(CloudService::DeviceRefusal::None, stale.refusal);
  EXPECT_FALSE(stale.approved || stale.paired) << "let in by an approval that was not the one in place";
  EXPECT_EQ(claim, service_->records().Get(a.account, "claim:k").value_or(""));
  e.claim = claim;
  const CloudService::Enrolled paired = service_->devices().Enrol(e);
  EXPECT_TRUE(paired.approved && paired.paired);
  EXPECT_FALSE(service_->records().Get(a.account, "claim:k")) << "the approval was not used up";
}

// A password change holds only over the password its old one was checked against: a change
// made since (by another session, after the owner took the account back) keeps its password
// and the sessions it left.
TEST_P(CloudCheckedWrites, APasswordChangeKeepsAChangeMadeSince) {
  TestDevice a = Register("password@example.test", "pc-a");
  CloudService::AccountStore& accounts = service_->accounts();
  const std::string read = *accounts.PasswordHash(a.account);
  ASSERT_TRUE(accounts.ChangePassword(a.account, read, "owner-hash", service_->Now()));
  EXPECT_EQ(0, Sessions(a.account));
  accounts.AddSession("owner-session", a.account, "owner-token-hash", service_->Now());
  EXPECT_FALSE(accounts.ChangePassword(a.account, read, "other-hash", service_->Now()));
  EXPECT_EQ("owner-hash", accounts.PasswordHash(a.account).value_or(""));
  EXPECT_EQ(1, Sessions(a.account));
}

// The wipe ends the account's key protection only as it was read: one cancelled or asked for
// again since keeps the key.
TEST_P(CloudCheckedWrites, AWipeEndsTheProtectionOnlyAsItWasRead) {
  TestDevice a = Register("wipe@example.test", "pc-a");
  CloudService::RecordStore& records = service_->records();
  const std::string wipe = json{{"deviceId", "pc-a"}, {"deadline", 0}, {"count", 1}}.dump();
  records.Put(a.account, "e2e", R"({"on":true,"keyCheck":"k"})", service_->Now());
  records.PutOfDevice(a.account, "pc-a", "box", R"({"box":"b"})", service_->Now());
  EXPECT_FALSE(records.EndWipe(a.account, wipe)) << "a cancelled wipe";
  records.Put(a.account, "wipe", json{{"deviceId", "pc-a"}, {"deadline", 0}, {"count", 2}}.dump(), service_->Now());
  EXPECT_FALSE(records.EndWipe(a.account, wipe)) << "a wipe asked for again";
  EXPECT_TRUE(records.Get(a.account, "e2e").has_value());
  EXPECT_TRUE(records.GetOfDevice(a.account, "pc-a", "box").has_value());
  records.Put(a.account, "wipe", wipe, service_->Now());
  EXPECT_TRUE(records.EndWipe(a.account, wipe));
  EXPECT_FALSE(records.Get(a.account, "e2e") || records.Get(a.account, "wipe") ||
               records.GetOfDevice(a.account, "pc-a", "box"));
}

// A batch is written only while the records that decided it are as its upload read them:
// protection turned on since, or the history turned off, writes nothing and raises no version.
TEST_P(CloudCheckedWrites, AnUploadIsWrittenOnlyWhileWhatDecidedItHolds) {
  TestDevice a = Register("upload@example.test", "pc-a");
  CloudService::RecordStore& records = service_->records();
  CloudService::SyncStore& sync = service_->sync();
  CloudService::DocumentBatch batch{
      .account = a.account, .collection = "docs", .device = "pc-a", .docs = {{.id = "d", .payload = "p"}}};
  batch.reads = {{.name = "e2e", .was = std::nullopt}, {.name = "history-keep", .was = std::nullopt}};
  batch.history = true;
  batch.now = service_->Now();
  batch.day = CloudService::Day(batch.now);
  const std::string on = R"({"on":true,"keyCheck":"k"})", off = R"({"keep":false})";
  records.Put(a.account, "e2e", on, batch.now);
  EXPECT_TRUE(sync.Upload(batch).changed) << "protection turned on since";
  batch.reads[0].was = on;
  records.Put(a.account, "history-keep", off, batch.now);
  EXPECT_TRUE(sync.Upload(batch).changed) << "the history turned off since";
  EXPECT_FALSE(sync.Version(a.account, "docs", "d").has_value());
  EXPECT_EQ(1, sync.NextVersion(a.account, "docs")) << "a refused batch raised the version";
  batch.reads[1].was = off;
  batch.history = false;
  const CloudService::UploadedBatch written = sync.Upload(batch);
  EXPECT_FALSE(written.changed);
  EXPECT_EQ(2, written.version);
  EXPECT_EQ(std::vector<bool>{true}, written.written);
  EXPECT_TRUE(sync.Days(a.account).empty()) << "history kept once it was turned off";
}

// Counts written over what was read (the relay's bytes) add up however many reports arrive
// at once.
TEST_P(CloudCheckedWrites, RelayReportsInParallelAllCount) {
  TestDevice a = Register("relay@example.test", "pc-a");
  constexpr int Reports = 8;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < Reports; ++i)
    threads.emplace_back([&, i] {
      if (As(a, "POST", "/relay/web", {{"bytes", 1000 + i}}).status != 0) ++answered;
    });
  for (auto& t : threads) t.join();
  ASSERT_EQ(Reports, answered.load());
  const json counted = json::parse(
      service_->records().Get(a.account, "relay-bytes:" + CloudService::Day(service_->Now())).value_or("{}"));
  EXPECT_EQ(Reports * 1000 + Reports * (Reports - 1) / 2, counted.value("bytes", int64_t{0}));
}

// A device's record and a record decided beside others are written only over what was read:
// a change since (another step, protection turned on) writes nothing.
TEST_P(CloudCheckedWrites, RecordsAreWrittenOnlyOverWhatWasRead) {
  TestDevice a = Register("swap@example.test", "pc-a");
  CloudService::RecordStore& records = service_->records();
  const int64_t now = service_->Now();
  const std::string first = R"({"nonce":"N1"})", second = R"({"nonce":"N2"})", on = R"({"on":true})";
  EXPECT_TRUE(records.SwapOfDevice(a.account, "pc-a", "sas", std::nullopt, first, now));
  EXPECT_FALSE(records.SwapOfDevice(a.account, "pc-a", "sas", std::nullopt, second, now)) << "a record put since";
  EXPECT_FALSE(records.SwapOfDevice(a.account, "pc-a", "sas", second, second, now)) << "a record other than read";
  EXPECT_EQ(first, records.GetOfDevice(a.account, "pc-a", "sas").value_or(""));
  EXPECT_FALSE(records.SwapOfDevice(a.account, "pc-b", "sas", first, second, now)) << "another device's";
  EXPECT_TRUE(records.SwapOfDevice(a.account, "pc-a", "sas", first, second, now));
  EXPECT_EQ(second, records.GetOfDevice(a.account, "pc-a", "sas").value_or(""));

  records.Put(a.account, "e2e", on, now);
  const CloudService::RecordSwap change{.name = "link-secret", .was = std::nullopt, .body = "{\"secret\":\"s\"}"};
  for (const std::optional<std::string>& read :
       {std::optional<std::string>(), std::optional<std::string>(R"({"on":false})")}) {
    EXPECT_FALSE(records.SwapWhile(a.account, change, {{.name = "e2e", .was = read}}, now));
    EXPECT_FALSE(records.PutOfDeviceWhile(a.account, "pc-a", "sas", first, {.name = "e2e", .was = read}, now));
  }
  EXPECT_FALSE(records.Get(a.account, "link-secret")) << "written while protection changed";
  EXPECT_EQ(second, records.GetOfDevice(a.account, "pc-a", "sas").value_or(""));
  EXPECT_FALSE(records.SwapWhile(a.account, {.name = "link-secret", .was = "{}", .body = "{}"},
                                 {{.name = "e2e", .was = on}}, now))
      << "a record other than read, beside one as read";
  EXPECT_TRUE(records.SwapWhile(a.account, change, {{.name = "e2e", .was = on}}, now));
  EXPECT_EQ(*change.body, records.Get(a.account, "link-secret").value_or(""));
  EXPECT_TRUE(records.PutOfDeviceWhile(a.account, "pc-a", "sas", first, {.name = "e2e", .was = on}, now));
  EXPECT_EQ(first, records.GetOfDevice(a.account, "pc-a", "sas").value_or(""));
}

// Of devices turning protection on at once one does, and the others are answered that it is
// on; the package kept is the one whose device was answered 200.
TEST_P(CloudCheckedWrites, DevicesTurningProtectionOnAtOnceKeepOnePackage) {
  const std::vector<TestDevice> d = Devices("on@example.test", 5);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(200, As(d[0], "PUT", "/e2e", {{"on", false}, {"keyCheck", ""}, {"key", "AAAA"}}).status);
    const std::string keyCheck = "kc" + std::to_string(round) + "-";
    const auto answers =
        AtOnce(d.size(), [&](size_t i) { return As(d[i], "PUT", "/e2e", KeyPackage(keyCheck + std::to_string(i))); });
    std::optional<size_t> won;
    for (size_t i = 0; i < d.size(); ++i) {
      if (answers[i].status == 200) {
        EXPECT_FALSE(won.has_value()) << "pc-" << *won << " and pc-" << i << " both turned protection on";
        won = i;
      } else {
        EXPECT_EQ(409, answers[i].status) << answers[i].body;
        EXPECT_EQ("e2e-conflict", answers[i].Json().value("error", ""));
      }
    }
    ASSERT_TRUE(won.has_value()) << "no device turned protection on";
    const json e2e = Stored(d[0].account, "e2e");
    EXPECT_EQ(keyCheck + std::to_string(*won), e2e.value("keyCheck", ""));
    EXPECT_EQ("wrapped-" + keyCheck + std::to_string(*won), e2e["wrappedKey"].value("data", ""));
  }
}

// A recovery code set while another device puts a new key in place never puts the old key back.
TEST_P(CloudCheckedWrites, ARecoveryCodeSetWithANewKeyKeepsTheNewKey) {
  const std::vector<TestDevice> d = Devices("rotate@example.test", 4);
  ASSERT_EQ(200, As(d[0], "PUT", "/e2e", KeyPackage("kc0")).status);
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    const std::string keyCheck = "kc" + std::to_string(round);
    json rotate = KeyPackage(keyCheck);
    rotate["rotate"] = true;
    rotate["keyTag"] = "t";
    const auto answers = AtOnce(d.size(), [&](size_t i) {
      if (i == 0) return As(d[0], "PUT", "/e2e", rotate);
      // Each of the others sets or drops a code a few times over, around the new key.
      HttpResult last;
      for (int n = 0; n < 3 && (n == 0 || last.status == 200); ++n)
        last = As(d[i], (i + n) % 2 ? "PUT" : "DELETE", "/e2e/recovery-code", {{"verifier", "v" + std::to_string(i)}});
      return last;
    });
    for (const HttpResult& r : answers) EXPECT_EQ(200, r.status) << r.body;
    const json e2e = Stored(d[0].account, "e2e");
    ASSERT_EQ(keyCheck, e2e.value("keyCheck", "")) << "the key before the new one is back";
    EXPECT_EQ("wrapped-" + keyCheck, e2e["wrappedKey"].value("data", ""));
  }
}

// Each ask of a wipe of devices at once counts; a link secret raced by several devices is the
// one each of them is answered.
TEST_P(CloudCheckedWrites, AsksAtOnceAllCountAndAgreeOnWhatIsKept) {
  const std::vector<TestDevice> d = Devices("wipe-all@example.test", 5);
  const auto wipes = AtOnce(d.size(), [&](size_t i) { return As(d[i], "POST", "/e2e/wipe", json::object()); });
  std::set<int> counts;
  for (const HttpResult& r : wipes) {
    EXPECT_EQ(200, r.status) << r.body;
    counts.insert(r.Json()["wipe"].value("count", 0));
  }
  EXPECT_EQ((std::set<int>{1, 2, 3, 4, 5}), counts) << "an ask was counted over another";
  EXPECT_EQ(5, Stored(d[0].account, "wipe").value("count", 0));

  const auto secrets = AtOnce(d.size(), [&](size_t i) {
    return As(d[i], "PUT", "/devices/link", {{"secret", "secret-" + std::to_string(i)}});
  });
  const std::string kept = Stored(d[0].account, "link-secret").value("secret", "");
  for (const HttpResult& r : secrets) {
    EXPECT_EQ(200, r.status) << r.body;
    EXPECT_EQ(kept, r.Json().value("secret", "")) << "a device was answered a secret that is not kept";
  }
}

// A confirm or reveal of the waiting device's comparison that meets the holder starting again
// leaves the new start as it was sent: its nonce, neither confirmed nor revealed.
TEST_P(CloudCheckedWrites, AStepOfTheComparisonDoesNotUndoANewStart) {
  TestDevice holder = Register("compare@example.test", "pc-a");
  TestDevice waiter = Register("compare@example.test", "pc-b", {{"publicKey", "PK1"}, {"commit", "C1"}});
  for (const char* step : {"confirm", "reveal"})
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(step) + " " + std::to_string(round));
      const std::string was = std::string(step) + std::to_string(round), again = was + "-again";
      ASSERT_EQ(200, As(holder, "POST", "/devices/pc-b/sas", {{"nonce", was}, {"keyCheck", "K"}}).status);
      const auto answers = AtOnce(2, [&](size_t i) {
        if (i == 0) return As(holder, "POST", "/devices/pc-b/sas", {{"nonce", again}, {"keyCheck", "K"}});
        if (std::string(step) == "confirm") return As(waiter, "POST", "/devices/pc-b/sas", {{"confirmed", was}});
        return As(waiter, "PUT", "/devices/pc-b/sas", {{"nonce", was}, {"reveal", "R"}});
      });
      EXPECT_EQ(200, answers[0].status) << answers[0].body;
      EXPECT_TRUE(answers[1].status == 200 || answers[1].status == 409) << answers[1].body;
      const json now = As(holder, "GET", "/devices/pc-b/sas").Json();
      EXPECT_EQ(again, now.value("nonce", "")) << "the holder's new start was overwritten";
      EXPECT_FALSE(now.contains("confirmed") || now.contains("reveal")) << now.dump();
    }
}

// Of looks said at once by the account's PCs the newest is kept, whichever is handled last.
TEST_P(CloudCheckedWrites, TheNewestOfLooksSaidAtOnceIsKept) {
  const std::vector<TestDevice> d = Devices("look@example.test", 4);
  std::vector<std::unique_ptr<HubClient>> hubs;
  for (const TestDevice& pc : d) hubs.push_back(Hub(pc));
  for (int round = 1; round <= 6; ++round) {
    SCOPED_TRACE(round);
    std::latch go(static_cast<std::ptrdiff_t>(hubs.size()));
    std::vector<std::thread> threads;
    std::atomic<int> handled{0};
    for (size_t i = 0; i < hubs.size(); ++i)
      threads.emplace_back([&, i] {
        go.arrive_and_wait();
        const json look = {
            {"design", "d" + std::to_string(i)}, {"mode", "dark"}, {"at", 1000 * round + static_cast<int>(i)}};
        hubs[i]->Say(json{{"type", "look"}, {"look", look}}.dump());
        // A connection's messages are handled in order: the pong comes after the look.
        hubs[i]->Say(R"({"type":"ping"})");
        if (hubs[i]->Next("pong")) ++handled;
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(static_cast<int>(hubs.size()), handled.load()) << "a PC's ping was not answered";
    EXPECT_EQ(1000 * round + 3, Stored(d[0].account, "look").value("at", 0)) << "an older look overwrote the newest";
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudCheckedWrites, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
