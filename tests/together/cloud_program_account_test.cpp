// The program's account (CloudLink and the parts it builds) against the service, as the
// program speaks to it: the sign-in through the service's page and the account it leaves, a
// document saved on one PC reaching the other, the hub's welcome and notes between the PCs, an
// invite made with the account and joined by a friend, and a browser session that the PC
// checks and that either side ends. The second PC is a second run of this test program.
#include "main/base/sealing.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/approval/device_approval.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/sync/doc_sync.h"
#include "main/link/rtc_peer.h"
#include "main/webremote/friends/friend_invite.h"
#include "main/webremote/friends/invite_cloud.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "tests/together/program_cloud_test_support.h"
#include "tests/together/service_clouds_test_support.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Kind = AccountPc::Kind;

// The second PC's side: skipped unless a test started this program as the second PC.
TEST(ProgramCloudPeer, Serve) {
  const char* settings = std::getenv(ProgramPeerVariable);
  if (!settings) GTEST_SKIP() << "runs only as the second PC of a two-PC test";
  EXPECT_EQ(0, ServeSecondPc(settings));
}

class ProgramAccount : public FriendJoins<ProgramCloud> {};

TEST_P(ProgramAccount, TheServicesSignInPageSignsThePcInAndThePassLeavesTheAccountsState) {
  first->link->SignIn();
  ASSERT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
  // The page was served, took the password and handed the tokens to the program's listener.
  const AccountPc::PageRun page = first->LastPage();
  EXPECT_EQ(200, page.page);
  EXPECT_EQ(200, page.signIn);
  EXPECT_EQ(204, page.listener);

  Cloud::Account& acct = first->link->Acct();
  EXPECT_TRUE(first->link->IsSignedIn());
  EXPECT_EQ(account_, first->link->AccountId());
  EXPECT_EQ(Email, acct.Record().AccountName());
  // The service keeps this PC as the account's first device, let in, under the PC's id and name.
  const std::string id = first->link->DeviceId();
  ASSERT_FALSE(id.empty());
  CloudService::Rows row = service_->store().Query("SELECT approved, info FROM devices WHERE account_id = ? AND id = ?", {account_, id});
  ASSERT_EQ(1u, row.size());
  EXPECT_NE(0, row[0].Int(0));
  const json info = json::parse(row[0].Text(1));
  EXPECT_EQ("linux-pc", info.value("model", ""));
  EXPECT_EQ(acct.Registration().DeviceName(), info.value("name", ""));
  // The program's device list is the service's: this PC alone, approved.
  ASSERT_TRUE(WaitUntil([&] { return first->link->Devices().size() == 1u; }));
  EXPECT_EQ(id, first->link->Devices()[0].Id);
  EXPECT_TRUE(first->link->Devices()[0].Approved);
  EXPECT_TRUE(first->link->DeviceApproved());
  // Protection is off: the account key is the one the service made and hands to its devices.
  auto key = acct.Record().LocalKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(32u, key->size());
  EXPECT_EQ(service_->Record(account_, "e2e").value("key", ""), Base::Sealing::Base64Encode(*key));
  // The PC's hub connection comes up beside its sign-in, not before the calls above answer.
  EXPECT_TRUE(WaitUntil([&] { return service_->hub().Online(account_, id); }));

  // A token refreshed through the service's identity route counts at the service, for the
  // same session.
  const std::string held = acct.Tokens().HeldToken(0).value_or("");
  const std::string fresh = acct.Tokens().Token(2 * 3'600'000);
  EXPECT_NE(held, fresh);
  EXPECT_EQ(200, Api("GET", "/web/pcs", {}, {{"Authorization", "Bearer " + fresh}}).status);
  EXPECT_EQ(200, Api("GET", "/web/pcs", {}, {{"Authorization", "Bearer " + held}}).status);

  // Signing out and telling the service ends the session there: its token counts no more, and
  // the hub connection it opened closes.
  const std::string token = acct.Tokens().HeldToken(0).value_or("");
  ASSERT_FALSE(token.empty());
  first->link->SignOutAndTell(false);
  EXPECT_EQ(Kind::SignedOut, first->State());
  EXPECT_FALSE(first->link->IsSignedIn());
  EXPECT_TRUE(WaitUntil([&] { return Api("GET", "/devices", {}, {{"Authorization", "Bearer " + token}}).status == 401; }));
  EXPECT_TRUE(WaitUntil([&] { return !service_->hub().Online(account_, id); }));
}

TEST_P(ProgramAccount, AHostAndACodeSavedOnOnePcReachTheOtherByTheHubsWakeAndADeletionComesBack) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  std::string second;
  ASSERT_NO_FATAL_FAILURE(second = SecondPcOnline());
  // Both hubs are up, so neither loop passes again before the hub wakes it (its wait is hours).
  first->PutHost("h-attic", "Attic-server", "attic.example.org");
  EXPECT_EQ("attic.example.org", this->second->Ask("host Attic-server"));
  // The service holds the document sealed: neither the name nor the address is readable there.
  CloudService::Rows doc = service_->store().Query(
      "SELECT payload, deleted, device_id FROM documents WHERE account_id = ? AND collection = 'docs' AND id = 'h:h-attic'", {account_});
  ASSERT_EQ(1u, doc.size());
  EXPECT_EQ(std::string::npos, doc[0].Text(0).find("attic"));
  EXPECT_EQ(std::string::npos, doc[0].Text(0).find("Attic"));
  EXPECT_EQ(first->link->DeviceId(), doc[0].Text(2));

  // A one-time code goes the same way, in its own collection, sealed as well.
  Codes::OtpEntry code;
  code.Id = "otp-attic";
  code.Issuer = "Attic-mail";
  code.Secret = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";
  first->codes->Put(code);
  EXPECT_EQ(code.Secret, this->second->Ask("code Attic-mail"));
  CloudService::Rows sealed = service_->store().Query(
      "SELECT payload FROM documents WHERE account_id = ? AND collection = 'otp' AND id = 'otp-attic'", {account_});
  ASSERT_EQ(1u, sealed.size());
  EXPECT_EQ(std::string::npos, sealed[0].Text(0).find(code.Secret));
  EXPECT_EQ(std::string::npos, sealed[0].Text(0).find("Attic"));

  // The other way, and a deletion.
  EXPECT_EQ("", this->second->Ask("put h-cellar Cellar-printer cellar.example.org"));
  ASSERT_TRUE(first->events.WaitUntil([&] { return first->HostNamed("Cellar-printer").has_value(); }, 30000));
  EXPECT_EQ("cellar.example.org", first->HostNamed("Cellar-printer")->Address);
  EXPECT_EQ("", this->second->Ask("remove h-attic"));
  EXPECT_TRUE(first->events.WaitUntil([&] { return !first->HostNamed("Attic-server").has_value(); }, 30000));
  EXPECT_EQ(1, service_->store().Query("SELECT deleted FROM documents WHERE account_id = ? AND id = 'h:h-attic'", {account_})[0].Int(0));
  EXPECT_EQ("yes", this->second->Ask("gone Attic-server"));
}

TEST_P(ProgramAccount, APcRemovedByTheOtherLeavesTheListAndIsSignedOutAtOnceByTheHub) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  std::string b;
  ASSERT_NO_FATAL_FAILURE(b = SecondPcOnline());
  // The approval read the list again: this PC first, then the other, both let in.
  const std::string a = first->link->DeviceId();
  ASSERT_TRUE(WaitUntil([&] { return first->link->Devices().size() == 2u; }));
  auto devices = first->link->Devices();
  EXPECT_EQ(a, devices[0].Id);
  EXPECT_EQ(b, devices[1].Id);
  EXPECT_TRUE(devices[1].Approved);

  EXPECT_EQ(std::nullopt, first->link->Acct().Devices().RemoveDevice(b));
  // The removed PC hears it on its hub and signs out at once, its local data of the account
  // cleared, without waiting for its next pass. The removal may land while the removed PC's
  // own pass (the catch-up after its welcome) registers it: that registration must hear that
  // the device was refused too, not that its id is gone, which sends the PC to a new id under
  // its ended session, where the hub's word about the old id no longer reaches it.
  std::istringstream removed(second->Ask("removed"));
  std::string state;
  int cleared = 0;
  removed >> state >> cleared;
  EXPECT_EQ("SignedOut", state) << second->Ask("log");
  EXPECT_EQ(cleared, 1) << "told once, whichever of the hub and the registration heard it first";
  EXPECT_TRUE(WaitUntil([&] { return first->link->Devices().size() == 1u; }));
  EXPECT_NE(0, service_->store().Query("SELECT removed FROM devices WHERE account_id = ? AND id = ?", {account_, b})[0].Int(0));
}

// The second PC, its person away from it (its own poll of its entry a minute apart), is let in
// by the first: it hears so from the service's decision wait it holds and runs at once, not at
// its next poll, with nothing else waking it.
TEST_P(ProgramAccount, AWaitingPcRunsAtOnceOnceTheOtherLetsItIn) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string id = SecondPcWaiting();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(first->events.WaitUntil([&] { return first->Wanted(id); })) << "the first PC heard of no request from " << id;
  const auto allowed = std::chrono::steady_clock::now();
  ASSERT_EQ(std::nullopt, first->link->Approve(id, true, false));
  EXPECT_EQ("Running", second->Ask("running")) << second->Ask("log");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - allowed).count();
  std::cout << "the second PC ran " << ms << " ms after it was let in" << std::endl;
  EXPECT_LT(ms, Cloud::DeviceApproval::AwayFastMs / 2) << "the second PC waited for its own poll";
}

// The account removed with the service's command line, a process of its own that reaches none
// of the service's hub connections: the service closes the PC's hub all the same, and the PC,
// refused a new token, signs out at once, told why, where its held token would pass for an hour
// and its account card would go on saying that it syncs.
TEST_P(ProgramAccount, TheAccountRemovedByTheCommandLineSignsThePcOutAtOnce) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  std::atomic<int> revoked{0};
  boost::signals2::scoped_connection told = first->link->SessionRevoked.connect([&] {
    ++revoked;
    first->events.Add();
  });
  auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                  "--state_dir=" + stateDir_, "account", "remove", Email},
                                 {.timeoutMs = Tests::Scaled(60000)});
  ASSERT_EQ(0, removed.exitCode) << removed.error << removed.err;
  EXPECT_TRUE(first->WaitFor({Kind::SignedOut})) << first->StateName();
  EXPECT_FALSE(first->link->IsSignedIn());
  EXPECT_TRUE(first->events.WaitUntil([&] { return revoked.load() == 1; })) << "the person is told that the account signed out";
  EXPECT_TRUE(WaitUntil([&] { return service_->hub().Connections() == 0; }));
}

// What the person saved on this PC before it signed in, merged into the account at the sign-in,
// stays on this PC when the account is removed with the service's command line; what came from
// the account's other PC leaves, as the program takes the account's data away once the account
// is gone. What stayed is this PC's alone again: its next account is asked to take it.
TEST_P(ProgramAccount, TheAccountRemovedByTheCommandLineLeavesWhatWasSavedOnThisPc) {
  first->PutHost("h-own", "Own-server", "own.example.org");
  Codes::OtpEntry code;
  code.Id = "otp-own";
  code.Issuer = "Own-mail";
  code.Secret = "KRUGKIDROVUWG2ZAMJZG653OEBTG66BA";
  first->codes->Put(code);
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  auto held = [&](const char* collection, const char* id) {
    return service_->store().Query("SELECT deleted FROM documents WHERE account_id = ? AND collection = ? AND id = ?", {account_, collection, id}).size() == 1;
  };
  ASSERT_TRUE(WaitUntil([&] { return held("docs", "h:h-own") && held("otp", "otp-own"); })) << "merged into the account";
  EXPECT_EQ(1, first->merges.load());
  ASSERT_NO_FATAL_FAILURE(SecondPcOnline());
  EXPECT_EQ("", second->Ask("put h-cellar Cellar-printer cellar.example.org"));
  ASSERT_TRUE(first->events.WaitUntil([&] { return first->HostNamed("Cellar-printer").has_value(); }, 30000));

  auto removed = Sys::RunProcess({PYLONAR_CLOUD_PROGRAM, "--config", "/dev/null", "--database=" + database_,
                                  "--state_dir=" + stateDir_, "account", "remove", Email},
                                 {.timeoutMs = Tests::Scaled(60000)});
  ASSERT_EQ(0, removed.exitCode) << removed.error << removed.err;
  ASSERT_TRUE(first->WaitFor({Kind::SignedOut})) << first->StateName();
  // What the program takes away: the account's copies, this PC's own left out.
  const Cloud::DocSync::AccountCopies copies = first->link->Docs().AccountData();
  EXPECT_EQ(std::set<std::string>{"h-cellar"}, copies.hosts);
  EXPECT_TRUE(copies.codes.empty());
  EXPECT_EQ(1, first->link->Docs().RemoveAccountData(copies));
  EXPECT_TRUE(first->HostNamed("Own-server").has_value());
  EXPECT_FALSE(first->HostNamed("Cellar-printer").has_value());
  EXPECT_TRUE(first->CodeOf("Own-mail").has_value());
  // The saved file holds it too, as a new start reads it.
  const auto file = Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Hosts::Vault::HostsFileName);
  ASSERT_TRUE(file.has_value());
  EXPECT_NE(std::string::npos, file->find("own.example.org"));
  EXPECT_EQ(std::string::npos, file->find("cellar.example.org"));
  // Nothing of the gone account is left to take away on a later removal.
  const Cloud::DocSync::AccountCopies after = first->link->Docs().AccountData();
  EXPECT_TRUE(after.hosts.empty() && after.codes.empty());
}

TEST_P(ProgramAccount, TheHubWelcomesThePcWithWhatWaitsForItAndCarriesNotesBetweenThePcs) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string a = first->link->DeviceId();
  // The first PC announces its link, and leaves a note for the second while it waits.
  json link = {{"deviceId", a}, {"kind", "pc"}, {"name", "Attic PC"}, {"link", {{"addresses", {"192.0.2.7"}}, {"port", 47990}, {"reachable", true}}}};
  first->link->Acct().Api().Hub("PUT", "/links/" + a, &link);
  const std::string b = SecondPcWaiting();
  const json waiting = {{"kind", "line"}, {"callerId", a}, {"targetId", b}, {"offer", "v=0 waiting"}, {"time", Sys::UnixMs()}};
  first->link->PutNote("line-waiting", waiting);
  ASSERT_NO_FATAL_FAILURE(LetSecondIn(b));
  // The welcome says that a note waits, and brings the links announced so far.
  EXPECT_EQ("1", second->Ask("heard 1"));
  EXPECT_EQ("Attic PC", json::parse(second->Ask("names")).value(a, ""));
  json box = json::parse(second->Ask("mailbox"));
  ASSERT_TRUE(box.contains("line-waiting")) << box.dump();
  EXPECT_EQ(a, box["line-waiting"].value("writer", ""));
  EXPECT_EQ(waiting.dump(), box["line-waiting"].value(Cloud::CloudLink::NoteField, ""));

  // Notes while both are online: one small enough for the hub's message to carry it, which
  // the program takes from the message (no mailbox read), and one that is not, which it hears
  // of and reads from the mailbox. Before each, a note that names no device of the account,
  // which nobody hears of.
  struct Case {
    const char* name;
    size_t offer;
    bool carried;
  } cases[] = {{"carried", 200, true}, {"too-large-to-carry", 7000, false}};
  int heard = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stray = std::string("stray-") + c.name;
    first->link->PutNote(stray, json{{"kind", "line"}, {"targetId", "pc-elsewhere"}, {"time", Sys::UnixMs()}});
    const json note = {{"kind", "line"}, {"callerId", a}, {"targetId", b}, {"offer", std::string(c.offer, 'o')}, {"time", Sys::UnixMs()}};
    first->link->PutNote(c.name, note);
    json got;
    if (c.carried) {
      const std::string fields = second->Ask(std::string("carried ") + c.name);
      ASSERT_NE("-", fields);
      got = json::parse(fields);
      EXPECT_EQ(std::to_string(heard), second->Ask("heard " + std::to_string(heard))) << "a carried note is not heard of again";
    } else {
      ++heard;
      EXPECT_EQ(std::to_string(heard), second->Ask("heard " + std::to_string(heard)));
      EXPECT_EQ("-", second->Ask(std::string("carried ") + c.name + " now"));
      got = json::parse(second->Ask("mailbox"))[c.name];
    }
    EXPECT_EQ(a, got.value("writer", ""));
    EXPECT_EQ(note.dump(), got.value(Cloud::CloudLink::NoteField, ""));
    box = json::parse(second->Ask("mailbox"));
    EXPECT_TRUE(box.contains(c.name)) << "the note waits in the mailbox too until it is deleted";
    EXPECT_FALSE(box.contains(stray));
    EXPECT_EQ("-", second->Ask("carried " + stray + " now"));
  }
  // The answer the other way, read with the service's change wait: the read is held until the
  // note has its answer.
  const std::optional<json> before = first->link->GetNote("carried", "answer", 0);
  ASSERT_TRUE(before.has_value());
  EXPECT_FALSE(before->contains("answer"));
  std::thread answer([&] {
    // The reading side holds its read until the note differs.
    WaitUntil([&] { return service_->waits().Held("note:" + account_ + "/carried") == 1; }, 20000);
    first->link->PutNote("carried", json{{"kind", "line"}, {"targetId", b}, {"answer", "v=0 answer"}});
  });
  const auto read = first->link->GetNote("carried", "answer", 20000);
  answer.join();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ("v=0 answer", read->value("answer", ""));
}

TEST_P(ProgramAccount, AnInviteMadeWithTheAccountLetsAFriendInThroughTheService) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  ProgramFriendInvite invite(std::make_shared<Web::AccountInviteCloud>(first->link->Acct()));
  const std::string join = invite.Make();
  ASSERT_FALSE(join.empty());
  // The service keeps the invite for this PC of the account.
  EXPECT_EQ(1u, service_->store().Query("SELECT 1 FROM friend_invites WHERE account_id = ?", {account_}).size());

  // A code one letter off is no invite.
  std::string wrong = join;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(404, FriendJoin(wrong, "Jun", "v=0").reply.status);
  FriendJoinsAndIsHandedOver(invite, join);
}

TEST_P(ProgramAccount, ABrowserSessionIsCheckedByItsPcAndEndedByEitherSide) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  Cloud::Account& acct = first->link->Acct();
  const std::string pc = first->link->DeviceId();
  // The account's browser has a bearer alone.
  const TestDevice browser = SignIn(Email, "browser");
  auto open = [&](const json& body) {
    auto r = As(browser, "POST", "/web/sessions", body);
    EXPECT_EQ(200, r.status) << r.body;
    return std::make_pair(r.Json().value("origin", ""), r.Json().value("session", ""));
  };

  // What the PC reads of a session, as the web remote takes it.
  struct Case {
    const char* name;
    json body;
    const char* mode;
    bool quick, restricted;
  } cases[] = {
      {"a quick desk session, restricted", {{"mode", "pc"}, {"quick", true}, {"restricted", true}}, "pc", true, true},
      {"a terminal session", {{"mode", "ssh"}, {"quick", false}, {"restricted", false}}, "ssh", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json body = c.body;
    body["device"] = pc;
    body["name"] = "Jun's laptop";
    auto [origin, session] = open(body);
    const auto check = Cloud::HubCalls::WebCheck(acct, origin, session);
    EXPECT_TRUE(check.flagA);
    EXPECT_EQ("Jun's laptop", check.textA);
    EXPECT_EQ(c.mode, check.textB);
    EXPECT_EQ(c.quick, check.flagB);
    EXPECT_EQ(c.restricted, check.flagC);
    // The browser's key one character off, or another session's id, is no session of this PC.
    std::string wrongOrigin = origin;
    wrongOrigin.back() = wrongOrigin.back() == 'A' ? 'B' : 'A';
    EXPECT_FALSE(Cloud::HubCalls::WebCheck(acct, wrongOrigin, session).flagA);
    EXPECT_FALSE(Cloud::HubCalls::WebCheck(acct, origin, session + "0").flagA);
  }

  // The browser's offer reaches the PC in its hub message, as the mailbox lists it, and stays
  // in the mailbox; its answer note reaches the browser.
  auto [origin, session] = open({{"device", pc}, {"mode", "pc"}, {"quick", true}, {"name", "Jun's laptop"}});
  const std::string path = "/web/sessions/" + origin + "/" + session;
  ASSERT_EQ(200, As(browser, "POST", path + "/offer", {{"sdp", "v=0 browser offer"}, {"relay", false}}).status);
  const std::string carriedKey = "web-" + session;
  ASSERT_TRUE(first->events.WaitUntil([&] { return first->Carried(carriedKey).has_value(); }));
  const auto carried = *first->Carried("web-" + session);
  auto box = first->Mailbox();
  ASSERT_TRUE(box.count("web-" + session));
  EXPECT_EQ(box["web-" + session], carried) << "the message carries the note as the mailbox lists it";
  const json offer = json::parse(carried.at(Cloud::CloudLink::NoteField));
  EXPECT_EQ("web-offer", offer.value("kind", ""));
  EXPECT_EQ("v=0 browser offer", offer.value("sdp", ""));
  EXPECT_EQ(origin, offer.value("origin", ""));
  EXPECT_EQ("", carried.at("writer")) << "a browser's offer has no device for a writer";
  first->link->PutNote("web-" + session, json{{"answer", "v=0 pc answer"}});
  auto answer = As(browser, "GET", path + "/answer?wait=5000");
  ASSERT_EQ(200, answer.status);
  EXPECT_EQ("v=0 pc answer", answer.Json().value("answer", ""));

  // The browser ends it: the PC hears it on the hub, and the session no longer checks.
  ASSERT_EQ(200, As(browser, "POST", path + "/end", {{"reason", "closed"}}).status);
  ASSERT_TRUE(first->events.WaitUntil([&] { return !first->WebEnded().empty(); }));
  EXPECT_EQ((std::pair<std::string, std::string>(session, "closed")), first->WebEnded().front());
  EXPECT_FALSE(Cloud::HubCalls::WebCheck(acct, origin, session).flagA);

  // The PC ends another: the browser's page reads it as ended with the PC's reason.
  auto [origin2, session2] = open({{"device", pc}, {"mode", "pc"}, {"name", "Jun's laptop"}});
  Cloud::HubCalls::WebEnd(acct, session2, "hung-up");
  const json state = As(browser, "GET", "/web/sessions/" + origin2 + "/" + session2 + "/state").Json();
  EXPECT_FALSE(state.value("live", true));
  EXPECT_EQ("hung-up", state.value("reason", ""));
  EXPECT_FALSE(Cloud::HubCalls::WebCheck(acct, origin2, session2).flagA);
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgramAccount, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
