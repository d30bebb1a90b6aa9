/*
 * Makes the signed-in account's smaller service calls: popups, marketing consent and a download
 * link. Each method checks the sign-in first and sends nothing when signed out. The popup list and
 * both consent calls log an exception and turn it into an empty or false result, while PopupEvent
 * and PcDownloadLink let it reach the caller.
 */
#include "main/cloud/services/service_extras.h"

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;

using Base::JsonFields::Flag;

}  // namespace

ServiceExtras::ServiceExtras(Account* account) : account_(account) {}

std::optional<std::string> ServiceExtras::PopupsJson() {
  if (!account_->Record().IsSignedIn()) return std::nullopt;
  try {
    // The body is handed on as unparsed text, so checking its shape is left to the caller.
    return account_->Api().Hub("GET", PopupsPath);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: popups: ") + e.what());
    return std::nullopt;
  }
}

void ServiceExtras::PopupEvent(const std::string& popupId, const std::string& event) {
  if (!account_->Record().IsSignedIn()) return;
  Json body{{PopupIdKey, popupId}, {EventKey, event}};
  account_->Api().Hub("POST", PopupEventPath, &body);
}

std::optional<ServiceExtras::MarketingFlags> ServiceExtras::Marketing() {
  if (!account_->Record().IsSignedIn()) return std::nullopt;
  try {
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(account_->Api().Hub("GET", ConsentPath).value_or(AccountApi::DefaultBody));
    // None means the state is unknown, which callers must keep apart from two flags that are both
    // false.
    if (!answer.is_object()) return std::nullopt;
    return MarketingFlags{Flag(answer, OnKey), Flag(answer, AnsweredKey)};
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: marketing consent: ") + e.what());
    return std::nullopt;
  }
}

bool ServiceExtras::SetMarketing(bool consent) {
  if (!account_->Record().IsSignedIn()) return false;
  try {
    Json body{{OnKey, consent}, {SourceKey, SourceMarker}};
    Json answer = ::Pylonar::Base::JsonFields::Read<Json>(account_->Api().Hub("POST", ConsentPath, &body).value_or(AccountApi::DefaultBody));
    auto on = answer.is_object() ? answer.find(OnKey) : answer.end();
    // True means the service echoed the requested value, not that consent is on: asking for off
    // and reading back off gives true. A missing or non-boolean member counts as unconfirmed.
    bool confirmed = answer.is_object() && on != answer.end() && on->is_boolean() && on->get<bool>() == consent;
    Base::App::Log(std::string("cloud: marketing consent ") + (consent ? "on" : "off") + ": " +
                   (confirmed ? "confirmed" : "unconfirmed"));
    return confirmed;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: marketing consent: ") + e.what());
    return false;
  }
}

std::optional<std::string> ServiceExtras::PcDownloadLink(const std::string& name) {
  if (!account_->Record().IsSignedIn()) return std::nullopt;
  auto text = account_->Api().Hub("GET", DownloadPrefix + AccountApi::Escape(name));
  if (!text) return std::nullopt;
  Json answer = ::Pylonar::Base::JsonFields::Read<Json>(*text);
  if (!answer.is_object()) return std::nullopt;
  auto link = answer.find(LinkKey);
  // A missing link and one that is not a string both give none, the same result as being signed
  // out.
  if (link == answer.end() || !link->is_string()) return std::nullopt;
  return link->get<std::string>();
}

}  // namespace Pylonar::Cloud
