// A failed connection to the service in words, and the account state a pass that failed to
// reach the service leaves: Failed with those words while the sync ran, never "running".
#include "main/cloud/account/service_problem.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/cloud_double.h"
#include "main/hosts/vault.h"
#include "main/network/http_client.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

using Kind = Network::HttpError::Kind;

std::exception_ptr Thrown(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// A real certificate problem and a real refused connection, then the kinds the client gives.
TEST(ServiceProblemWords, SayWhatFailedAndWhatToDo) {
  Tests::TestCa served, other;
  std::string why;
  ASSERT_TRUE(served.Make(&why) && other.Make(&why)) << why;
  Tests::TestHttpsServer server;
  ASSERT_TRUE(server.Start(served, [](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, "{}", {}}; }));
  const std::string address = server.Url("/v1");
  auto get = [&](const std::string& ca, const std::string& url) {
    Network::HttpOptions options;
    options.caFile = ca;
    options.timeoutMs = Tests::Scaled(10'000);
    Network::HttpClient client(nullptr, options);
    Network::HttpRequest request;
    request.url = url;
    return Thrown([&] { client.Send(request); });
  };
  // The service's own authority lets the call through: nothing to say.
  EXPECT_EQ(get(served.caFile.string(), address + "/healthz"), nullptr);

  const std::string caFile = other.caFile.string();
  const std::string refused = "https://127.0.0.1:" + std::to_string(Tests::FreeTcpPort()) + "/v1";
  struct Case {
    const char* what;
    std::exception_ptr error;
    std::string ca;
    std::optional<std::string> words;
  } cases[] = {
      {"another authority's file", get(caFile, address + "/healthz"), caFile,
       Base::Lang::TrFormat("{0}의 인증서를 인증서 파일 {1}로 확인할 수 없습니다. 설정 › 계정에서 서비스의 인증서에 서명한 인증 기관의 파일을 고르세요.", address, caFile)},
      {"the system's store", get(caFile, address + "/healthz"), "",
       Base::Lang::TrFormat("{0}의 인증서를 이 PC가 믿지 않습니다. 서비스가 사설 인증 기관을 쓴다면 설정 › 계정에서 그 인증 기관의 파일을 고르세요.", address)},
      {"nothing listens", get(caFile, refused + "/healthz"), "",
       Base::Lang::TrFormat("{0}에서 서비스가 응답하지 않습니다. 서비스가 실행 중인지, 설정 › 계정의 주소가 맞는지 확인하세요.", address)},
      {"no such host", std::make_exception_ptr(Network::HttpError(Kind::Resolve, "x")), "",
       Base::Lang::TrFormat("서비스 주소 {0}을(를) 찾을 수 없습니다. 설정 › 계정에서 주소를 확인하세요.", address)},
      {"too slow", std::make_exception_ptr(Network::HttpError(Kind::Timeout, "x")), "",
       Base::Lang::TrFormat("{0}의 서비스가 제때 응답하지 않았습니다. 잠시 후 다시 시도하세요.", address)},
      // Not a failure to reach the service: the state is not the place for these.
      {"cancelled", std::make_exception_ptr(Network::HttpError(Kind::Cancelled, "x")), "", std::nullopt},
      {"held by the call guard", std::make_exception_ptr(CallHeldException("held", 1)), "", std::nullopt},
      {"an answer", std::make_exception_ptr(std::runtime_error("Cloud request failed: GET /x 500")), "", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.error) << c.what;
    EXPECT_EQ(ServiceProblem::Words(c.error, address, c.ca), c.words) << c.what;
  }
}

// A pass that cannot reach the service replaces "running" by its words; a state that waits
// for the person or another device keeps its page; an answer that is no connection failure
// changes nothing.
TEST(ServiceProblemState, APassThatCannotReachTheServiceIsShownAsFailed) {
  Hosts::Vault vault;
  using S = AccountState::Kind;
  struct Case {
    const char* what;
    S before;
    std::exception_ptr thrown;
    S after;
  } cases[] = {
      {"running", S::Running, std::make_exception_ptr(Network::HttpError(Kind::Tls, "SSL certificate problem")), S::Failed},
      {"signing in", S::SigningIn, std::make_exception_ptr(Network::HttpError(Kind::Connect, "x")), S::Failed},
      {"waiting for approval", S::WaitingApproval, std::make_exception_ptr(Network::HttpError(Kind::Tls, "x")), S::WaitingApproval},
      {"an answer", S::Running, std::make_exception_ptr(std::runtime_error("Cloud request failed: GET /x 500")), S::Running},
  };
  for (const auto& c : cases) {
    Account account(&vault, nullptr);
    account.SetState(AccountState::Of(c.before));
    std::atomic<bool> ran{false};
    account.Loop().SetStep(AccountLoop::PassStep::Session, [&]() -> AccountLoop::StepResult {
      std::exception_ptr e = c.thrown;
      ran = true;
      std::rethrow_exception(e);
    });
    account.Loop().Start();
    ASSERT_TRUE(Tests::WaitUntil([&] { return account.Loop().Passes() > 0; })) << c.what;
    account.Loop().Stop();
    AccountState s = account.CurrentState();
    EXPECT_EQ(s.kind, c.after) << c.what;
    if (c.after == S::Failed) {
      EXPECT_TRUE(s.untranslated) << c.what;
      EXPECT_EQ(s.message, ServiceProblem::Words(c.thrown, Endpoints::ApiBase(), Endpoints::CaFile())) << c.what;
      EXPECT_EQ(s.reason.value("kind", ""), ServiceProblem::ReasonKind) << c.what;
    }
  }
}

// The address is a setting read at each use: typing one in turns "not set up" into "signed
// out" (so the sign-in is offered, not "unavailable"), and clearing it turns it back.
TEST(AccountConfiguration, UnavailableAndSignedOutFollowTheAddress) {
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
  Hosts::Vault vault;
  Account account(&vault, nullptr);
  using S = AccountState::Kind;
  ASSERT_EQ(account.CurrentState().kind, S::Unavailable) << "the tree's build has no configuration";
  struct Case {
    const char* address;
    S kind;
  } cases[] = {{"https://cloud.example.org/v1", S::SignedOut}, {"http://cloud.example.org/v1", S::Unavailable},
               {"https://cloud.example.org/v1", S::SignedOut}, {"", S::Unavailable}};
  for (const auto& c : cases) {
    Base::Prefs::SetString(Endpoints::ApiBaseSetting, c.address);
    EXPECT_EQ(account.CurrentState().kind, c.kind) << c.address;
  }
  // Another state is the account's own and stays whatever the address.
  account.SetState(AccountState::Of(S::Running));
  EXPECT_EQ(account.CurrentState().kind, S::Running);
}

}  // namespace
}  // namespace Pylonar::Cloud
