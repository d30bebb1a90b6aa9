// The names and figures of the end-to-end key flows: the service's resources, the members of
// their bodies, the markers inside answers, the account record entries the flows keep and
// their waits and limits (docs/cloud.md, "End-to-end keys").
#pragma once

#include <cstddef>
#include <cstdint>

namespace Pylonar::Cloud {

struct KeyNames {
  // --- Resources (below the API base).
  static constexpr const char* StatusPath = "/e2e";
  static constexpr const char* KeyPath = "/e2e/key";
  static constexpr const char* ResetPath = "/e2e/reset";
  static constexpr const char* BoxSuffix = "/box";
  static constexpr const char* SasSuffix = "/sas";
  static constexpr const char* HolderPollSuffix = "/watch";  // the holder's long poll
  static constexpr const char* WaiterPollSuffix = "/wait";   // the waiting device's long poll

  // --- Members of the status resource and its key requests.
  static constexpr const char* OnMember = "on";
  static constexpr const char* CheckMember = "keyCheck";
  static constexpr const char* KeyMember = "key";
  static constexpr const char* WipeMember = "wipe";
  static constexpr const char* DeviceMember = "device";
  static constexpr const char* BoxReadyMember = "boxReady";
  static constexpr const char* RequestsMember = "requests";
  static constexpr const char* RequestDeviceMember = "deviceId";
  static constexpr const char* PublicKeyMember = "publicKey";
  static constexpr const char* MacMember = "mac";
  static constexpr const char* PendingMember = "pending";
  static constexpr const char* NameMember = "name";
  static constexpr const char* DevicesMember = "devices";
  // The recovery package.
  static constexpr const char* WrappedMember = "wrappedKey";
  static constexpr const char* NonceMember = "nonce";
  static constexpr const char* DataMember = "data";
  static constexpr const char* VerifierMember = "verifier";
  static constexpr const char* TagHashMember = "tagHash";
  // Key boxes.
  static constexpr const char* BoxMember = "box";
  static constexpr const char* KeyTagMember = "keyTag";
  // The comparison resource.
  static constexpr const char* CommitMember = "commit";
  static constexpr const char* RevealMember = "reveal";
  static constexpr const char* ReadyMember = "ready";  // the status flag
  static constexpr const char* ConfirmedMember = "confirmed";

  // --- Markers inside answers.
  static constexpr const char* ConflictMarker = "e2e-conflict";
  static constexpr const char* OldDevicesMarker = "old-devices";
  static constexpr const char* BoxConflictMarker = "no-comparison";
  static constexpr const char* KeyChangedMarker = "key-changed";
  static constexpr const char* RetryMarker = "retry";
  static constexpr const char* RefusalMarker = "refused";
  static constexpr const char* RestartMarker = ReadyMember;
  static constexpr const char* RenewMarker = "renew";
  static constexpr const char* DoneMarker = "done";

  // --- Account record entries (beside the account's key, check and device-key entries).
  static constexpr const char* PreviousKeyEntry = "previousKey";  // owner, value (sealed Base64)
  static constexpr const char* ReceivedNonceMember = "sasNonce";
  static constexpr const char* ReceivedCheckMember = "sasCheck";
  static constexpr const char* ConfirmedNonceMember = "sasConfirmed";
  static constexpr const char* SecretMember = "sas";
};

// The waits and limits of the key flows (ms unless said).
struct KeyFigures {
  static constexpr int64_t DistrustWaitMs = 600'000;
  static constexpr int64_t HubActiveWaitMs = 60'000;
  static constexpr int64_t HubIdleWaitMs = 300'000;
  static constexpr int64_t ActiveWaitMs = 15'000;
  static constexpr int64_t IdleWaitMs = 60'000;
  static constexpr int64_t HideAskMs = 600'000;
  static constexpr int64_t GoWaitMs = 15'000;
  static constexpr int64_t HolderRetryMs = 2'000;
  static constexpr int64_t CodeCheckMs = 5'000;
  static constexpr int RunNonceLimit = 3;
  static constexpr size_t DeviceNonceLimit = 6;
  static constexpr int64_t DeviceNonceWindowMs = 600'000;
  static constexpr int64_t WaiterSleepMs = 300'000;
  static constexpr int64_t WaiterPassMs = 5'000;
  static constexpr int64_t RecommitPauseMs = 1'000;
  static constexpr int64_t RevealRetryMs = 2'000;
  // Long polls that the service answers at once are asked again no sooner than this.
  static constexpr int64_t PollFloorMs = 1'000;
};

}  // namespace Pylonar::Cloud
