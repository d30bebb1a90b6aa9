// The program's account against the cloud double on loopback: a browser sign-in that runs a
// whole pass (registration, key, devices, documents) to Running and starts the hub, sign-out
// that stops it, the registration outcomes, and the link's notes over the account's notes.
#include <csignal>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/approval/device_approval.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/services/account_deletion.h"
#include "main/cloud/services/service_extras.h"
#include "main/cloud/services/usage_counts.h"
#include "main/cloud/services/phone_unlock.h"
#include "main/cloud/services/account_notes.h"
#include "main/hosts/vault.h"
#include "main/releases/release_check_test_server.h"
#include "main/service_link/rdp_protect.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {

// The hub's address while a test runs its own hub peer.
std::string g_testHub;
const std::string* TestHubUrl() { return g_testHub.empty() ? nullptr : &g_testHub; }

// The hub peer that the link dials for the length of one test.
struct DialledHub {
  Tests::HubPeer peer;
  std::string why;
  bool Start(const Tests::TestCa& ca) {
    if (!peer.Start(ca, &why)) return false;
    g_testHub = peer.Url();
    return true;
  }
  ~DialledHub() { g_testHub.clear(); }
};

namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Kind = AccountState::Kind;

constexpr const char* AccountName = "acct-1";  // the service stand-in's account

class CloudLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    cloud.Configure("test-api-key", "pylonar-test");
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
    service.Attach(cloud);
    vault = std::make_unique<Hosts::Vault>();
    browser = [this](const std::string& url) {
      std::thread([this, url] {
        pageAnswer = Tests::PostSignInResult(url, service.BrowserResult());
      }).detach();
    };
  }
  void TearDown() override { link.reset(); }
  void Make() {
    SyncNeighbours n;
    n.openBrowser = [this](const std::string& url) { browser(url); };
    link = std::make_unique<CloudLink>(vault.get(), nullptr, nullptr, std::move(n));
    link->Acct().StateChanged.connect([this](const AccountState&) { events.Add(); });
  }
  Kind State() { return link->Acct().CurrentState().kind; }
  bool WaitFor(Kind kind) {
    return events.WaitUntil([&] { return State() == kind; }, 20000);
  }

  // Raised at each state the account takes and by the tests' own watches.
  Tests::EventCount events;
  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::atomic<int> pageAnswer{0};
  std::unique_ptr<Hosts::Vault> vault;
  // The browser the link's sign-in opens its page in (a test may replace it).
  AccountSignIn::Browser browser;
  std::unique_ptr<CloudLink> link;
};

TEST_F(CloudLinkTest, ABrowserSignInRunsAPassToRunningAndSignOutStopsTheHub) {
  Make();
  EXPECT_EQ(State(), Kind::SignedOut);
  EXPECT_FALSE(link->IsSignedIn());
  EXPECT_FALSE(link->HasSession());
  std::vector<int> states;
  std::mutex statesMu;
  auto watch = link->StateChanged.connect([&](int k) {
    std::lock_guard lock(statesMu);
    states.push_back(k);
  });

  link->SignIn();
  EXPECT_TRUE(link->HasSession()) << "the overlay's sign-in page shows while the browser sign-in waits";
  ASSERT_TRUE(WaitFor(Kind::Running)) << AccountState::KindName(State());
  EXPECT_EQ(pageAnswer.load(), 204);
  EXPECT_TRUE(link->IsSignedIn());
  // The state is stored before its change is announced and the hub starts right after it.
  EXPECT_TRUE(Tests::WaitUntil([&] { return !link->HasSession() && link->HubRunning(); }));
  EXPECT_EQ(link->AccountId(), AccountName);
  EXPECT_EQ(link->Acct().Record().AccountName(), "me@example.com");
  // The pass registered this PC under its id, read the device list and took a key.
  EXPECT_FALSE(link->DeviceId().empty());
  EXPECT_EQ(service.Registered(), link->DeviceId());
  ASSERT_TRUE(Tests::WaitUntil([&] { return link->Devices().size() == 1u; }));
  EXPECT_TRUE(link->Acct().Record().LocalKey().has_value());
  EXPECT_GE(cloud.Count("GET", "/sync/docs/changes"), 1u);
  EXPECT_TRUE(link->HubRunning());
  link->CountUse("VNC", true, 40, "direct", "");
  EXPECT_TRUE(link->Acct().Record().RecordCopy().contains(UsageCounts::UsageEntry)) << "the account counts its views' uses";
  {
    std::lock_guard lock(statesMu);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states.front(), static_cast<int>(Kind::SigningIn));
    EXPECT_EQ(states.back(), static_cast<int>(Kind::Running));
  }
  uint64_t serial = link->StateSerial();

  // A second object over the same record starts signed in: Begin runs the loop again.
  link->SignOut(false, false);
  EXPECT_EQ(State(), Kind::SignedOut);
  EXPECT_FALSE(link->HubRunning());
  EXPECT_FALSE(link->IsSignedIn());
  EXPECT_GT(link->StateSerial(), serial);
  EXPECT_TRUE(link->Acct().Record().AccountId().empty());
}

// Signing out from the sync dialog tells the service with the token held before, so that the
// session ends there too; the PC is signed out at once, whatever the service answers.
TEST_F(CloudLinkTest, SignOutAndTellEndsTheSessionAtTheService) {
  std::atomic<int> told{0};
  std::string bearer;
  std::mutex mu;
  cloud.On("POST", CloudLink::SignOutPath, [&](const Request& r) {
    std::lock_guard lock(mu);
    auto it = r.headers.find("authorization");
    bearer = it == r.headers.end() ? "" : it->second;
    ++told;
    return Answer{500, "{}"};
  });
  Make();
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running)) << AccountState::KindName(State());
  const std::string token = link->Acct().Tokens().HeldToken(0).value_or("");
  ASSERT_FALSE(token.empty());
  link->SignOutAndTell(true);
  EXPECT_EQ(State(), Kind::SignedOut);
  EXPECT_FALSE(link->IsSignedIn());
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return told.load() == 1; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(bearer, std::string(AccountApi::BearerScheme) + token);
  // Signed out, there is nothing to tell.
  link->SignOutAndTell(true);
  EXPECT_EQ(told.load(), 1);
}

// Each account part reaches the service once signed in, and none of them sends anything after
// the sign-out.
TEST_F(CloudLinkTest, EveryAccountPartRunsWhileSignedInAndStopsAtSignOut) {
  Make();
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running)) << AccountState::KindName(State());
  ASSERT_TRUE(Tests::WaitUntil([&] { return link->HubRunning(); }));
  struct Part {
    const char* name;
    const char* method;
    std::string path;
    std::function<void()> act;  // empty: the loop's pass sends it by itself
  };
  const std::vector<Part> parts = {
      {"sync", "GET", "/sync/docs/changes", {}},
      {"keys", "GET", KeyNames::StatusPath, {}},
      {"devices", "GET", "/devices", {}},
      {"phone unlock", "POST", PhoneUnlock::AskPath,
       [&] {
         std::promise<void> asked;
         link->AskPhoneUnlock([&](CloudAccount::PhoneAsk) { asked.set_value(); });
         asked.get_future().wait();
       }},
      {"notes", "PUT", std::string(AccountNotes::NotesPrefix) + "pc-note", [&] { link->PutNote("pc-note", Json{{"a", 1}}); }},
      {"popups", "GET", ServiceExtras::PopupsPath, [&] { (void)link->Extras().PopupsJson(); }},
      {"deletion", "POST", AccountDeletions::CancelPath, [&] { (void)link->Deletions().CancelDeletion(); }},
  };
  for (const auto& part : parts) {
    if (part.act) part.act();
    EXPECT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count(part.method, part.path) >= 1u; }, 10000)) << part.name;
  }
  link->SignOut(false, false);
  EXPECT_FALSE(link->HubRunning());
  std::map<std::string, size_t> before;
  for (const auto& part : parts) before[part.name] = cloud.Count(part.method, part.path);
  // Signed out, the parts send nothing (a call may say so by throwing).
  for (const auto& part : parts) {
    if (!part.act) continue;
    try {
      part.act();
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("not signed in"), std::string::npos) << part.name << ": " << e.what();
    }
  }
  for (const auto& part : parts) {
    if (!part.act) continue;
    EXPECT_EQ(cloud.Count(part.method, part.path), before[part.name]) << part.name << " went out signed out";
  }
}

// A program without an account service says so when asked to sign in, and starts nothing.
TEST_F(CloudLinkTest, WithoutAConfiguredServiceASignInSaysSoAndStartsNothing) {
  cloud.Stop();
  Make();
  EXPECT_FALSE(link->Acct().IsConfigured());
  std::vector<std::string> said;
  auto watch = link->Message.connect([&](const std::string& text) { said.push_back(text); });
  link->SignIn();
  EXPECT_EQ(said, std::vector<std::string>{CloudLink::NotConfiguredText()});
  EXPECT_FALSE(link->HasSession()) << "no sign-in page for a sign-in that cannot start";
  EXPECT_EQ(State(), Kind::Unavailable);
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(CloudLinkTest, ASignedInRecordStartsAtBeginAndCancelledSignInLeavesNoPage) {
  Make();
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  link.reset();

  Make();
  EXPECT_TRUE(link->IsSignedIn());
  EXPECT_FALSE(link->HubRunning()) << "nothing runs before Begin";
  link->Begin();
  ASSERT_TRUE(WaitFor(Kind::Running));
  EXPECT_TRUE(Tests::WaitUntil([&] { return link->HubRunning(); }));
  link->SignOut(false, false);

  // A sign-in the person cancels: no page, signed out, and the late browser answer is ignored.
  browser = [](const std::string&) {};
  link->SignIn();
  EXPECT_TRUE(link->HasSession());
  link->CancelSignIn();
  EXPECT_FALSE(link->HasSession());
  EXPECT_EQ(State(), Kind::SignedOut);
  EXPECT_FALSE(link->IsSignedIn());
}

TEST_F(CloudLinkTest, RegistrationOutcomesSetTheirStates) {
  struct Case {
    const char* name;
    Answer answer;
    Kind kind;
    bool signedIn;
  };
  const int64_t deadline = 1'900'000'000'000;
  std::vector<Case> cases{
      {"pending", {200, Json{{"approved", false}, {"deadline", deadline}}.dump()}, Kind::WaitingApproval, true},
      {"conflict", {409, "{}"}, Kind::Failed, true},
      {"removed", {401, R"({"refused":true})"}, Kind::SignedOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.put = [&](const std::string&) { return c.answer; };
    std::filesystem::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
    Make();
    Tests::EventCount cleared;
    auto watch = link->LocalDataCleared.connect([&](const std::string& why) {
      if (!why.empty()) cleared.Add();
    });
    link->SignIn();
    ASSERT_TRUE(WaitFor(c.kind)) << AccountState::KindName(State());
    EXPECT_EQ(link->IsSignedIn(), c.signedIn);
    // Only a removed PC's account data leaves it, with the reason, once it is signed out.
    if (!c.signedIn) {
      EXPECT_TRUE(cleared.WaitFor(1));
    }
    EXPECT_EQ(cleared.Value(), c.signedIn ? 0 : 1);
    EXPECT_FALSE(link->HubRunning()) << "the hub waits for Running";
    AccountState s = link->Acct().CurrentState();
    if (c.kind == Kind::WaitingApproval) {
      EXPECT_EQ(s.deadline, deadline);
      EXPECT_EQ(s.account, "me@example.com");
      EXPECT_FALSE(link->DeviceApproved());
    }
    if (c.kind == Kind::Failed) {
      EXPECT_FALSE(link->FailureText().empty());
    }
    link.reset();
  }
}

TEST_F(CloudLinkTest, APendingPcWaitsForApprovalInThePassAndGoesOnWhenAllowed) {
  std::atomic<bool> allowed{false};
  // The service answers a later registration as it answers the poll: once allowed, the next
  // pass (the hub's start asks for one) finds this PC approved.
  service.put = [&](const std::string& id) {
    return Answer{200, Json{{"deviceSecret", "secret-" + id}, {"approved", allowed.load()}, {"deadline", 1'900'000'000'000}}
                           .dump()};
  };
  cloud.OnPrefix("GET", "/devices/", [&](const Request&) {
    return Answer{200, Json{{"approved", allowed.load()}}.dump()};
  });
  Make();
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::WaitingApproval));
  // The approval wait polls this PC's entry; a wake polls at once.
  ASSERT_TRUE(Tests::WaitUntil([&] { return link->Approval().Waits() >= 1; }));
  link->WakeSync();
  ASSERT_TRUE(Tests::WaitUntil([&] { return link->Approval().Waits() >= 2; }));
  EXPECT_EQ(State(), Kind::WaitingApproval) << "approved false keeps waiting";
  EXPECT_EQ(cloud.Count("GET", "/devices/" + link->DeviceId()), 1u);
  allowed = true;
  link->WakeSync();
  ASSERT_TRUE(WaitFor(Kind::Running)) << AccountState::KindName(State());
  EXPECT_GE(cloud.Count("GET", "/access"), 1u) << "the access check runs after the approval";
}

TEST_F(CloudLinkTest, DecisionsOnAnotherDeviceGoToTheServiceAndAHeldAllowIsKept) {
  struct Case {
    const char* name;
    bool allow, temporary;
    Answer answer;
    bool ok, held;
  };
  std::vector<Case> cases{
      {"held allow", true, false, {200, R"({"held":true,"check":"chk-7"})"}, true, true},
      {"temporary allow", true, true, {200, "{}"}, true, false},
      {"decline", false, true, {200, "{}"}, true, false},
      {"gone", true, false, {404, "{}"}, false, false},
      {"refused", true, false, {403, R"({"refused":true})"}, false, false},
  };
  Make();
  EXPECT_TRUE(link->Approve("dev-2", true, false).has_value()) << "signed out: nothing is sent";
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "dev-" + std::to_string(++n);
    std::string path = "/devices/" + id + "/approve";
    auto sent = std::make_shared<Json>();
    cloud.On("POST", path, [sent, answer = c.answer](const Request& r) {
      *sent = Json::parse(r.body, nullptr, false);
      return answer;
    });
    auto error = link->Approve(id, c.allow, c.temporary);
    EXPECT_EQ(!error.has_value(), c.ok) << error.value_or("");
    EXPECT_EQ(sent->value("allow", !c.allow), c.allow);
    EXPECT_EQ(sent->value("temporary", true), c.allow && c.temporary);
    auto held = link->Approval().Held(id);
    EXPECT_EQ(held != nullptr, c.held);
    if (held) {
      EXPECT_EQ(held->Check, "chk-7");
    }
  }
  EXPECT_EQ(link->Approve("dev-4", true, false), Base::Lang::Tr("이 요청은 더 이상 이 PC에서 결정할 수 없습니다."));
}

TEST_F(CloudLinkTest, TheHubAnnouncesRequestsAndReloadsTheLinkSecret) {
  DialledHub dialled;
  if (!dialled.Start(cloud.Ca())) GTEST_SKIP() << "no hub peer: " << dialled.why;
  Tests::HubPeer& hub = dialled.peer;
  cloud.On("GET", "/devices/link", [](const Request&) {
    return Answer{200, R"({"secret":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})"};
  });
  Make();
  std::mutex mu;
  std::vector<CloudDevice> wanted;
  auto watch = link->ApprovalWanted.connect([&](const CloudDevice& d) {
    {
      std::lock_guard lock(mu);
      wanted.push_back(d);
    }
    events.Add();
  });
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  ASSERT_TRUE(hub.heard.WaitUntil([&] { return hub.Open(); }, 20000));

  // This PC's own announcement is no request; another device's is.
  hub.Send(Json{{"type", "device-online"}, {"from", link->DeviceId()}, {"name", "This PC"}}.dump());
  hub.Send(Json{{"type", "device-online"}, {"from", "dev-2"}, {"name", "Office laptop"}, {"kind", "pc"},
                {"expiresAt", 1'900'000'000'000}}.dump());
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(mu);
    return !wanted.empty();
  }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(wanted.size(), 1u);
    EXPECT_EQ(wanted[0].Id, "dev-2");
    EXPECT_EQ(wanted[0].Name, "Office laptop");
    EXPECT_EQ(wanted[0].ExpiresAt, 1'900'000'000'000);
  }
  size_t before = cloud.Count("GET", "/devices/link");
  hub.Send(R"({"type":"link-secret"})");
  EXPECT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("GET", "/devices/link") > before; }));
  link->SignOut(false, false);
}

// A device update about another device reads the list again; one about this PC without its
// entry signs it out at once, with the removal notice. The welcome's protection flag sets the
// status this PC shows.
TEST_F(CloudLinkTest, TheHubsDeviceUpdatesAndWelcomeFlagReachTheAccount) {
  DialledHub dialled;
  if (!dialled.Start(cloud.Ca())) GTEST_SKIP() << "no hub peer: " << dialled.why;
  Tests::HubPeer& hub = dialled.peer;
  Make();
  std::atomic<int> cleared{0};
  std::string why;
  auto watch = link->LocalDataCleared.connect([&](const std::string& text) {
    why = text;
    ++cleared;
    events.Add();
  });
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  ASSERT_TRUE(hub.heard.WaitUntil([&] { return hub.Open(); }, 20000));

  ASSERT_FALSE(link->Keys().E2eOn());
  hub.Send(R"({"type":"welcome","e2e":true})");
  EXPECT_TRUE(Tests::WaitUntil([&] { return link->Keys().E2eOn(); }));
  hub.Send(R"({"type":"welcome","e2e":"yes"})");
  hub.Send(R"({"type":"welcome","e2e":false})");
  EXPECT_TRUE(Tests::WaitUntil([&] { return !link->Keys().E2eOn(); })) << "a flag that is no boolean changes nothing, false turns it off";

  size_t before = cloud.Count("GET", "/devices");
  // An update of this PC's own entry keeps it signed in (the messages are taken in order).
  hub.Send(Json{{"type", "device"}, {"from", link->DeviceId()}, {"device", {{"approved", true}}}}.dump());
  hub.Send(Json{{"type", "device"}, {"from", "dev-2"}, {"device", {{"name", "Laptop"}}}}.dump());
  EXPECT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("GET", "/devices") > before; }));
  EXPECT_EQ(State(), Kind::Running);
  // An update about another device without an entry is no removal of this PC.
  hub.Send(Json{{"type", "device"}, {"from", "dev-2"}}.dump());
  // Whoever hears of the account's change hears of a removal.
  std::atomic<int> removedAtChange{-1};
  auto changed = link->AccountChanged.connect([&] {
    if (!link->IsSignedIn()) removedAtChange = link->Exits().Removed() ? 1 : 0;
  });
  hub.Send(Json{{"type", "device"}, {"from", link->DeviceId()}}.dump());
  ASSERT_TRUE(WaitFor(Kind::SignedOut));
  EXPECT_FALSE(link->IsSignedIn());
  EXPECT_TRUE(events.WaitUntil([&] { return cleared.load() == 1; })) << "the removed PC's account data leaves it";
  EXPECT_EQ(why, Base::Lang::Tr("이 기기가 계정에서 제거되었습니다."));
  EXPECT_EQ(removedAtChange.load(), 1);
}

// The hub's word and the refused registration may both report a removal, on two threads: its
// person hears of it once per sign-in, and again after the next sign-in.
TEST_F(CloudLinkTest, ARemovalReportedTwiceIsToldOncePerSignIn) {
  Make();
  Tests::EventCount cleared;
  auto watch = link->LocalDataCleared.connect([&](const std::string&) { cleared.Add(); });
  for (int signIn = 1; signIn <= 2; ++signIn) {
    SCOPED_TRACE(signIn);
    link->SignIn();
    ASSERT_TRUE(WaitFor(Kind::Running));
    EXPECT_FALSE(link->Exits().Removed()) << "a new sign-in is no removal";
    std::thread hubSide([&] { link->Exits().SignOutRemoved("removed (hub)"); });
    link->Exits().SignOutRemoved("removed (registration)");
    hubSide.join();
    EXPECT_FALSE(link->IsSignedIn());
    EXPECT_FALSE(link->HubRunning());
    EXPECT_EQ(cleared.Value(), signIn);
    EXPECT_TRUE(link->Exits().Removed()) << "those who hear of the sign-out can tell it was a removal";
  }
  // The person's own sign-out is none.
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  link->Exits().SignOut(false, false);
  EXPECT_FALSE(link->IsSignedIn());
  EXPECT_FALSE(link->Exits().Removed());
}

// A session the identity provider revoked signs the account out, and its data leaves this PC.
TEST_F(CloudLinkTest, ARevokedSessionClearsTheAccountsDataFromThisPc) {
  Make();
  std::atomic<int> cleared{0}, others{0};
  auto watchA = link->SessionRevoked.connect([&] {
    ++cleared;
    events.Add();
  });
  auto watchText = link->LocalDataCleared.connect([&](const std::string&) { ++others; });
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  EXPECT_EQ(cleared.load(), 0) << "a sign-in clears nothing";

  cloud.OnIdentity("POST", "/v1/token", [](const Request&) {
    return Answer{400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"};
  });
  link->Acct().Tokens().SetIdToken("", 0);
  link->WakeSync();
  ASSERT_TRUE(WaitFor(Kind::SignedOut));
  EXPECT_TRUE(events.WaitUntil([&] { return cleared.load() == 1; }));
  EXPECT_EQ(others.load(), 0);
}

TEST_F(CloudLinkTest, TheHubReportsEndedBrowserSessions) {
  DialledHub dialled;
  if (!dialled.Start(cloud.Ca())) GTEST_SKIP() << "no hub peer: " << dialled.why;
  Tests::HubPeer& hub = dialled.peer;
  Make();
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> ended;
  auto watch = link->WebSessionEnded.connect([&](const std::string& id, const std::string& reason) {
    {
      std::lock_guard lock(mu);
      ended.emplace_back(id, reason);
    }
    events.Add();
  });
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  ASSERT_TRUE(hub.heard.WaitUntil([&] { return hub.Open(); }, 20000));
  hub.Send(R"({"type":"web","a":"web-1","b":"replaced"})");
  ASSERT_TRUE(events.WaitUntil([&] {
    std::lock_guard lock(mu);
    return !ended.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(ended[0], std::make_pair(std::string("web-1"), std::string("replaced")));
  }
  link->SignOut(false, false);
}

TEST_F(CloudLinkTest, LinkNotesWaitForTheirFieldAndSignedOutNotesAreNone) {
  std::mutex notesMu;
  std::map<std::string, std::string> notes;
  std::atomic<int> reads{0};
  cloud.OnPrefix("PUT", AccountNotes::NotesPrefix, [&](const Request& r) {
    std::lock_guard lock(notesMu);
    notes[r.path] = r.body;
    return Answer{200, "{}"};
  });
  cloud.OnPrefix("GET", AccountNotes::NotesPrefix, [&](const Request& r) {
    // The third read (the one that waits for a change) finds the answer the other side added.
    if (++reads == 3) {
      EXPECT_NE(r.target.find("known="), std::string::npos) << r.target;
      EXPECT_NE(r.target.find("wait="), std::string::npos) << r.target;
      std::lock_guard lock(notesMu);
      Json note = Json::parse(notes[r.path]);
      Json inner = Json::parse(note[CloudLink::NoteField].get<std::string>());
      inner["answer"] = "sdp";
      note[CloudLink::NoteField] = inner.dump();
      notes[r.path] = note.dump();
    }
    std::lock_guard lock(notesMu);
    auto it = notes.find(r.path);
    return it == notes.end() ? Answer{404, "{}"} : Answer{200, it->second};
  });
  cloud.OnPrefix("DELETE", AccountNotes::NotesPrefix, [&](const Request& r) {
    std::lock_guard lock(notesMu);
    notes.erase(r.path);
    return Answer{200, "{}"};
  });
  Make();
  EXPECT_FALSE(link->GetNote("line-1", "answer", 0).has_value()) << "signed out: no note";
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));

  link->PutNote("line-1", {{"offer", "o"}, {"n", 3}});
  auto now = link->GetNote("line-1", "offer", 0);
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ((*now)["n"], 3) << "the note keeps its JSON types";
  auto answered = link->GetNote("line-1", "answer", 5000);
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ((*answered)["answer"], "sdp");
  EXPECT_EQ(reads.load(), 3) << "one read for the offer, one without and one with the wait";
  link->DeleteNote("line-1");
  EXPECT_FALSE(link->GetNote("line-1", "answer", 0).has_value());
}

TEST_F(CloudLinkTest, BlockedAddressesGoToTheAccountWithDetailsOnlyForOne) {
  std::mutex bodiesMu;
  std::vector<Json> bodies;
  int answer = 500;
  cloud.On("POST", CloudLink::BlockedReportPath, [&](const Request& r) {
    std::lock_guard lock(bodiesMu);
    bodies.push_back(Json::parse(r.body));
    return Answer{answer, "{}"};
  });
  cloud.OnPrefix("GET", CloudLink::CountryPath, [](const Request& r) {
    return r.path == std::string(CloudLink::CountryPath) + "203.0.113.5" ? Answer{200, R"({"country":"NL"})"}
                                                                          : Answer{404, "{}"};
  });
  Make();
  EXPECT_FALSE(link->TellBlocked(1, "203.0.113.5", "1 day", "NL", 5, "root")) << "signed out: nothing is sent";
  EXPECT_EQ(link->BlockedCountry("203.0.113.5"), "");
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  EXPECT_EQ(link->BlockedCountry("203.0.113.5"), "NL");
  EXPECT_EQ(link->BlockedCountry("198.51.100.1"), "");
  EXPECT_FALSE(link->TellBlocked(1, "203.0.113.5", "1 day", "NL", 5, "root")) << "a failing service keeps it pending";
  answer = 200;
  EXPECT_TRUE(link->TellBlocked(3, "203.0.113.5", "1 day", "NL", 5, "root"));
  EXPECT_FALSE(link->TellBlocked(0, "", "", "", 0, ""));
  std::lock_guard lock(bodiesMu);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["address"], "203.0.113.5");
  EXPECT_EQ(bodies[0]["country"], "NL");
  EXPECT_EQ(bodies[1], (Json{{"deviceName", link->Acct().Registration().DeviceName()}, {"count", 3}})) << "several: the count alone";
}

// The protection's watch reports through the account: two new blocks make one report with the
// count alone; while the service fails they stay pending and go in the next report.
TEST_F(CloudLinkTest, TheProtectionWatchReportsNewBlocksThroughTheAccount) {
  std::mutex bodiesMu;
  std::vector<Json> bodies;
  std::atomic<int> answer{503};
  cloud.On("POST", CloudLink::BlockedReportPath, [&](const Request& r) {
    std::lock_guard lock(bodiesMu);
    bodies.push_back(Json::parse(r.body));
    return Answer{answer.load(), "{}"};
  });
  cloud.OnPrefix("GET", CloudLink::CountryPath, [](const Request&) { return Answer{200, R"({"country":"NL"})"}; });
  Make();
  link->SignIn();
  ASSERT_TRUE(WaitFor(Kind::Running));
  using ServiceLink::RdpProtect;
  RdpProtect::Status status;
  status.On = true;
  status.Blocks = {{"203.0.113.5", 1, 0, 5, 100, "root"}, {"198.51.100.7", 1, 0, 5, 90, "admin"}};
  std::vector<std::string> keys, toasts;
  int64_t now = 1'000;
  RdpProtect::Neighbours h;
  h.installed = [] { return true; };
  h.readStatus = [&] { return status; };
  h.hasNotice = [&](const std::string& k) { return std::count(keys.begin(), keys.end(), k) > 0; };
  h.postNotice = [&](const std::string& k, const std::string&, const std::string&, const auto&) { keys.push_back(k); };
  h.notify = [&](const std::string& t) { toasts.push_back(t); };
  h.country = [this](const std::string& a) { return link->BlockedCountry(a); };
  h.tellBlocked = [this](int32_t count, const std::string& a, const std::string& d, const std::string& c, int64_t lastS,
                         int64_t, const std::string& users) {
    return link->TellBlocked(count, a, d, c, lastS * 1000, users);
  };
  h.nowS = [&] { return now; };
  RdpProtect::Watch watch(h);
  watch.Pass();
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(toasts.size(), 1u);
  EXPECT_EQ(watch.Pending().size(), 2u) << "the service failed: both stay pending";
  answer = 200;
  watch.Pass();
  EXPECT_TRUE(watch.Pending().empty());
  EXPECT_EQ(toasts.size(), 1u) << "shown blocks are not toasted again";
  std::lock_guard lock(bodiesMu);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["count"], 2);
  EXPECT_FALSE(bodies[1].contains("address"));
}

// The service's address is a setting; only an https:// address counts.
TEST(CloudAddress, TheApiBaseSettingTakesOnlyHttpsAddresses) {
  struct Case {
    const char* set;
    const char* base;
  } cases[] = {
      {"", Endpoints::ApiBaseFixed},
      {"https://cloud.example.net/v2/", "https://cloud.example.net/v2"},
      {"  https://10.0.0.5:8443/v1 ", "https://10.0.0.5:8443/v1"},
      {"http://cloud.example.net/v1", Endpoints::ApiBaseFixed},
      {"https://", Endpoints::ApiBaseFixed},
      {"https://a.example/v1?x=1", Endpoints::ApiBaseFixed},
      {"file:///etc/passwd", Endpoints::ApiBaseFixed},
  };
  for (const auto& c : cases) {
    Base::Prefs::SetString(Endpoints::ApiBaseSetting, c.set);
    EXPECT_EQ(Endpoints::ApiBase(), c.base) << c.set;
  }
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "https://cloud.example.net/v1");
  EXPECT_EQ(Endpoints::HubUrl(), "wss://cloud.example.net/v1/hub");
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
  EXPECT_EQ(Endpoints::UsableBase("https://:8443/v1"), "") << "an address without a host";
  EXPECT_EQ(Endpoints::UsableBase("https://a/"), "https://a");
}

// With an own service's address everything the account reaches follows it; without one the
// identity provider, relay and flags keep their own places, and a CA file changes nothing.
TEST(CloudAddress, AnOwnServiceAddressCarriesEveryEndpoint) {
  Base::Prefs::SetString(Endpoints::CaFileSetting, "/etc/pylonar/ca.pem");
  Base::Prefs::SetString(HubCalls::RelayUrlSetting, "");
  EXPECT_FALSE(Endpoints::OwnService());
  EXPECT_EQ(Endpoints::SecureTokenUrl("K"), std::string(Endpoints::IdentityBaseFixed) + "/v1/token?key=K");
  EXPECT_EQ(Endpoints::OwnSignInUrl(4000, "ab", "cd", false), "");
  EXPECT_EQ(Endpoints::RelayUrl(HubCalls::RelayUrlSetting, HubCalls::RelayUrlDefault), HubCalls::RelayUrlDefault);
  EXPECT_EQ(Endpoints::FlagsUrl(), "");
  EXPECT_EQ(Endpoints::CaFile(), "") << "a private CA belongs to an own service only";

  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "https://cloud.example.org:8443/v1/");
  EXPECT_TRUE(Endpoints::OwnService());
  EXPECT_EQ(Endpoints::SecureTokenUrl(""), "https://cloud.example.org:8443/v1/identity/v1/token");
  EXPECT_EQ(Endpoints::CustomTokenUrl(""), "https://cloud.example.org:8443/v1/identity/v1/accounts:signInWithCustomToken");
  EXPECT_EQ(Endpoints::OwnSignInUrl(4000, "ab", "cd", true), "https://cloud.example.org:8443/v1/signin?port=4000&state=ab&challenge=cd&theme=dark");
  EXPECT_EQ(Endpoints::HubUrl(), "wss://cloud.example.org:8443/v1/hub");
  EXPECT_EQ(Endpoints::RelayUrl(HubCalls::RelayUrlSetting, HubCalls::RelayUrlDefault), "https://cloud.example.org:8443/v1/relay/ice");
  EXPECT_EQ(Endpoints::FlagsUrl(), "https://cloud.example.org:8443/v1/flags");
  EXPECT_EQ(Endpoints::CaFile(), "/etc/pylonar/ca.pem");
  Base::Prefs::SetString(HubCalls::RelayUrlSetting, "https://turn.example.org/ice");
  EXPECT_EQ(Endpoints::RelayUrl(HubCalls::RelayUrlSetting, HubCalls::RelayUrlDefault), "https://turn.example.org/ice");

  Base::Prefs::SetString(HubCalls::RelayUrlSetting, "");
  Base::Prefs::SetString(Endpoints::CaFileSetting, "");
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
}

// The certificate-file setting takes a PEM file with a certificate in it, nothing else.
TEST(CloudAddress, TheCaFileMustHoldACertificate) {
  Tests::TestCa ca;
  std::string why;
  ASSERT_TRUE(ca.Make(&why)) << why;
  auto dir = Tests::MakeTempDir("cafile");
  std::string cert = Tests::ReadFile(ca.caFile);
  Tests::WriteFile(dir / "big.pem", cert + std::string(1 << 20, '\n'));
  struct Case {
    std::string path;
    bool usable;
  } cases[] = {
      {ca.caFile.string(), true},
      {ca.keyFile.string(), false},  // a key, no certificate
      {(dir / "big.pem").string(), false},  // a certificate beyond the size limit
      {(dir / "missing.pem").string(), false},
      {dir.string(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Endpoints::UsableCaFile(c.path), c.usable) << c.path;
}

// A certificate file chosen in the settings holds from the next request of a client made
// before it: the service's own CA lets the call through, another CA refuses it again.
TEST(CloudAddress, AChangedCaFileHoldsFromTheNextRequest) {
  Tests::TestCa served, other;
  std::string why;
  ASSERT_TRUE(served.Make(&why) && other.Make(&why)) << why;
  Tests::TestHttpsServer server;
  ASSERT_TRUE(server.Start(served, [](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, "{}", {}}; }));
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, server.Url("/v1"));
  Base::Prefs::SetString(Endpoints::CaFileSetting, other.caFile.string());
  auto client = CallGuard::NewClient(5000);
  Network::HttpRequest get;
  get.url = server.Url("/v1/healthz");
  EXPECT_THROW(client->Send(get), Network::HttpError);
  Base::Prefs::SetString(Endpoints::CaFileSetting, served.caFile.string());
  EXPECT_EQ(client->Send(get).status, 200);
  EXPECT_EQ(client->Options().caFile, served.caFile.string());
  Base::Prefs::SetString(Endpoints::CaFileSetting, other.caFile.string());
  EXPECT_THROW(client->Send(get), Network::HttpError);
  Base::Prefs::SetString(Endpoints::CaFileSetting, "");
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
}

}  // namespace
}  // namespace Pylonar::Cloud
