// The client of the PC-management requests of one linked PC: one named JSON request answered
// by one JSON reply over the device link, one request at a time. Every request has a time-out:
// a PC that stops answering while the link stays up would otherwise hold the manager (and
// every request the person starts) until the link breaks; past the time-out the link is closed
// and the request fails like a broken link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"
#include "main/link/peer.h"

namespace Pylonar::Companion {

class PcManageClient {
 public:
  using Json = nlohmann::json;
  using ChannelPtr = Link::PylonarLink::ChannelPtr;
  // Opens an authenticated device link to the PC (the phone link service's part); throws when
  // the PC has no known address or cannot be reached.
  using Opener = std::function<ChannelPtr(const Link::Peer&)>;
  // Told the peer's id after every reply: the program's phone link marks its line to that PC as
  // in use, so that the line is not closed as idle under an open manager.
  using UsedHook = std::function<void(const std::string&)>;

  static constexpr int64_t RequestTimeoutMs = 20000;
  static constexpr int64_t MaxBytes = 0x2000000;
  // The request kind the link's request server hands to the PC panels.
  static constexpr const char* RequestKind = "panel";
  static constexpr const char* VersionKey = "v";
  // Problems of a reply that carries no message.
  static constexpr const char* NotAvailable = "not-available";
  static constexpr const char* Failed = "request_failed";

  PcManageClient(ChannelPtr link, std::string peerId, UsedHook used = {});
  ~PcManageClient();
  PcManageClient(const PcManageClient&) = delete;
  PcManageClient& operator=(const PcManageClient&) = delete;

  static std::unique_ptr<PcManageClient> Open(const Opener& opener, const Link::Peer& peer, UsedHook used = {});

  // One request; the body's members join the request. Throws on a broken link, a reply that
  // is not a JSON object, and past the time-out.
  Json Call(const std::string& request, const Json& body = Json::object());
  // The request, then the picture of the reply's size as raw frames: (bytes, none), or
  // (none, the problem) when the reply has one.
  std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::string>> CallBytes(const std::string& request,
                                                                                      const Json& body);
  // None for a success, else the reply's message, else one of two fixed texts.
  static std::optional<std::string> Problem(const Json& reply);
  // The route text of the link.
  std::string Route() const;
  const ChannelPtr& Link() const { return link_; }
  void Dispose();

  // Called with the peer's id after every reply (the phone link records it as seen).
  std::function<void(const std::string&)> Seen;

 private:
  Json Exchange(const std::string& request, const Json& body, std::vector<uint8_t>* bytes);
  ChannelPtr link_;
  std::string peerId_;
  const UsedHook used_;
  std::mutex one_;
};

}  // namespace Pylonar::Companion
