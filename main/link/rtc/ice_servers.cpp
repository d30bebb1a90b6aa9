/*
 * Turns configured ICE server URLs into host, port, transport and credentials, and looks their
 * hosts up as numeric addresses. Parsing touches no network, while a lookup blocks, so a list of
 * hosts is resolved on one detached thread per host under a shared deadline. A bad URL or a failed
 * or late lookup yields an empty optional, so the caller can skip that server and go on with the
 * rest.
 */
#include "main/link/rtc/ice_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/wait_deadline.h"

namespace Pylonar::Link::Rtc {
namespace {

std::string PercentDecode(const std::string& s) {
  auto hexv = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after it: "%3A" gives 3 * 16 + 10 = 58, a colon. A cut-off or
    // malformed one such as "%4" or "%zz" is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int a = hexv(s[i + 1]), b = hexv(s[i + 2]);
      if (a >= 0 && b >= 0) {
        out += static_cast<char>(a * 16 + b);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::optional<Server> ParseServer(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  Server s;
  if (scheme == "stun") {
  } else if (scheme == "turn") {
    s.Turn = true;
  } else if (scheme == "turns") {
    s.Turn = s.Tls = true;
    s.Port = 5349;
  } else {
    return std::nullopt;
  }
  std::string rest = url.substr(colon + 1);
  if (auto q = rest.find('?'); q != std::string::npos) {
    std::string query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (query.find("transport=tcp") != std::string::npos) s.Tcp = true;
  }
  // The last '@' ends the credentials, so a user name or password may hold a bare one.
  if (auto at = rest.rfind('@'); at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    auto c = cred.find(':');
    // Split before decoding, so an escaped colon stays part of the user name. Without a bare colon
    // the whole text is the user name.
    s.User = PercentDecode(cred.substr(0, c));
    if (c != std::string::npos) s.Credential = PercentDecode(cred.substr(c + 1));
  }
  if (!rest.empty() && rest[0] == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    s.Host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(1);
    else rest.clear();
  } else {
    auto c = rest.rfind(':');
    s.Host = rest.substr(0, c);
    rest = c == std::string::npos ? std::string() : rest.substr(c + 1);
  }
  // With no port in the URL, the one already in `s` stays: 5349 for turns.
  if (!rest.empty()) {
    try {
      // stoi throws on text without a leading number and on overflow; both reject the URL.
      s.Port = std::stoi(rest);
    } catch (...) {
      return std::nullopt;
    }
  }
  if (s.Host.empty() || s.Port <= 0 || s.Port > 65535) return std::nullopt;
  return s;
}

// Leaves out user name and credential, as callers put this text in the log.
std::string Masked(const Server& s) { return std::string(s.Turn ? "turn:" : "stun:") + s.Host + ":" + std::to_string(s.Port); }

std::optional<std::string> Resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
  std::optional<std::string> out;
  for (addrinfo* a = res; a && !out; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else if (a->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    if (text[0]) out = text;
  }
  freeaddrinfo(res);
  return out;
}

std::vector<std::optional<std::string>> ResolveAll(const std::vector<std::string>& hosts, Resolver lookup,
                                                   int64_t waitMs) {
  if (!lookup) lookup = Resolve;
  // Each lookup runs on a thread of its own that may outlive the wait: it holds its own
  // promise, and a late answer is dropped with it.
  std::vector<std::future<std::optional<std::string>>> answers;
  for (const auto& host : hosts) {
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    answers.push_back(answer->get_future());
    std::thread([lookup, host, answer] {
      std::optional<std::string> found;
      // An exception leaving a thread would end the process; here it becomes an empty answer.
      try {
        found = lookup(host);
      } catch (...) {
      }
      answer->set_value(found);
    }).detach();
  }
  // One deadline for all the lookups, on the clock the futures' waits are timed by.
  const auto deadline = Sys::WaitDeadline(waitMs);
  // Answers keep the order of `hosts`, which callers index by. Once a slow host has used up the
  // deadline, later waits return at once but still collect lookups that have finished.
  std::vector<std::optional<std::string>> out;
  for (auto& a : answers)
    out.push_back(a.wait_until(deadline) == std::future_status::ready ? a.get() : std::nullopt);
  return out;
}

}  // namespace Pylonar::Link::Rtc
