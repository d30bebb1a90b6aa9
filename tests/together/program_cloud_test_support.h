// The program's own account (CloudLink over main/cloud) signed in to the service of the test:
// the first PC in this process, a second PC as a second run of the test program with a data
// folder of its own (the data folder is one per process), which reads one command a line on
// its standard input and answers one line. Both sign in the way the program does with its own
// service: the browser opens the service's sign-in page, and the stand-in for it does what the
// page does (the e-mail and password with the program's challenge to the page's sign-in route,
// the one-time code it gives to the program's loopback listener; with it the program's device
// proof, which it asks of the listener, and when the service takes no password from unknown
// devices for now, the word of it to the listener).
#pragma once

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cloud_service/test_support.h"
#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/services/account_notes.h"
#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/second_process.h"

namespace Pylonar::Tests {

// The variable that makes a run of the test program the second PC: "port|CA file|e-mail|password".
inline constexpr const char* ProgramPeerVariable = "PYLONAR_PROGRAM_PEER";
inline constexpr const char* ProgramPassword = "correct horse battery";

// The value of `name` in the query of `url` (empty when absent).
inline std::string QueryValue(const std::string& url, const std::string& name) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return {};
  for (size_t at = q + 1; at < url.size();) {
    size_t end = url.find('&', at);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(at, end - at);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// One PC's program as far as its account goes: its vault and its CloudLink, pointed at the
// service by the two settings a person sets.
class AccountPc {
 public:
  using Kind = Cloud::AccountState::Kind;

  AccountPc(uint16_t port, std::string caFile, std::string email, std::string password)
      : port_(port), caFile_(std::move(caFile)), email_(std::move(email)), password_(std::move(password)) {
    Cloud::CallGuard::ResetForTests();
    Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://127.0.0.1:" + std::to_string(port_) + "/v1");
    Base::Prefs::SetString(Cloud::Endpoints::CaFileSetting, caFile_);
    vault = std::make_unique<Hosts::Vault>();
    Cloud::SyncNeighbours n;
    n.openBrowser = [this](const std::string& url) {
      std::lock_guard lock(mu_);
      pages_.emplace_back([this, url] {
        PageRun run = Page(url);
        {
          std::lock_guard kept(mu_);
          page_ = run;
        }
        ++pagesDone;
        events.Add();
      });
    };
    link = std::make_unique<Cloud::CloudLink>(vault.get(), nullptr, nullptr, std::move(n));
    codes = std::make_unique<Codes::OtpStore>(*vault);
    link->SetOtpStore(codes.get());
    notes = std::make_unique<Cloud::AccountNotes>(&link->Acct());
    connections_.emplace_back(link->Acct().StateChanged.connect([this](const Cloud::AccountState&) { events.Add(); }));
    connections_.emplace_back(link->AddressedMessage.connect([this] {
      ++addressed;
      events.Add();
    }));
    // A note the hub's message carries whole, taken as the phone link takes it.
    connections_.emplace_back(link->NoteCarried.connect([this](const std::string& name, const std::map<std::string, std::string>& fields) {
      {
        std::lock_guard lock(mu_);
        carried_[name] = fields;
      }
      events.Add();
    }));
    connections_.emplace_back(link->LocalDataCleared.connect([this](const std::string&) {
      ++cleared;
      events.Add();
    }));
    connections_.emplace_back(link->ApprovalWanted.connect([this](const Cloud::CloudDevice& d) {
      {
        std::lock_guard lock(mu_);
        wanted_.push_back(d.Id);
      }
      events.Add();
    }));
    connections_.emplace_back(link->WebSessionEnded.connect([this](const std::string& id, const std::string& why) {
      {
        std::lock_guard lock(mu_);
        webEnded_.emplace_back(id, why);
      }
      events.Add();
    }));
    // The first host saved after signing in asks whether this PC's data joins the account's;
    // the person says yes.
    connections_.emplace_back(link->MergeWanted.connect([this](const nlohmann::json&) {
      ++merges;
      link->ResolveMerge(true);
    }));
    connections_.emplace_back(vault->Changed.connect([this] { events.Add(); }));
    connections_.emplace_back(codes->Changed.connect([this] { events.Add(); }));
  }
  ~AccountPc() {
    connections_.clear();
    link.reset();
    codes.reset();
    std::vector<std::thread> pages;
    {
      std::lock_guard lock(mu_);
      pages.swap(pages_);
    }
    for (auto& t : pages) t.join();
  }

  Kind State() { return link->Acct().CurrentState().kind; }
  std::string StateName() { return Cloud::AccountState::KindName(State()); }
  // Until the account is in one of `kinds`.
  bool WaitFor(std::initializer_list<Kind> kinds, int64_t timeoutMs = WaitLimitMs) {
    return events.WaitUntil([&] { return std::find(kinds.begin(), kinds.end(), State()) != kinds.end(); }, timeoutMs);
  }
  // Until the pass ended Running and the hub is connected.
  bool WaitOnline(int64_t timeoutMs = WaitLimitMs) {
    return events.WaitUntil([&] { return State() == Kind::Running; }, timeoutMs) &&
           WaitUntil([&] { return link->HubRunning() && link->Acct().Activity().HubConnected(); }, timeoutMs);
  }
  bool Wanted(const std::string& id) {
    std::lock_guard lock(mu_);
    return std::find(wanted_.begin(), wanted_.end(), id) != wanted_.end();
  }
  std::optional<std::map<std::string, std::string>> Carried(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = carried_.find(name);
    return it == carried_.end() ? std::nullopt : std::optional(it->second);
  }
  std::vector<std::pair<std::string, std::string>> WebEnded() {
    std::lock_guard lock(mu_);
    return webEnded_;
  }
  std::optional<Hosts::Host> HostNamed(const std::string& name) {
    for (const auto& h : vault->Hosts())
      if (h.Name == name) return h;
    return std::nullopt;
  }
  void PutHost(const std::string& id, const std::string& name, const std::string& address) {
    Hosts::Host h;
    h.Id = id;
    h.Name = name;
    h.Address = address;
    vault->Put(h);
  }
  std::optional<Codes::OtpEntry> CodeOf(const std::string& issuer) {
    for (const auto& e : codes->All())
      if (e.Issuer == issuer) return e;
    return std::nullopt;
  }
  // The notes waiting for this PC, as its mailbox lists them: name -> fields (`writer` among them).
  std::map<std::string, Cloud::AccountNotes::NoteFields> Mailbox() {
    std::map<std::string, Cloud::AccountNotes::NoteFields> out;
    for (auto& n : notes->NotesFor(link->DeviceId())) out[n.name] = n.fields;
    return out;
  }

  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Cloud::CloudLink> link;
  std::unique_ptr<Codes::OtpStore> codes;
  std::unique_ptr<Cloud::AccountNotes> notes;
  // Raised at every state, note heard or carried, approval asked, browser session ended, vault change.
  EventCount events;
  std::atomic<int> addressed{0}, merges{0}, cleared{0};
  // The stand-in browser's runs of the sign-in page that ended (LastPage is the last one's).
  std::atomic<int> pagesDone{0};
  // What the stand-in browser got: the sign-in page's status, the sign-in route's, the
  // code it gave and the loopback listener's status.
  struct PageRun {
    int page = 0, signIn = 0, listener = 0;
    std::string code;
    std::string proof;  // the program's device proof its listener handed the page ("" for none)
  };
  // What the sign-in's browser was asked to open: the listener's port, the state and the
  // challenge of the address.
  struct PageAddress {
    int port = 0;
    std::string state, challenge;
  };
  // Called with the address before the stand-in does what the page does (a test's second
  // process posts to the listener first); set before the sign-in starts.
  std::function<void(const PageAddress&)> beforePage;
  PageRun LastPage() {
    std::lock_guard lock(mu_);
    return page_;
  }
  // The origin of the service's pages, whose posts alone the listener takes.
  std::string ServiceOrigin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // What the service's sign-in page does in the person's browser.
  PageRun Page(const std::string& opened) {
    PageRun run;
    // The browser is given the listener's address, which sends it on to the service's page.
    const std::string url = ListenerTarget(opened);
    const size_t path = url.find('/', 8);
    PageAddress address{std::atoi(QueryValue(url, "port").c_str()), QueryValue(url, "state"), QueryValue(url, "challenge")};
    if (path == std::string::npos || address.port == 0 || address.state.empty()) return run;
    if (beforePage) beforePage(address);
    run.page = Call(port_, caFile_, "GET", url.substr(path)).status;
    // The program's proof of an earlier sign-in, which its listener hands the service's page.
    const std::string asked =
        "POST /proof/" + address.state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(address.port) +
        "\r\nOrigin: " + ServiceOrigin() + "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: 2\r\n\r\n{}";
    const auto [proofStatus, proofBody] = AnswerStatus(ListenerAnswer(ConnectListener(address.port), asked));
    const nlohmann::json handed = nlohmann::json::parse(proofBody, nullptr, false);
    if (proofStatus == 200 && handed.is_object() && handed.contains("proof") && handed["proof"].is_string())
      run.proof = handed["proof"].get<std::string>();
    nlohmann::json body = {{"email", email_},
                           {"password", password_},
                           {"challenge", address.challenge},
                           {"state", address.state},
                           {"port", std::to_string(address.port)}};
    if (!run.proof.empty()) body["proofs"] = nlohmann::json::array({run.proof});
    auto r = Call(port_, caFile_, "POST", "/v1/identity/signin", body.dump());
    run.signIn = r.status;
    const nlohmann::json j = r.Json();
    // Unknown devices held back: the page tells the program, which says so in its words.
    if (r.status == 429 && j.is_object() && j.value("unknownClients", false)) {
      run.listener =
          PostToListener(address.port, address.state, R"({"heldBack":"unknown-clients"})", ServiceOrigin()).first;
      return run;
    }
    if (r.status != 200 || !j.is_object()) return run;
    run.code = j.value("code", "");
    run.listener = PostToListener(address.port, address.state, nlohmann::json{{"code", run.code}}.dump(), ServiceOrigin()).first;
    return run;
  }

  uint16_t port_;
  std::string caFile_, email_, password_;
  std::mutex mu_;
  std::vector<std::thread> pages_;
  PageRun page_;
  std::vector<std::string> wanted_;
  std::map<std::string, std::map<std::string, std::string>> carried_;
  std::vector<std::pair<std::string, std::string>> webEnded_;
  std::vector<boost::signals2::scoped_connection> connections_;
};

// The second PC's side of the commands (run by the second run of the test program).
inline int ServeSecondPc(const std::string& settings) {
  std::vector<std::string> parts;
  std::stringstream in(settings);
  for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
  if (parts.size() != 4) return 1;
  AccountPc pc(static_cast<uint16_t>(std::stoi(parts[0])), parts[1], parts[2], parts[3]);
  auto answer = [](const std::string& text) { std::cout << "OK " << text << std::endl; };
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string cmd, a, b, c;
    words >> cmd >> a >> b >> c;
    if (cmd == "signin") {
      pc.link->SignIn();
      pc.WaitFor({AccountPc::Kind::Running, AccountPc::Kind::WaitingApproval, AccountPc::Kind::Failed});
      answer(pc.StateName() + " " + pc.link->DeviceId());
    } else if (cmd == "wake") {
      pc.link->WakeSync();
      answer("");
    } else if (cmd == "running") {  // the state once the pass is Running (or has ended otherwise)
      pc.WaitFor({AccountPc::Kind::Running, AccountPc::Kind::SignedOut, AccountPc::Kind::Failed});
      answer(pc.StateName());
    } else if (cmd == "online") {
      answer(pc.WaitOnline() ? "yes" : pc.StateName());
    } else if (cmd == "put") {
      pc.PutHost(a, b, c);
      answer("");
    } else if (cmd == "remove") {
      pc.vault->Remove(a);
      answer("");
    } else if (cmd == "host") {  // the address of the host named `a` once it arrived, else "-"
      pc.events.WaitUntil([&] { return pc.HostNamed(a).has_value(); });
      auto h = pc.HostNamed(a);
      answer(h ? h->Address : "-");
    } else if (cmd == "code") {  // the secret of the one-time code of issuer `a` once it arrived, else "-"
      pc.events.WaitUntil([&] { return pc.CodeOf(a).has_value(); });
      auto e = pc.CodeOf(a);
      answer(e ? e->Secret : "-");
    } else if (cmd == "gone") {  // whether the host named `a` left
      answer(pc.events.WaitUntil([&] { return !pc.HostNamed(a).has_value(); }) ? "yes" : "no");
    } else if (cmd == "heard") {  // the count of addressed messages once it reached `a`
      pc.events.WaitUntil([&] { return pc.addressed.load() >= std::stoi(a); });
      answer(std::to_string(pc.addressed.load()));
    } else if (cmd == "carried") {  // the fields of the note named `a` that a hub message carried, else "-"
      // ("carried <name> now" answers at once: what came before a later message came already.)
      if (b != "now") pc.events.WaitUntil([&] { return pc.Carried(a).has_value(); });
      auto fields = pc.Carried(a);
      answer(fields ? nlohmann::json(*fields).dump() : "-");
    } else if (cmd == "removed") {  // the state once signed out with the local data cleared, and how often it was
      pc.events.WaitUntil([&] { return pc.State() == AccountPc::Kind::SignedOut && pc.cleared.load() > 0; });
      answer(pc.StateName() + " " + std::to_string(pc.cleared.load()));
    } else if (cmd == "log") {  // the end of the program's log, for a failure's message
      std::string text = ReadFile(Base::App::LogFolder() / Base::App::LogFileName());
      if (text.size() > 6000) text = text.substr(text.size() - 6000);
      for (char& ch : text)
        if (ch == '\n') ch = '~';
      answer(text);
    } else if (cmd == "mailbox") {
      answer(nlohmann::json(pc.Mailbox()).dump());
    } else if (cmd == "names") {
      answer(nlohmann::json(pc.link->RecentNames()).dump());
    } else {
      answer("?");
    }
  }
  return 0;
}

// The second PC, started with pipes to its standard streams; it ends when its input closes.
class SecondPc : public SecondProcess {
 public:
  SecondPc(const std::string& filter, uint16_t port, const std::string& caFile, const std::string& email)
      : SecondProcess(filter, ProgramPeerVariable,
                      std::to_string(port) + "|" + caFile + "|" + email + "|" + ProgramPassword) {}
};

// The service of the test (on the back end the test names) with one account, and the program
// of a PC signed in to it; SecondPcOnline adds the account's second PC, let in by the first.
class ProgramCloud : public CloudFixture {
 protected:
  static constexpr const char* Email = "pat@example.test";

  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    if (std::getenv(ProgramPeerVariable)) GTEST_SKIP() << "the second PC runs only its own side";
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;
    account_ = service_->AddAccount(Email, ProgramPassword);
    // The account answered the marketing question on another device before.
    service_->PutRecord(account_, "consent", {{"on", false}, {"source", "phone"}, {"at", service_->Now()}});
    first = std::make_unique<AccountPc>(server_->Port(), ca_.caFile.string(), Email, ProgramPassword);
  }
  void TearDown() override {
    second.reset();
    first.reset();
    CloudFixture::TearDown();
  }

  // The first PC signed in, its pass Running and its hub connected.
  void FirstOnline() {
    first->link->SignIn();
    ASSERT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
  }
  // The second PC signs in and waits for approval; its device id.
  std::string SecondPcWaiting() {
    second = std::make_unique<SecondPc>("ProgramCloudPeer.Serve", server_->Port(), ca_.caFile.string(), Email);
    EXPECT_TRUE(second->Started());
    std::istringstream signedIn(second->Ask("signin"));
    std::string state, id;
    signedIn >> state >> id;
    EXPECT_EQ("WaitingApproval", state);
    return state == "WaitingApproval" ? id : std::string();
  }
  // The first PC lets the waiting second PC in from the hub's announcement of it, and the
  // second comes online.
  void LetSecondIn(const std::string& id) {
    ASSERT_FALSE(id.empty()) << "the second PC did not sign in";
    ASSERT_TRUE(first->events.WaitUntil([&] { return first->Wanted(id); })) << "the first PC heard of no request from " << id;
    ASSERT_EQ(std::nullopt, first->link->Approve(id, true, false));
    // The waiting PC asks again at once when woken (its next poll of its own would be 10 s on).
    ASSERT_EQ("", second->Ask("wake"));
    ASSERT_EQ("yes", second->Ask("online"));
  }
  std::string SecondPcOnline() {
    const std::string id = SecondPcWaiting();
    LetSecondIn(id);
    return id;
  }

  std::string account_;
  std::unique_ptr<AccountPc> first;
  std::unique_ptr<SecondPc> second;
};

}  // namespace Pylonar::Tests
