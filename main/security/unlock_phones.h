// Which of the person's phones may unlock this PC's program through the account's service,
// and which have asked. Two JSON objects kept as two string settings, both keyed by phone
// device id: the allowed phones (id -> name) and the requests (id -> name of a pending request,
// or RefusedMarker + name for a refused or revoked phone). The cloud account can pre-approve
// one phone for ten minutes so that its next request is accepted without asking. No phone is
// approved while the app PIN lock is engaged.
//
// One process-wide lock covers every read-modify-write of the two settings and the
// pre-approval; log lines and events run after it is released, on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Security {

class UnlockPhones {
 public:
  static constexpr const char* AllowedKey = "unlockPhones";
  static constexpr const char* RequestsKey = "unlockRequests";
  // What an absent setting reads as.
  static constexpr const char* EmptyObject = "{}";
  static constexpr const char* RefusedMarker = "[refused] ";
  static constexpr int64_t PreApprovalMs = 600000;

  // Raised with the phone's id when a new request waits for the person's answer.
  static inline boost::signals2::signal<void(const std::string&)> Requested;
  static inline boost::signals2::signal<void()> Changed;

  // Allowed phones: id -> name.
  static std::map<std::string, std::string> List();
  // Every request, pending or refused: id -> name without the marker.
  static std::map<std::string, std::string> Requests();
  // Ids of the pending requests, in the stored order.
  static std::vector<std::string> Pending();
  // The name of a pending request; none for no request or a refused one.
  static std::optional<std::string> NameOf(std::string_view id);
  // The name of a refused or revoked request; none otherwise (read only by the tests: no window
  // shows withdrawn phones).
  static std::optional<std::string> RefusedName(std::string_view id);

  // A phone asked to unlock (reported by the cloud account).
  static void Request(const std::string& id, const std::string& name);
  // The person approves the phone's request; false while the PIN lock is engaged or when the
  // phone has no request.
  static bool Approve(const std::string& id);
  // The person withdraws an allowed phone; it is remembered as refused.
  static void Revoke(const std::string& id);
  // The person removes a phone from the allowed phones and the requests (the settings
  // window's remove button): nothing of it is kept, so when it asks again its request is
  // pending and can be approved again.
  static void Remove(const std::string& id);
  // Drops the requests of phones that are not among `ids` (the account's devices).
  static void KeepOnly(const std::vector<std::string>& ids);
  // Pre-approves the phone for PreApprovalMs; an empty id does nothing.
  static void Arm(const std::string& id);
  static void Disarm();

  // The text without the refusal marker at its start.
  static std::string StripMarker(std::string_view text);
};

}  // namespace Pylonar::Security
