// This PC's public end point for outside access: the person's host, else the router's public
// address, else the echo service's answer; the link port is mapped on the router for TCP and
// UDP, and the mappings go when nobody serves the port any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "main/link/reach.h"
#include "main/phone/link/phone_tasks.h"

namespace Pylonar::Link {

class PublicEndpoint {
 public:
  static constexpr int64_t EchoMs = 6000;
  // The status of the public end point (argument 0 the end point, 1 the port).
  static constexpr const char* EndpointNoMapping = "공유기의 포트 연결 없이 {0}(으)로 연결을 받습니다.";
  static constexpr const char* EndpointBothMapped = "공유기가 포트 {1}을(를) TCP와 UDP로 열었습니다. 외부 주소: {0}";
  static constexpr const char* EndpointTcpMapped = "공유기가 포트 {1}을(를) TCP로만 열었습니다. 외부 주소: {0}";
  static constexpr const char* EndpointUnknown = "이 PC의 외부 주소를 알 수 없습니다.";

  // Router port mappings (port, "TCP" or "UDP") and their removal, and the public address
  // echo; none: Upnp and an HTTPS request to the echo setting's address.
  struct Neighbours {
    std::function<std::optional<std::string>(uint16_t, const std::string&)> mapPort;
    std::function<void()> unmap;
    std::function<std::optional<std::string>()> echo;
  };

  PublicEndpoint(Neighbours n, PhoneTasks& tasks) : n_(std::move(n)), tasks_(tasks) {}

  // Sets the end point ("host:port", empty when none) and its note.
  void Find(int port);
  std::string Endpoint();
  std::string Note();
  // Nobody serves the port now: the end point and, in the background, the router's mappings go.
  void Forget();

 private:
  Neighbours n_;
  PhoneTasks& tasks_;
  std::mutex mu_;
  std::string endpoint_, note_;  // under mu_
  std::atomic<bool> mapped_{false};
  Upnp upnp_;  // the router found by SSDP, when no mapping neighbours are given
};

}  // namespace Pylonar::Link
