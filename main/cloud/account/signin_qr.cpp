// The QR sign-in: pairing sessions at the service, the wait for the phone's decision, and the
// exchange of the custom token the service hands over.
#include "main/cloud/account/signin_qr.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/account/signin_refresh.h"
#include "main/security/unlock_phones.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {

// Anything but an object becomes `{}`, so callers can look fields up without checking the type
// first: an answer of `[1]` reads as one with no fields.
nlohmann::json ObjectOf(const std::string& text) {
  auto parsed = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(text);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

using Base::JsonFields::Whole;

QrLoginStep ErrorStep(std::string message) {
  QrLoginStep step;
  step.kind = QrLoginStep::Error;
  step.message = std::move(message);
  return step;
}

std::string GeneralFailure() { return Base::Lang::Tr("QR 로그인을 진행할 수 없습니다. 잠시 후 다시 시도해 주세요."); }

}  // namespace

// `account` is not owned and must outlive this object. `stopBrowser` may be empty, but `store`
// must be callable, because TakeCustomToken calls it unchecked.
QrPairSignIn::QrPairSignIn(Account* account, std::function<void()> stopBrowser, Store store)
    : account_(account), stopBrowser_(std::move(stopBrowser)), store_(std::move(store)) {}

nlohmann::json QrPairSignIn::PairPost(const nlohmann::json& body, std::function<bool()> cancelled) {
  Network::HttpRequest request;
  request.method = "POST";
  request.url = Endpoints::ApiBase() + PairPath;
  // The device name may hold bytes that are not valid UTF-8, on which a plain dump() throws; with
  // `replace` they become replacement characters and the request still goes out.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.headers.emplace_back("Content-Type", AccountApi::MediaType);
  request.cancelled = std::move(cancelled);
  Network::HttpResponse answer = account_->Api().SendOpen(std::move(request));
  if (!answer.Success()) {
    // Run reads this text: the prefix at its start marks a refusal by the service, and the body is
    // searched for PairLimitMarker. Changing its form changes which message the person sees.
    throw InvalidOperation(PairFailurePrefix + std::to_string(answer.status) + ": " + answer.body);
  }
  return ObjectOf(answer.body);
}

// Unlike PairPost, this returns an unsuccessful status instead of throwing, because Run tells a
// session that is gone (404, 410) from a passing failure by it.
std::pair<nlohmann::json, int> QrPairSignIn::PairWait(const std::string& code, const std::string& secret,
                                                       std::function<bool()> cancelled) {
  Network::HttpRequest request;
  request.url = Endpoints::ApiBase() + PairPath + "/" + AccountApi::Escape(code) + PairWaitSuffix;
  request.headers.emplace_back(PairSecretHeader, secret);
  // The wait's own limit, on the process clock, beside the caller's cancellation.
  int64_t until = Sys::TickMs() + PairWaitLimitMs;
  // Reaching the limit looks like a cancellation to the request. Run therefore asks the caller's
  // own check after a failure, and counts a mere time-out as a failed wait.
  request.cancelled = [cancelled = std::move(cancelled), until] {
    return (cancelled && cancelled()) || Sys::TickMs() >= until;
  };
  Network::HttpResponse answer = account_->Api().SendOpen(std::move(request));
  return {ObjectOf(answer.body), static_cast<int>(answer.status)};
}

// Blocks the calling thread until the sign-in is decided. The outer loop opens sessions and the
// inner one waits on the current session. Show and Scanned are steps on the way; Done, Denied,
// Expired and Error are each the last report. A cancellation returns without any report.
void QrPairSignIn::Run(const std::function<void(const QrLoginStep&)>& report, std::function<bool()> cancelled) {
  auto isCancelled = [&] { return cancelled && cancelled(); };
  if (!account_->IsConfigured()) {
    report(ErrorStep(Base::Lang::Tr("클라우드가 설정되지 않았습니다.")));
    return;
  }
  if (stopBrowser_) stopBrowser_();
  for (int sessions = 0;; ++sessions) {
    if (isCancelled()) return;
    // Checked before opening, so SessionLimit sessions are used up in full before Expired is
    // reported.
    if (sessions >= SessionLimit) {
      report(QrLoginStep{QrLoginStep::Expired, {}, {}, 0, {}});
      return;
    }
    nlohmann::json opened;
    try {
      opened = PairPost({{"kind", PairKind}, {"name", account_->Registration().DeviceName()}}, cancelled);
    } catch (const std::exception& e) {
      // A cancelled request may end up here as an exception too; asking first keeps it from being
      // shown as an error.
      if (isCancelled()) return;
      std::string message = e.what();
      Base::App::Log("cloud: QR sign-in: opening a pairing session failed: " + message);
      if (message.rfind(PairFailurePrefix, 0) == 0) {
        report(ErrorStep(message.find(PairLimitMarker) != std::string::npos
                             ? Base::Lang::Tr("QR 로그인 요청이 너무 많습니다. 잠시 후 다시 시도해 주세요.")
                             : Base::Lang::Tr("서비스가 QR 로그인 요청을 거절했습니다.")));
      } else {
        report(ErrorStep(GeneralFailure()));
      }
      return;
    }
    std::string code = Base::JsonFields::Text(opened, "code");
    std::string secret = Base::JsonFields::Text(opened, "secret");
    int64_t lifetime = Whole(opened, "lifetime", DefaultPairLifetimeS);
    // Each new session reports Show again, and its code replaces the one that ran out. The
    // lifetime is in seconds and the step takes wall-clock milliseconds: 300 would put the end
    // 300,000 ms from now.
    report(QrLoginStep{QrLoginStep::Show, QrPrefix + code, Base::JsonFields::Text(opened, "displayCode"),
                       Sys::UnixMs() + lifetime * 1000, {}});

    int failures = 0;
    for (;;) {
      if (isCancelled()) return;
      // Taken before the request, so that the time the service held the wait counts towards the
      // floor below.
      int64_t asked = Sys::TickMs();
      std::pair<nlohmann::json, int> answer;
      try {
        answer = PairWait(code, secret, cancelled);
      } catch (const std::exception& e) {
        if (isCancelled()) return;
        Base::App::Log(std::string("cloud: QR sign-in: the wait failed: ") + e.what());
        // Status 0 stands for no answer at all. It matches neither branch below and falls through
        // to the back-off, where it is not logged a second time.
        answer = {nlohmann::json::object(), 0};
      }
      const auto& [body, status] = answer;
      if (status == 404 || status == 410) break;  // the session is gone: open the next one
      if (status == 200) {
        // Only failures in a row count towards WaitFailureLimit.
        failures = 0;
        std::string said = Base::JsonFields::Text(body, "status");
        if (said == "denied") {
          report(QrLoginStep{QrLoginStep::Denied, {}, {}, 0, {}});
          return;
        }
        if (said == "done") {
          try {
            TakeCustomToken(Base::JsonFields::Text(body, "customToken"), Base::JsonFields::Text(body, "approval"),
                            Base::JsonFields::Text(body, "phoneId"));
          } catch (const std::exception& e) {
            Base::App::Log(std::string("cloud: QR sign-in: the token exchange failed: ") + e.what());
            report(ErrorStep(Base::Lang::Tr("QR 로그인을 마치지 못했습니다. 다시 시도해 주세요.")));
            return;
          }
          report(QrLoginStep{QrLoginStep::Done, {}, {}, 0, {}});
          return;
        }
        if (said == "scanned") {
          auto seen = body.find("seen");
          // Only a JSON `true` counts, not the string "true". Scanned can be reported again on
          // later rounds, so the receiver must accept repeats.
          if (seen != body.end() && seen->is_boolean() && seen->get<bool>()) {
            report(QrLoginStep{QrLoginStep::Scanned, {}, {}, 0, {}});
          }
        }
        // Still waiting: ask again, but not faster than the floor.
        int64_t spent = Sys::TickMs() - asked;
        if (spent < WaitFloorMs && !Pause(WaitFloorMs - spent, cancelled)) return;
        continue;
      }
      if (++failures >= WaitFailureLimit) {
        report(ErrorStep(GeneralFailure()));
        return;
      }
      if (status != 0) Base::App::Log("cloud: QR sign-in: the wait answered HTTP " + std::to_string(status));
      // `failures` is already raised here, so the first delay is 1000 << 1 = 2000 ms, then 4000
      // and 8000, until BackOffCapMs holds it. The same session is then asked again.
      int64_t delay = std::min<int64_t>(int64_t{1000} << failures, BackOffCapMs);
      if (!Pause(delay, cancelled)) return;
    }
  }
}

// The checks for a custom token and an account come before `store_`, so a failure of either stores
// nothing. Run catches what is thrown and ends with an error; the exchange is not tried again.
void QrPairSignIn::TakeCustomToken(const std::string& customToken, const std::string& approval,
                                    const std::string& phoneId) {
  if (customToken.empty()) throw InvalidOperation("cloud: the pairing answer has no custom token");
  Network::HttpRequest request;
  request.method = "POST";
  request.url = Endpoints::CustomTokenUrl(account_->Config().first);
  request.body = nlohmann::json{{"token", customToken}, {"returnSecureToken", true}}.dump();
  request.headers.emplace_back("Content-Type", AccountApi::MediaType);
  nlohmann::json answer = ObjectOf(AccountApi::Check(account_->Api().SendIdentity(std::move(request))));

  std::string idToken = Base::JsonFields::Text(answer, "idToken");
  const auto [accountId, email] = AccountSignIn::AccountOfToken(idToken);
  if (accountId.empty()) throw InvalidOperation("cloud: the exchanged token names no account");
  int64_t expiry = TokenRefresh::ExpiryOf(answer, "expiresIn");
  // The service's proof that this PC signed in, kept for its next password sign-in.
  store_(idToken, expiry, accountId, Base::JsonFields::Text(answer, "refreshToken"), email,
         Base::JsonFields::Text(answer, "deviceProof"));
  if (!approval.empty()) account_->Api().SetPendingClaim(approval);
  // The phone that approved this sign-in, next to this PC, may ask to unlock it within the next
  // ten minutes without the person being asked again.
  Security::UnlockPhones::Arm(phoneId);
  Base::App::Log("cloud: signed in by QR code");
  // Started last, when the tokens are stored and a claim, if the answer had an approval, is
  // pending.
  account_->Loop().Start();
}

// True when the whole time passed, false when cancelled first.
bool QrPairSignIn::Pause(int64_t ms, const std::function<bool()>& cancelled) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool due = false;
  };
  // Shared with the timer's callback, which may still run after this function has returned.
  auto waiter = std::make_shared<Waiter>();
  auto timer = Sys::GetClock().Schedule(ms, 0, [waiter] {
    std::lock_guard lock(waiter->mu);
    waiter->due = true;
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  while (!waiter->due) {
    if (cancelled && cancelled()) break;
    // Nothing notifies on a cancellation, so the wait wakes every 50 ms to ask; the loop also
    // absorbs spurious wake-ups.
    waiter->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  bool due = waiter->due;
  // Released before Cancel because the callback takes the same mutex: were Cancel to wait for a
  // running callback, holding the lock would block both.
  lock.unlock();
  timer->Cancel();
  return due;
}

}  // namespace Pylonar::Cloud
