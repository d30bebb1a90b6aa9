/*
 * Schedules and withdraws a deletion at the service and holds the record of it. A request first
 * has the person sign in again in the browser, checks that the fresh token names the signed-in
 * account, and only then posts with that token. Request answers, withdrawals and outside updates
 * all reach the held record through TakeDeletion, which compares and replaces it under the mutex
 * and raises the signal afterwards.
 */
#include "main/cloud/services/account_deletion.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/mini_http.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/services/service_texts.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

AccountDeletions::AccountDeletions(Account* account, AccountSignIn* signIn) : account_(account), signIn_(signIn) {}

std::string AccountDeletions::AccountOfToken(const std::string& idToken) {
  nlohmann::json claims = IdToken::TokenClaims(idToken);
  std::string id = Base::JsonFields::Text(claims, "user_id");
  return id.empty() ? Base::JsonFields::Text(claims, "sub") : id;
}

std::optional<std::string> AccountDeletions::RequestDeletion(bool wholeAccount, std::function<bool()> cancel) {
  // Read before the browser opens, so the fresh token is compared with the account that was signed
  // in when the person asked.
  std::string accountId = account_->Record().AccountId();
  if (!account_->Record().IsSignedIn() || accountId.empty()) return ServiceTexts::NotSignedIn();

  // The person proves again that they own the account. The account the fresh ID token names
  // counts, not what the page posted beside it.
  std::string token;
  try {
    nlohmann::json result = signIn_->BrowserSignIn(cancel);
    token = Base::JsonFields::Text(result, "idToken");
    // A result without a token gets the same text as a wrong account, and nothing is sent in
    // either case.
    if (token.empty() || AccountOfToken(token) != accountId) {
      return Base::Lang::Tr("다른 계정으로 로그인했습니다. 이 계정으로 다시 로그인하세요.");
    }
  } catch (const Sys::OperationCancelled&) {
    return ServiceTexts::SignInNotCompleted();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: deletion: the sign-in failed: ") + e.what());
    return ServiceTexts::SignInNotCompleted();
  }

  try {
    Network::HttpRequest request;
    request.method = "POST";
    // For the whole account the path becomes /account/deletion/account; for the data alone it
    // stays /account/deletion.
    request.url = Endpoints::ApiBase() + DeletionPath + (wholeAccount ? WholeSuffix : "");
    request.headers.emplace_back("Authorization", AccountApi::BearerScheme + token);
    if (auto device = account_->Record().DeviceHeaderValue()) request.headers.emplace_back(AccountApi::DeviceHeader, *device);
    request.cancelled = cancel;
    Network::HttpResponse answer = account_->Api().SendIdentity(std::move(request));
    int status = static_cast<int>(answer.status);
    // A 403 has two meanings: with "reauth" in its body it asks for a newer sign-in, and without
    // it the status text below is given.
    if (status == 401 || (status == 403 && answer.body.find(ReauthMarker) != std::string::npos)) {
      return Base::Lang::Tr("다시 로그인한 다음 시도하세요.");
    }
    if (!answer.Success()) {
      Base::App::Log("cloud: deletion: the service answered HTTP " + std::to_string(status));
      return ServiceTexts::StatusText(status);
    }
    nlohmann::json parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(answer.body);
    // An answer that is no object, or has no deletion time, still counts as a scheduled deletion;
    // it only leaves no record to hold.
    bool object = parsed.is_object();
    nlohmann::json deletesAt = object ? parsed.value(DeletesKey, nlohmann::json()) : nlohmann::json();
    Base::App::Log(std::string("cloud: deletion requested: ") + (wholeAccount ? WholeKind : DataKind) + ", at " +
                   (deletesAt.is_number() ? deletesAt.dump() : std::string("?")));
    // A record that is already held stays, since this answer's record is built without a name and
    // would lose the one it has.
    if (object && !Deletion()) {
      nlohmann::json built{{KindKey, parsed.value(KindKey, nlohmann::json())},
                           {RequestedKey, Sys::UnixMs()},
                           {DeletesKey, deletesAt}};
      TakeDeletion(&built);
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: deletion: the request failed: ") + e.what());
    return std::string(e.what());
  }
}

std::optional<std::string> AccountDeletions::CancelDeletion() {
  auto [text, status] = account_->Api().HubRaw("POST", CancelPath, nullptr, false);
  // Neither a 409 nor another failure touches the held record; only a 200 clears it.
  if (status == 409) return Base::Lang::Tr("취소할 삭제 요청이 없습니다.");
  if (status != 200) return ServiceTexts::StatusText(status);
  Base::App::Log("cloud: the deletion was withdrawn");
  TakeDeletion(nullptr);
  return std::nullopt;
}

void AccountDeletions::TakeDeletion(const nlohmann::json* object) {
  // Stays empty for null, for a non-object and for a deletion time of 0 or less, and an empty
  // value clears what is held.
  std::optional<AccountDeletion> next;
  if (object && object->is_object()) {
    auto number = [&](const char* key) { return WholeOf(*object, key); };
    int64_t deletesAt = number(DeletesKey);
    if (deletesAt > 0) {
      auto kind = object->find(KindKey);
      // Only the text "account" means the whole account; a missing, mistyped or other kind reads
      // as data only. With kind "data", requestedAt 10 and deletesAt 20, the record has dataOnly
      // true and those two times.
      bool whole = kind != object->end() && kind->is_string() && kind->get<std::string>() == WholeKind;
      next = AccountDeletion{Base::JsonFields::Text(*object, NameKey), !whole, number(RequestedKey), deletesAt};
    }
  }
  {
    std::lock_guard lock(mu_);
    // The same object taken twice raises the signal once.
    if (held_ == next) return;
    held_ = next;
  }
  // Raised from the local copy outside the lock, so a handler may call Deletion(), which takes the
  // same mutex and would otherwise block for good.
  DeletionChanged(next);
}

std::optional<AccountDeletion> AccountDeletions::Deletion() const {
  std::lock_guard lock(mu_);
  return held_;
}

}  // namespace Pylonar::Cloud
