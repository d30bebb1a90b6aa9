// What the session tests share: the SHA-256 of a PEM certificate file as the trust store keeps
// it, loopback sockets, and a relay through one linked PC.
#pragma once

#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "main/rdp/session/routes.h"
#include "platform/text.h"

namespace Pylonar::Tests {

// A TCP socket bound to a free loopback port, listening when asked; (descriptor, port).
inline std::pair<int, int> LoopbackSocket(bool listening) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && listen(fd, 4) != 0)) {
    close(fd);
    return {-1, 0};
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

inline std::string CertificateSha256(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  X509_free(cert);
  return Sys::Hex(md, n, true);
}

// The phone link's relays with one linked PC ("pc1", "Desk") online, found by any name, whose
// relays to hosts behind it all end at `port` on loopback.
inline Rdp::PhoneRelay RelayThroughOnePc(int32_t port) {
  Link::Peer pc;
  pc.Id = "pc1";
  pc.Name = "Desk";
  pc.Online = true;
  Rdp::PhoneRelay relay;
  relay.livePeers = [pc] { return std::optional(std::vector<Link::Peer>{pc}); };
  relay.findByName = [pc](const std::string&) { return std::optional(pc); };
  relay.relayPort = [port](const Link::Peer&, const std::string&, int32_t) { return std::optional<int32_t>(port); };
  return relay;
}

}  // namespace Pylonar::Tests
