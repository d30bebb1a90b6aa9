// The program's own account code against the service while a stranger guesses the owner's
// password from a new address for each try: after its first sign-in the program keeps the
// service's device proof sealed in its account record (nowhere in its files in the clear), its
// listener hands it to the service's sign-in page at the next sign-in, and with it the PC gets
// in although the stranger has spent what the service checks for devices the account does not
// know. Without a proof, or with another account's or one altered by a character, the same
// sign-in ends in the program's words that the budget is spent, which point to the QR sign-in.
#include <filesystem>
#include <mutex>
#include <optional>

#include "cloud_service/device_proof.h"
#include "cloud_service/signin_limits.h"
#include "main/base/lang.h"
#include "main/cloud/account/signin.h"
#include "tests/together/program_cloud_test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Kind = AccountPc::Kind;
using Cloud::AccountSignIn;

constexpr const char* Other = "sam@example.test";
// What the person reads, in English, when the service takes no password from new devices.
constexpr const char* HeldBackText =
    "Too many wrong passwords were tried for this account from devices it does not know, so it takes no password "
    "from a new device for now. To sign in without one, choose “Sign in with a QR code” and scan the code with a "
    "phone or PC already signed in.";

class ProgramSignInProof : public ProgramCloud {
 protected:
  void SetUp() override {
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    ProgramCloud::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ("en", Base::Lang::Current()) << "the program's language was chosen before the test";
    service_->AddAccount(Other, ProgramPassword);
    // Raised once the state is kept here: the PC's own raise of it may come before.
    states_ = first->link->Acct().StateChanged.connect([this](const Cloud::AccountState& state) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back(state);
      }
      first->events.Add();
    });
  }
  void TearDown() override {
    states_.disconnect();
    ProgramCloud::TearDown();
  }
  // The states the account took since the `from`-th.
  std::vector<Cloud::AccountState> StatesSince(size_t from) {
    std::lock_guard lock(mu_);
    return from < seen_.size()
               ? std::vector<Cloud::AccountState>(seen_.begin() + static_cast<std::ptrdiff_t>(from), seen_.end())
               : std::vector<Cloud::AccountState>();
  }
  size_t StatesSeen() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }

  // The device proof the program keeps for the service of the test, opened ("" for none).
  std::string KeptProof() {
    const json entry = first->link->Acct().Record().Entry(AccountSignIn::DeviceProofEntry);
    if (!entry.is_object() || !entry.contains(Cloud::AccountRecord::ValueMember)) return {};
    return first->vault->Open(entry[Cloud::AccountRecord::ValueMember].get<std::string>());
  }
  // The program's record holding `proof` sealed for the service of the test (none when empty).
  void Keep(const std::string& proof) {
    auto& record = first->link->Acct().Record();
    record.EditRecord([&](json& r) {
      if (proof.empty())
        r.erase(AccountSignIn::DeviceProofEntry);
      else
        r[AccountSignIn::DeviceProofEntry] = {{"service", Cloud::Endpoints::ApiBase()},
                                              {Cloud::AccountRecord::ValueMember, first->vault->Seal(proof)}};
    });
    record.SaveAccount();
  }
  // The client a proof names for the owner's e-mail address, as the service reads it.
  std::string ClientOf(const std::string& proof) {
    auto client = service_->proofs().Verify(proof, Email, service_->Now());
    return client && client->account == account_ ? client->client : std::string();
  }
  // No file of the program's data folder or its log holds `secret`, nor its MAC, in the clear.
  static void ExpectNowhereInTheClear(const std::string& secret) {
    const std::string mac = secret.substr(secret.rfind('.') + 1);
    ASSERT_GE(mac.size(), 16u) << secret;
    int files = 0;
    for (const auto& folder : {Hosts::Vault::DataFolder(), Base::App::LogFolder()}) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        ++files;
        const std::string text = ReadFile(it->path());
        EXPECT_EQ(std::string::npos, text.find(mac)) << it->path() << " holds the proof";
      }
    }
    EXPECT_GT(files, 0) << "no file of the program was read";
  }

  // Wrong passwords for the owner's e-mail address, each from a loopback address that has not
  // tried before, until the service says that it checks no password of unknown devices for
  // now: the passwords it checked meanwhile.
  int StrangerSpendsTheBudget() {
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
      const int n = strangerAddresses_++;
      const CallFrom from{"127.9." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250), {}};
      auto r = Call(server_->Port(), ca_.caFile.string(), "POST", "/v1/identity/signin",
                    json{{"email", Email}, {"password", "guess " + std::to_string(n)}}.dump(), {}, from);
      if (r.status == 400) {
        ++checked;
        continue;
      }
      EXPECT_EQ(429, r.status) << r.body;
      EXPECT_TRUE(r.Json().value("unknownClients", false)) << r.body;
      return checked;
    }
    ADD_FAILURE() << "the stranger was never held back";
    return checked;
  }

  // The checks the budget of unknown devices has taken back since `at` (one each few minutes).
  int RefillsSince(int64_t at) {
    return static_cast<int>((service_->Now() - at) / (3600000 / CloudService::SignInLimits::NewAddressPerHour));
  }
  // The program signed out, then signing in as the person does: the state the sign-in ended in
  // (Running and online, Failed or WaitingApproval), with the stand-in page's run of it.
  Cloud::AccountState SignInAgain(AccountPc::PageRun* page) {
    if (first->link->IsSignedIn()) first->link->SignOutAndTell(false);
    const int pages = first->pagesDone.load();
    const size_t from = StatesSeen();
    first->link->SignIn();
    std::optional<Cloud::AccountState> ended;
    const bool done = first->events.WaitUntil([&] {
      for (const auto& s : StatesSince(from))
        if (s.kind == Kind::Running || s.kind == Kind::Failed || s.kind == Kind::WaitingApproval) ended = s;
      return ended && first->pagesDone.load() > pages;
    });
    EXPECT_TRUE(done) << "the sign-in did not end: " << first->StateName() << ", pages run "
                      << first->pagesDone.load() - pages;
    *page = first->LastPage();
    if (!ended) return Cloud::AccountState::Of(first->State());
    if (ended->kind == Kind::Running) {
      EXPECT_TRUE(first->WaitOnline()) << first->StateName() << " " << first->link->FailureText();
    }
    return *ended;
  }

  int strangerAddresses_ = 0;
  std::mutex mu_;
  std::vector<Cloud::AccountState> seen_;
  boost::signals2::connection states_;
};

// The first sign-in gives the program its proof, which it keeps sealed through a sign-out; with
// the stranger's spending done, the next sign-in hands it to the page, which sends it, and the
// PC is in at once, as the client the proof names (its renewed proof names the same client).
TEST_P(ProgramSignInProof, TheKeptProofSignsTheProgramInPastTheStrangersSpentBudget) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  EXPECT_EQ("", first->LastPage().proof) << "a first sign-in has no proof to hand";
  const std::string proof = KeptProof();
  ASSERT_FALSE(proof.empty()) << first->link->Acct().Record().Entry(AccountSignIn::DeviceProofEntry).dump();
  const std::string client = ClientOf(proof);
  ASSERT_FALSE(client.empty()) << "the kept proof is not the service's for the owner";
  ASSERT_NO_FATAL_FAILURE(ExpectNowhereInTheClear(proof));
  const std::string id = first->link->DeviceId();

  first->link->SignOutAndTell(false);
  EXPECT_EQ(proof, KeptProof()) << "the proof outlives a sign-out";
  EXPECT_EQ(CloudService::SignInLimits::NewAddressBurst, StrangerSpendsTheBudget()) << "the stranger's checked guesses";
  const int64_t spent = service_->Now();

  AccountPc::PageRun page;
  const Cloud::AccountState again = SignInAgain(&page);
  ASSERT_EQ(Kind::Running, again.kind) << Cloud::AccountState::KindName(again.kind) << " " << again.message;
  EXPECT_EQ(proof, page.proof) << "the listener handed the page the kept proof";
  EXPECT_EQ(200, page.signIn);
  EXPECT_EQ(204, page.listener);
  EXPECT_EQ(id, first->link->DeviceId());
  const std::string renewed = KeptProof();
  EXPECT_EQ(client, ClientOf(renewed)) << "the renewed proof names the same client";
  ASSERT_NO_FATAL_FAILURE(ExpectNowhereInTheClear(renewed));
  // The stranger is held back still: the PC was let in past it, not after it.
  EXPECT_LE(StrangerSpendsTheBudget(), RefillsSince(spent));
}

// With the stranger's spending kept up, the program without a proof, with another account's
// or with its own altered by one character, is told so by the page and ends Failed in words
// that point to the QR sign-in; its own proof put back, the same sign-in gets in (the near miss).
TEST_P(ProgramSignInProof, WithoutItsOwnProofTheProgramSaysTheBudgetIsSpentAndPointsToTheQrSignIn) {
  ASSERT_NO_FATAL_FAILURE(FirstOnline());
  const std::string proof = KeptProof();
  ASSERT_FALSE(ClientOf(proof).empty());
  auto signedIn = Api("POST", "/identity/signin", json{{"email", Other}, {"password", ProgramPassword}}.dump());
  ASSERT_EQ(200, signedIn.status) << signedIn.body;
  const std::string others = signedIn.Json().value("deviceProof", "");
  ASSERT_FALSE(others.empty()) << signedIn.body;
  std::string lastChanged = proof, firstOfMacChanged = proof;
  lastChanged.back() = lastChanged.back() == 'A' ? 'B' : 'A';
  const size_t mac = proof.rfind('.') + 1;
  firstOfMacChanged[mac] = firstOfMacChanged[mac] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string proof;
  };
  const Case cases[] = {
      {"no proof", ""},
      {"another account's proof", others},
      {"its proof with the MAC's last character changed", lastChanged},
      {"its proof with the MAC's first character changed", firstOfMacChanged},
  };
  int64_t spent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StrangerSpendsTheBudget();
    spent = service_->Now();
    Keep(c.proof);
    AccountPc::PageRun page;
    const Cloud::AccountState ended = SignInAgain(&page);
    ASSERT_EQ(Kind::Failed, ended.kind) << Cloud::AccountState::KindName(ended.kind);
    EXPECT_EQ(c.proof, page.proof) << "the listener handed the page what the program keeps";
    EXPECT_EQ(429, page.signIn);
    EXPECT_EQ(204, page.listener) << "the program took the page's word";
    EXPECT_EQ(HeldBackText, ended.message);
    EXPECT_FALSE(ended.untranslated);
    EXPECT_EQ((json{{AccountSignIn::HeldBackReason, AccountSignIn::HeldBackUnknownClients}}), ended.reason);
    // What the program shows is that state's.
    EXPECT_EQ(HeldBackText, first->link->FailureText());
    EXPECT_FALSE(first->link->IsSignedIn());
  }
  EXPECT_LE(StrangerSpendsTheBudget(), RefillsSince(spent)) << "the budget is spent still";
  Keep(proof);
  AccountPc::PageRun page;
  const Cloud::AccountState in = SignInAgain(&page);
  ASSERT_EQ(Kind::Running, in.kind) << Cloud::AccountState::KindName(in.kind) << " " << in.message;
  EXPECT_EQ(proof, page.proof);
  EXPECT_EQ(200, page.signIn);
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgramSignInProof, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
