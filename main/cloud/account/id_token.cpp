#include "main/cloud/account/id_token.h"

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/sealing.h"
#include "main/cloud/account/account_record.h"
#include "main/cloud/account/endpoints.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

IdToken::IdToken(const AccountRecord& record, std::function<void()> signOut)
    : record_(record), signOut_(std::move(signOut)) {}

// A session signed in at another service address than the one set now (the person changed
// the setting): its tokens go to no other service; this PC is signed out and signs in again.
bool IdToken::SessionMoved() const {
  nlohmann::json entry = record_.Entry(AccountRecord::ServiceEntry);
  std::string at = entry.is_string() ? entry.get<std::string>() : std::string();
  return !at.empty() && at != Endpoints::ApiBase();
}

std::string IdToken::Token(int64_t marginMs) {
  if (SessionMoved()) {
    Base::App::Log("cloud: the service address changed; the session of the last one ends here");
    signOut_();
    throw NoToken("cloud: signed in at another service address");
  }
  std::function<std::string(int64_t)> refresher;
  {
    std::lock_guard lock(mu_);
    if (!idToken_.empty() && idTokenExpires_ > Sys::UnixMs() + marginMs) return idToken_;
    refresher = refresher_;
  }
  if (!refresher) throw NoToken("cloud: no usable ID token");
  return refresher(marginMs);
}

std::optional<std::string> IdToken::HeldToken(int64_t marginMs) {
  std::lock_guard lock(mu_);
  if (!idToken_.empty() && idTokenExpires_ > Sys::UnixMs() + marginMs) return idToken_;
  return std::nullopt;
}

void IdToken::SetIdToken(std::string token, int64_t expiresAtUnixMs) {
  std::lock_guard lock(mu_);
  idToken_ = std::move(token);
  idTokenExpires_ = expiresAtUnixMs;
}

void IdToken::SetTokenRefresher(std::function<std::string(int64_t)> refresher) {
  std::lock_guard lock(mu_);
  refresher_ = std::move(refresher);
}

void IdToken::Forget() {
  std::lock_guard lock(mu_);
  idToken_.clear();
  idTokenExpires_ = 0;
}

nlohmann::json IdToken::TokenClaims(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return nlohmann::json::object();
  size_t second = token.find('.', first + 1);
  std::string part(token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1));
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (part.size() % 4) part += '=';
  auto bytes = Base::Sealing::Base64Decode(part);
  if (!bytes) return nlohmann::json::object();
  auto claims = Base::JsonFields::Read<nlohmann::json>(*bytes);
  return claims.is_object() ? claims : nlohmann::json::object();
}

}  // namespace Pylonar::Cloud
