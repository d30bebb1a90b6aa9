// The request guard of the account's HTTP clients. Calls are counted per key (method, host
// and the first three path segments): the 121st call of a key within 60 000 ms puts the key on
// hold, for 300 000 ms the first time and twice as long for each further hold that starts less
// than 3 600 000 ms after the previous one ended, at most 3 600 000 ms. A held call fails at
// once with CallHeldException. Requests for the service's own API host get the client header.
// Times are the tick clock; the state is one per process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "main/network/http_client.h"

namespace Pylonar::Cloud {

// A call the guard refused: an HTTP request failure with a translated text and the end of
// the hold (tick ms).
class CallHeldException : public Network::HttpError {
 public:
  CallHeldException(const std::string& text, int64_t heldUntilTick)
      : HttpError(Kind::Refused, text), heldUntilTick_(heldUntilTick) {}
  int64_t HeldUntilTick() const { return heldUntilTick_; }

 private:
  int64_t heldUntilTick_;
};

// An HTTP client whose requests pass the guard.
class GuardedClient {
 public:
  explicit GuardedClient(Network::HttpOptions options);
  // Admits the request (or throws CallHeldException), adds the client header for the API
  // host and sends it. The certificate authority follows Endpoints::CaFile: a changed setting
  // holds from the next request on, with connections of their own (a request under way ends
  // on the connection it has).
  Network::HttpResponse Send(Network::HttpRequest request);
  Network::HttpOptions Options() const;

 private:
  std::shared_ptr<Network::HttpClient> Current();
  mutable std::mutex mu_;
  std::shared_ptr<Network::HttpClient> client_;
};

class CallGuard {
 public:
  static constexpr int CallsPerWindow = 120;
  static constexpr int64_t WindowMs = 60'000;
  static constexpr int64_t FirstHoldMs = 300'000;
  static constexpr int64_t MaxHoldMs = 3'600'000;
  static constexpr int64_t RepeatWithinMs = 3'600'000;

  // A client with the time-out, trusting the CA of Endpoints::CaFile.
  static std::shared_ptr<GuardedClient> NewClient(int64_t timeoutMs);
  // (method, host, first three path segments) of a request.
  static std::string Key(std::string_view method, std::string_view url);
  // Counts the call of the key, or throws CallHeldException when the key is held.
  static void Admit(std::string_view method, std::string_view url);
  // Adds the client header when the URL is the API host's and the request lacks it.
  static void AddClientHeader(Network::HttpRequest& request);
  // Drops every count and hold: tests run one after another in a process start clean.
  static void ResetForTests();
};

}  // namespace Pylonar::Cloud
