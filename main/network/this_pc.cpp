#include "main/network/this_pc.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/net_socket/net_socket.h"
#include "platform/netif/net_interfaces.h"
#include "platform/text.h"
#include "platform/clock.h"

namespace Pylonar::Network {
namespace {

bool EqualsNoCase(const std::string& a, const std::string& b) { return Sys::AsciiIEquals(a, b); }

std::string FirstLabel(const std::string& s) { return s.substr(0, s.find('.')); }

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// The common name from a subject text: the first comma-separated part that starts with the
// prefix, without it.
std::optional<std::string> CommonName(const std::string& subject) {
  std::stringstream parts(subject);
  std::string part;
  const std::string prefix = ThisPc::CommonNamePrefix;
  while (std::getline(parts, part, ',')) {
    part = Trim(part);
    if (part.size() >= prefix.size() && EqualsNoCase(part.substr(0, prefix.size()), prefix))
      return part.substr(prefix.size());
  }
  return std::nullopt;
}

int g_exIndex = -1;
std::once_flag g_exOnce;

int AcceptAndRecord(int preverify, X509_STORE_CTX* store) {
  (void)preverify;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* name = ssl ? static_cast<std::optional<std::string>*>(SSL_get_ex_data(ssl, g_exIndex)) : nullptr;
  if (name && !*name && X509_STORE_CTX_get_error_depth(store) == 0) {
    if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
      BIO* bio = BIO_new(BIO_s_mem());
      X509_NAME_print_ex(bio, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
      char* data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      auto cn = CommonName(std::string(data, static_cast<size_t>(len)));
      *name = cn ? *cn : std::string();
      BIO_free(bio);
    }
  }
  return 1;  // this probe reads the name only: every certificate is accepted
}

}  // namespace

std::string ThisPc::MachineName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string ThisPc::ComputerName() {
  const char* env = std::getenv(ComputerNameVariable);
  return env && *env ? std::string(env) : MachineName();
}

std::optional<int32_t> RdpPortFromConfig(const std::string& text) {
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      section = line;
      continue;
    }
    if (!EqualsNoCase(section, "[Globals]")) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || !EqualsNoCase(Trim(line.substr(0, eq)), "port")) continue;
    std::string value = Trim(line.substr(eq + 1));
    if (value.empty() || value.size() > 9) return std::nullopt;
    for (char c : value)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    int32_t port = std::stoi(value);
    return port > 0 ? std::optional<int32_t>(port) : std::nullopt;
  }
  return std::nullopt;
}

int32_t ThisPc::RdpPort(const std::string& configFile) {
  std::ifstream in(configFile);
  if (!in) return DefaultRdpPort;
  std::stringstream text;
  text << in.rdbuf();
  return RdpPortFromConfig(text.str()).value_or(DefaultRdpPort);
}

bool ThisPc::Matches(const Hosts::Host& host, const std::string& rdpConfig) {
  struct Candidate {
    std::string address;
    int32_t port;
  };
  std::vector<Candidate> candidates;
  if (auto a = Trim(host.Address); !a.empty()) candidates.push_back({a, host.Port});
  if (auto a = Trim(host.AltAddress); !a.empty()) candidates.push_back({a, host.ConnectPort()});
  if (candidates.empty()) return false;

  const std::string machine = MachineName();
  const std::string computer = ComputerName();
  std::set<std::string> own;
  for (const auto& iface : Sys::ListNetInterfaces())
    for (const auto& a : iface.addresses) own.insert(a.text.substr(0, a.text.find('%')));
  const bool rdp = host.Protocol == Hosts::Protocol::RDP;

  std::vector<Candidate> kept;
  for (const auto& c : candidates) {
    bool names = EqualsNoCase(c.address, LoopbackName) || EqualsNoCase(FirstLabel(c.address), FirstLabel(machine)) ||
                 EqualsNoCase(FirstLabel(c.address), computer);
    if (!names) {
      int code = 0;
      for (const auto& a : Sys::ResolveHost(c.address, false, DnsTimeoutMs, &code)) {
        auto v4 = Sys::ParseIpv4(a);
        if (a == "::1" || a == "0.0.0.0" || (v4 && (v4->Host() >> 24) == 127) || own.count(a)) {
          names = true;
          break;
        }
      }
    }
    if (names) {
      if (!rdp) return true;
      if (c.port == RdpPort(rdpConfig)) return true;
      continue;
    }
    kept.push_back(c);
  }
  if (!rdp) return false;
  for (const auto& c : kept) {
    auto name = ProbeRdpName(c.address, c.port, ProbeTimeoutMs);
    if (name && EqualsNoCase(*name, computer)) return true;
  }
  return false;
}

std::optional<std::string> ThisPc::ProbeRdpName(const std::string& address, int32_t port, int64_t timeoutMs) {
  if (port <= 0 || port > 65535) return std::nullopt;
  try {
    Sys::ConnectOptions options;
    options.timeoutMs = timeoutMs;
    Sys::Socket sock = Sys::ConnectTcpHost(address, static_cast<uint16_t>(port), options);
    if (!sock.Valid()) return std::nullopt;
    static const uint8_t request[19] = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};
    if (!sock.WriteAll(request, sizeof request, timeoutMs)) return std::nullopt;
    uint8_t tpkt[4];
    if (!sock.ReadExact(tpkt, 4, timeoutMs)) return std::nullopt;
    size_t length = size_t(tpkt[2]) << 8 | tpkt[3];
    if (length < 4 || length > 512) return std::nullopt;
    std::vector<uint8_t> rest(length - 4);
    if (!rest.empty() && !sock.ReadExact(rest.data(), rest.size(), timeoutMs)) return std::nullopt;
    if (length < 19 || rest[7] != 0x02) return std::nullopt;

    std::call_once(g_exOnce, [] { g_exIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) return std::nullopt;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, &AcceptAndRecord);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    if (!ssl) return std::nullopt;
    std::optional<std::string> name;
    SSL_set_ex_data(ssl.get(), g_exIndex, &name);
    if (!Sys::IsIpLiteral(address)) SSL_set_tlsext_host_name(ssl.get(), address.c_str());
    ::fcntl(sock.Fd(), F_SETFL, ::fcntl(sock.Fd(), F_GETFL) | O_NONBLOCK);
    SSL_set_fd(ssl.get(), sock.Fd());
    int64_t deadline = Sys::TickMs() + timeoutMs;
    Sys::ScopedNoSigpipe noSigpipe;
    for (;;) {
      int r = SSL_connect(ssl.get());
      if (r == 1) break;
      int e = SSL_get_error(ssl.get(), r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
      int64_t left = deadline - Sys::TickMs();
      if (left <= 0) break;
      pollfd p{sock.Fd(), static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    }
    ERR_clear_error();
    SSL_set_ex_data(ssl.get(), g_exIndex, nullptr);
    if (name && name->empty()) name.reset();
    return name;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace Pylonar::Network
