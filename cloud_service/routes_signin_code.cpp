// The one-time codes of the program's browser sign-in (signin_code.h): made for the sign-in
// page after the password, redeemed once by the program with its code verifier.
#include <openssl/sha.h>

#include "cloud_service/identity.h"
#include "cloud_service/signin_code.h"
#include "main/base/json_fields.h"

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

std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Every refusal of an exchange reads the same: which part was wrong is not told.
Reply Refused() { return ErrorReply(400, "invalid-code"); }

Reply Redeem(Service& s, Request& req) {
  const nlohmann::json body = ParseBody(req.body);
  const std::string code = JF::Text(body, "code"), verifier = JF::Text(body, "verifier"), state = JF::Text(body, "state");
  const int port = PortOf(JF::Text(body, "port"));
  if (code.empty() || code.size() > 128) return Refused();
  // The code goes with its first exchange, right or wrong: a second one finds nothing.
  const std::optional<Row> r = s.signins().TakeSignInCode(Sha256Hex(code), s.Now());
  if (!r || r->Int(5) < s.Now() || !VerifierShape(verifier) || !StateShape(state) || port == 0) return Refused();
  // All three compared, whatever the first says.
  const bool challenge = SameText(r->Text(0), S256(verifier));
  const bool sameState = SameText(r->Text(1), state);
  const bool samePort = r->Int(2) == port;
  if (!challenge || !sameState || !samePort) return Refused();
  const std::string account = r->Text(3), email = r->Text(4);
  if (!s.accounts().Exists(account)) {
    // No such account (a sign-up of a taken address): tokens that every call refuses.
    const std::string refresh = RandomToken(32);
    const nlohmann::json t = s.IssueTokens(account, email, RandomHex(16), refresh);
    return Ok({{"uid", account}, {"email", email}, {"idToken", t["idToken"]}, {"refreshToken", refresh}, {"expiresIn", t["expiresIn"]}});
  }
  auto [sid, refresh] = s.NewSession(account);
  const nlohmann::json t = s.IssueTokens(account, email, sid, refresh);
  return Ok({{"uid", account}, {"email", email}, {"idToken", t["idToken"]}, {"refreshToken", refresh}, {"expiresIn", t["expiresIn"]}});
}

}  // namespace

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
  const std::string code = RandomToken(32);
  s.signins().AddSignInCode({Sha256Hex(code), challenge, state, int64_t{port}, account, email, s.Now() + SignInCodeLifetimeMs}, s.Now());
  return Ok({{"code", code}, {"expiresIn", SignInCodeLifetimeMs / 1000}});
}

void AddSignInCodeRoutes(Service&, std::vector<Route>& routes) {
  routes.push_back({"POST", {"identity", "code"}, Auth::Open, Redeem, {}, true});
}

}  // namespace Pylonar::CloudService
