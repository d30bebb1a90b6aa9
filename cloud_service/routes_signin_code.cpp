// The one-time codes of the program's browser sign-in (signin_code.h): the program's request
// for a sign-in, the sign-in page, the code made for the page after the password and redeemed
// once by the program with its code verifier.
#include <openssl/sha.h>

#include "cloud_service/identity.h"
#include "cloud_service/resources.h"
#include "cloud_service/signin_code.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

// A code verifier: 43 to 128 unreserved characters.
bool VerifierShape(const std::string& v) {
  if (v.size() < 43 || v.size() > 128) return false;
  for (char c : v)
    if (!Unreserved(c)) return false;
  return true;
}

bool StateShape(const std::string& state) {
  if (state.size() != 32) return false;
  for (char c : state)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The port as the program's listener has it, or 0 for anything else.
int PortOf(const std::string& port) {
  if (port.empty() || port.size() > 5) return 0;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535 ? value : 0;
}

// The PC's name as the program sends it: at most MaxNameBytes, no control characters.
constexpr size_t MaxNameBytes = 200;
bool NameShape(const std::string& name) {
  if (name.empty() || name.size() > MaxNameBytes) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

std::string HtmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Every refusal of an exchange reads the same: which part was wrong is not told.
Reply Refused() { return ErrorReply(400, "invalid-code"); }

// The program asks for a sign-in before it opens the browser: its challenge, state, listener
// port and the PC's name. The sign-in page serves only a request of these, and a code is made
// only for one.
Reply Ask(Service& s, Request& req) {
  const nlohmann::json body = ParseBody(req.body);
  const std::string challenge = JF::Text(body, "challenge"), state = JF::Text(body, "state"), name = JF::Text(body, "name");
  const int port = PortOf(JF::Text(body, "port"));
  if (!SignInChallengeShape(challenge) || !StateShape(state) || port == 0 || !NameShape(name)) return ErrorReply(400, "request");
  using Asked = SignInStore::Asked;
  switch (s.signins().AddSignInRequest(challenge, state, port, name, req.remote, s.Now(),
                                       s.Now() + SignInRequestLifetimeMs, s.config().signinRequestsPerAddress,
                                       s.config().maxSigninRequests)) {
    case Asked::Taken: break;
    case Asked::ChallengeTaken: return ErrorReply(409, "taken");
    // Room comes as the requests run out: the program asks again later.
    case Asked::AddressFull:
    case Asked::TableFull: {
      Reply r = ErrorReply(429, "limit", {{"retryAfter", 60}});
      r.retryAfterS = 60;
      return r;
    }
  }
  return Ok({{"expiresIn", SignInRequestLifetimeMs / 1000}});
}

// The sign-in page for the program's loopback listener: it posts a one-time code bound to the
// program's challenge to http://127.0.0.1:<port>/done/<state> (signin_code.h). An address
// without a challenge comes from a program that still takes tokens: the page says to update
// it and signs nothing in. One that no program asked for is refused in words; else the page
// names the PC that asked and how long ago.
Reply Page(Service& s, Request& req) {
  const std::string portText = req.Query("port"), state = req.Query("state"), challenge = req.Query("challenge");
  const int port = PortOf(portText);
  const bool ok = port != 0 && StateShape(state) && (challenge.empty() || SignInChallengeShape(challenge));
  Reply r;
  r.contentType = "text/html; charset=utf-8";
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self' http://127.0.0.1:" +
                             (ok ? std::to_string(port) : std::string("1")) + "; form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-store");
  if (!ok) {
    // No sign-in request of the program: the sign-in page says so in the browser's language,
    // laid out for its screen, with no form.
    r.status = 400;
    r.body = FillTemplate(ResourceText("signin.html"), {{"PORT", "0"},
                                                        {"STATE", ""},
                                                        {"CHALLENGE", ""},
                                                        {"ASKED", "none"},
                                                        {"PC", ""},
                                                        {"AGO", "0"},
                                                        {"THEME", req.Query("theme") == "dark" ? "dark" : "light"},
                                                        {"SIGNUP", "closed"}});
    return r;
  }
  std::optional<AskedSignIn> asked = challenge.empty() ? std::nullopt : s.signins().SignInRequest(challenge, state, port, s.Now());
  const std::map<std::string, std::string> values = {
      {"PORT", std::to_string(port)},
      {"STATE", state},
      {"CHALLENGE", challenge},
      {"ASKED", asked ? "yes" : "no"},
      {"PC", asked ? HtmlAttribute(asked->name) : std::string()},
      {"AGO", asked ? std::to_string(std::max<int64_t>(0, s.Now() - asked->askedAt) / 1000) : std::string("0")},
      {"THEME", req.Query("theme") == "dark" ? "dark" : "light"},
      {"SIGNUP", s.config().signup == "open" ? "open" : "closed"},
  };
  r.body = FillTemplate(ResourceText("signin.html"), values);
  return r;
}

Reply Redeem(Service& s, Request& req) {
  const nlohmann::json body = ParseBody(req.body);
  const std::string code = JF::Text(body, "code"), verifier = JF::Text(body, "verifier"), state = JF::Text(body, "state");
  const int port = PortOf(JF::Text(body, "port"));
  if (code.empty() || code.size() > 128) return Refused();
  // The code goes with its first exchange, right or wrong: a second one finds nothing.
  const std::optional<TakenSignInCode> r = s.signins().TakeSignInCode(Sha256Hex(code), s.Now());
  if (!r || r->expiresAt < s.Now() || !VerifierShape(verifier) || !StateShape(state) || port == 0) return Refused();
  // All three compared, whatever the first says.
  const bool challenge = SameText(r->challenge, S256(verifier));
  const bool sameState = SameText(r->state, state);
  const bool samePort = r->port == port;
  if (!challenge || !sameState || !samePort) return Refused();
  const std::string account = r->account, email = r->email;
  if (!s.accounts().Exists(account)) {
    // No such account (a sign-up of a taken address): tokens that every call refuses.
    const std::string refresh = RandomToken(32);
    const nlohmann::json t = s.IssueTokens(account, email, RandomHex(16), refresh);
    return Ok({{"uid", account}, {"email", email}, {"idToken", t["idToken"]}, {"refreshToken", refresh}, {"expiresIn", t["expiresIn"]}});
  }
  auto [sid, refresh] = s.NewSession(account);
  const nlohmann::json t = s.IssueTokens(account, email, sid, refresh);
  // The program's proof that it signed in here, for its next sign-in (device_proof.h): the
  // client of the proof it sent, when that holds for the account, else a new one.
  const auto sent = body.find("proof");
  const std::optional<DeviceProofs::Client> known =
      sent == body.end() ? std::nullopt : s.proofs().FirstOf(*sent, email, s.Now());
  return Ok({{"uid", account},
             {"email", email},
             {"idToken", t["idToken"]},
             {"refreshToken", refresh},
             {"expiresIn", t["expiresIn"]},
             {"deviceProof", s.proofs().Renew(known, account, email, s.Now())}});
}

}  // namespace

std::string FillTemplate(std::string_view page, const std::map<std::string, std::string>& values) {
  std::string out;
  out.reserve(page.size());
  for (size_t at = 0; at < page.size();) {
    const size_t open = page.find("{{", at);
    if (open == std::string_view::npos) {
      out.append(page.substr(at));
      break;
    }
    out.append(page.substr(at, open - at));
    const size_t close = page.find("}}", open + 2);
    const auto value = close == std::string_view::npos
                           ? values.end()
                           : values.find(std::string(page.substr(open + 2, close - open - 2)));
    if (value == values.end()) {
      // Not a key: the braces stay as written, and the scan goes on after them.
      out.append("{{");
      at = open + 2;
      continue;
    }
    out.append(value->second);
    at = close + 2;
  }
  return out;
}

bool SignInChallengeShape(const std::string& challenge) {
  // base64url of a SHA-256, without padding.
  if (challenge.size() != 43) return false;
  for (char c : challenge)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

std::optional<Reply> SignInCodeFor(Service& s, const Request& req, const std::string& account, const std::string& email) {
  const nlohmann::json body = ParseBody(req.body);
  if (!body.contains("challenge")) return std::nullopt;
  const std::string challenge = JF::Text(body, "challenge"), state = JF::Text(body, "state");
  const int port = PortOf(JF::Text(body, "port"));
  if (!SignInChallengeShape(challenge) || !StateShape(state) || port == 0) return ErrorReply(400, "challenge");
  // Only for a sign-in a program asked for.
  if (!s.signins().SignInRequest(challenge, state, port, s.Now())) return ErrorReply(400, "unregistered");
  const std::string code = RandomToken(32);
  s.signins().AddSignInCode({Sha256Hex(code), challenge, state, int64_t{port}, account, email, s.Now() + SignInCodeLifetimeMs}, s.Now());
  return Ok({{"code", code}, {"expiresIn", SignInCodeLifetimeMs / 1000}});
}

void AddSignInCodeRoutes(Service&, std::vector<Route>& routes) {
  routes.push_back({"POST", {"identity", "code"}, Auth::Open, Redeem, {}, true});
  routes.push_back({"POST", {"identity", "signin-request"}, Auth::Open, Ask, {}, true});
  routes.push_back({"GET", {"signin"}, Auth::Open, Page});
}

}  // namespace Pylonar::CloudService
