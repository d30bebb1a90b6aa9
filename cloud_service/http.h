// What a route handler sees of a request and gives back, free of the network library: the
// server fills a Request, the router finds the handler, the handler answers with a Reply.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::CloudService {

// Who is calling, from the bearer token and the device header.
struct Caller {
  std::string account;
  std::string email;
  std::string session;
  std::string device;   // empty without a device header
  bool approved = false;
  int64_t expiresAt = 0;  // when the bearer token ends (Unix s)
  // The account record the route reads, when the check read it in its statement: its name,
  // and its body (none when the account has none).
  std::string recordName;
  std::optional<std::string> record;
};

struct Request {
  std::string method;
  std::string path;                                // below the base path, percent-decoded per segment
  std::vector<std::string> params;                 // the pattern's {} segments, in order
  std::map<std::string, std::string> query;        // decoded
  std::map<std::string, std::string> headers;      // names in lower case
  std::string body;
  std::string remote;                              // the client's address as limits count it (an IPv6 client's /64)
  Caller caller;
  // True on the last run of a waiting handler (its wait ran out): answer now.
  bool lastTry = false;

  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
  std::string Query(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  }
};

struct Reply;

// A password check or hash and what the answer does with it. The check takes the password
// cost's memory and much CPU time: the server runs it on threads of its own for them, where a
// request waits for one without holding a worker, and then `then` on a worker for the answer.
struct PasswordStep {
  std::function<void()> run;
  std::function<Reply()> then;
  std::exception_ptr failed;  // what `run` threw, thrown again where `then` runs
  std::string route;          // the route's name, for the metrics
  // Runs `run`, keeping what it threw.
  void Run() noexcept;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  // Set: when to ask again, in seconds (the Retry-After header); a connection told so rests
  // before its next request is read.
  std::optional<int64_t> retryAfterS;
  // A handler that has nothing to answer yet names what it waits on and until when (Unix
  // ms): the server runs it again when the key is signalled, and once more with lastTry
  // when the time is up.
  std::string waitKey;
  uint64_t waitGeneration = 0;  // Waits::Generation(waitKey) read before the state was
  int64_t waitUntil = 0;
  // Set: no answer yet, the step gives it (PasswordReply).
  std::shared_ptr<PasswordStep> password;
};

Reply JsonReply(int status, const nlohmann::json& body);
inline Reply Ok(const nlohmann::json& body = nlohmann::json::object()) { return JsonReply(200, body); }
// {"error": code} plus the members of `extra`.
Reply ErrorReply(int status, const std::string& code, nlohmann::json extra = nlohmann::json::object());
Reply WaitReply(std::string key, uint64_t generation, int64_t until);
// 503 {"error": "busy", "retryAfter": 1} with Retry-After: a request that cannot be served now
// (the database's queue or the password checks all taken).
Reply BusyReply();
// The answer after a password check or hash: `run` does it, `then` answers from what it found.
Reply PasswordReply(std::function<void()> run, std::function<Reply()> then);

// Parses a request body as a JSON object within the service's nesting limit; an empty body
// is an empty object. Throws BadRequest for anything else.
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The longest a held request waits, and the wait a request asks for in its `wait` query (ms,
// clamped to 0 to MaxWaitMs; the longest when it asks none). Throws BadRequest when it is no
// number.
inline constexpr int64_t MaxWaitMs = 25000;

// The bodies of the routes open to callers without an account are refused unread past what
// they hold: a small one (an address, a name, a code; two passwords of 1024 bytes as JSON may
// escape them), and one beside a session description of 64 KiB, each byte of it escaped as
// \uXXXX at worst.
inline constexpr uint64_t MaxSmallBody = 16 * 1024, MaxDescriptionBody = 6 * 64 * 1024 + MaxSmallBody;
int64_t WaitOf(const Request& req);
// The version a long poll's caller last read, its `cursor` query: 0 when it sends none. Throws
// BadRequest for anything but up to 18 digits.
int64_t CursorOf(const Request& req);
nlohmann::json ParseBody(const std::string& text);
// Any JSON value within the nesting limit, or a discarded value when it is not JSON.
nlohmann::json ParseLimited(const std::string& text);
constexpr int MaxJsonDepth = 32;

// `text` cut to at most `maxBytes` bytes, between characters: a UTF-8 sequence the cut would
// split goes whole (the answers and the stored JSON must stay valid UTF-8).
std::string CutText(std::string text, size_t maxBytes);

std::string PercentDecode(const std::string& s, bool plusIsSpace);
std::map<std::string, std::string> ParseQuery(const std::string& q);

}  // namespace Pylonar::CloudService
