#include <future>
#include <utility>
#include <mutex>

#include "main/base/lang.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/account/signin_stand_in_test_support.h"
#include "main/cloud/account/signin_test_support.h"
#include "main/cloud/services/account_deletion.h"
#include "main/cloud/services/service_texts.h"
#include "main/cloud/services/services_test_support.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

// The browser stand-in: it takes the page address and, when told, posts the sign-in result
// the page would post back.
class DeletionTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (IsSkipped()) return;
    signIn = std::make_unique<AccountSignIn>(account.get(), [this](const std::string& url) {
      {
        std::lock_guard lock(mu);
        page = url;
      }
      shown.Add();
    });
    deletions = std::make_unique<AccountDeletions>(account.get(), signIn.get());
    deletions->DeletionChanged.connect([this](const std::optional<AccountDeletion>& d) { changes.push_back(d); });
  }
  void TearDown() override {
    deletions.reset();
    signIn.reset();
  }
  // Signs in "in the browser" with a token that names `tokenAccount` while the page says
  // "acct-1", and returns what the deletion request gave.
  std::optional<std::string> RequestSignedInAs(const std::string& tokenAccount, bool whole = false) {
    {
      std::lock_guard lock(mu);
      page.clear();
    }
    auto result = std::async(std::launch::async, [&] { return deletions->RequestDeletion(whole, nullptr); });
    std::string url;
    EXPECT_TRUE(shown.WaitUntil([&] {
      std::lock_guard lock(mu);
      url = page;
      return !url.empty();
    }));
    std::string token = IdTokenOf({{"user_id", tokenAccount}});
    cloud.AddAccount(token, tokenAccount);
    // The provider proves the page's refresh token with a fresh token of its account.
    cloud.OnIdentity("POST", "/v1/token", [token, tokenAccount](const Request&) {
      return Answer{200, Json{{"id_token", token}, {"refresh_token", "refresh-2"}, {"expires_in", "3600"}, {"user_id", tokenAccount}}.dump()};
    });
    const int port = Tests::ListenerPort(url);
    const std::string target = Tests::ListenerTarget(url), state = target.empty() ? target : target.substr(1);
    EXPECT_EQ(Tests::PostToListener(port, state, Json{{"uid", "acct-1"}, {"idToken", token}, {"refreshToken", "refresh-2"}}.dump(),
                                    Tests::ListenerOrigin(port))
                  .first,
              204);
    return result.get();
  }
  size_t DeletionRequests() { return cloud.Count("POST", "/account/deletion") + cloud.Count("POST", "/account/deletion/account"); }

  std::unique_ptr<AccountSignIn> signIn;
  std::unique_ptr<AccountDeletions> deletions;
  std::mutex mu;
  Tests::EventCount shown;  // raised after each page the sign-in opens
  std::string page;
  std::vector<std::optional<AccountDeletion>> changes;
};

TEST_F(DeletionTest, SigningInAgainWithAnotherAccountSendsNothing) {
  cloud.On("POST", "/account/deletion", [](const Request&) { return Answer{200, R"({"kind":"data","deletesAt":5})"}; });
  // The page posts the right account id, but the fresh token names another one.
  EXPECT_EQ(RequestSignedInAs("acct-2"), Base::Lang::Tr("다른 계정으로 로그인했습니다. 이 계정으로 다시 로그인하세요."));
  EXPECT_EQ(DeletionRequests(), 0u);
  EXPECT_FALSE(deletions->Deletion());

  // Called off before the browser answers: nothing is sent either.
  EXPECT_EQ(deletions->RequestDeletion(false, [] { return true; }), ServiceTexts::SignInNotCompleted());
  EXPECT_EQ(DeletionRequests(), 0u);
  // Signed out: not even the browser opens.
  page.clear();
  SignOut();
  EXPECT_EQ(deletions->RequestDeletion(false, nullptr), ServiceTexts::NotSignedIn());
  EXPECT_TRUE(page.empty());
}

TEST_F(DeletionTest, TheServiceAnswerDecidesTheText) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {401, "{}", Base::Lang::Tr("다시 로그인한 다음 시도하세요.")},
      {403, R"({"error":"reauth needed"})", Base::Lang::Tr("다시 로그인한 다음 시도하세요.")},
      {403, R"({"error":"not yours"})", ServiceTexts::StatusText(403)},
      {500, "", ServiceTexts::StatusText(500)},
      {200, "", std::nullopt},                 // success without an answer: nothing held
      {200, R"({"kind":"data"})", std::nullopt},  // no deletion time: nothing held
  };
  for (const auto& c : cases) {
    cloud.On("POST", "/account/deletion", [&](const Request& r) {
      // The fresh token goes as bearer, with this device's identity.
      EXPECT_EQ(r.account, "acct-1");
      EXPECT_EQ(r.headers.at("x-pylonar-device"), "dev-1:secret-1");
      return Answer{c.status, c.body};
    });
    EXPECT_EQ(RequestSignedInAs("acct-1"), c.text) << c.status << " " << c.body;
    EXPECT_FALSE(deletions->Deletion());
  }
  EXPECT_TRUE(changes.empty());

  // The whole account: the answer's time is held with the request time.
  int64_t now = Sys::UnixMs();
  cloud.On("POST", "/account/deletion/account",
           [](const Request&) { return Answer{200, R"({"kind":"account","deletesAt":1900000000000})"}; });
  EXPECT_EQ(RequestSignedInAs("acct-1", true), std::nullopt);
  ASSERT_TRUE(deletions->Deletion());
  EXPECT_EQ(*deletions->Deletion(), (AccountDeletion{"", false, now, 1'900'000'000'000}));
  ASSERT_EQ(changes.size(), 1u);

  // A held record is never replaced by a later request's answer.
  cloud.On("POST", "/account/deletion", [](const Request&) { return Answer{200, R"({"kind":"data","deletesAt":7})"}; });
  EXPECT_EQ(RequestSignedInAs("acct-1"), std::nullopt);
  EXPECT_EQ(deletions->Deletion()->deletesAt, 1'900'000'000'000);
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(DeletionTest, ACancelAnswered409KeepsTheRecord) {
  Json held{{"name", "Mina"}, {"kind", "data"}, {"requestedAt", 10}, {"deletesAt", 20}};
  deletions->TakeDeletion(&held);
  deletions->TakeDeletion(&held);  // the same again changes nothing
  ASSERT_EQ(changes.size(), 1u);
  const AccountDeletion record{"Mina", true, 10, 20};

  int status = 409;
  cloud.On("POST", "/account/deletion/cancel", [&](const Request&) { return Answer{status, "{}"}; });
  EXPECT_EQ(deletions->CancelDeletion(), Base::Lang::Tr("취소할 삭제 요청이 없습니다."));
  EXPECT_EQ(deletions->Deletion(), record);
  status = 502;
  EXPECT_EQ(deletions->CancelDeletion(), ServiceTexts::StatusText(502));
  EXPECT_EQ(deletions->Deletion(), record);
  EXPECT_EQ(changes.size(), 1u);

  status = 200;
  EXPECT_EQ(deletions->CancelDeletion(), std::nullopt);
  EXPECT_FALSE(deletions->Deletion());
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1]);
}

}  // namespace
}  // namespace Pylonar::Cloud
