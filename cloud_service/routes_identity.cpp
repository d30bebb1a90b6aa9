// Sign-in: the two token routes the program calls (refresh; custom-token exchange), the
// e-mail and password sign-in behind the service's own page, sign-out, password change, the
// published signing keys, and QR pairing (a signed-in phone lets a PC in).
#include <cctype>
#include <map>
#include <variant>
#include <mutex>

#include "cloud_service/resources.h"
#include "cloud_service/service.h"
#include "cloud_service/signin_code.h"
#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

// The identity provider's error layout, which the program reads (error.message).
Reply ProviderError(int status, const std::string& message) {
  return JsonReply(status, {{"error", {{"code", status}, {"message", message}}}});
}

constexpr size_t MaxEmail = 254;

bool PlainEmail(const std::string& e) {
  const size_t at = e.find('@');
  if (e.size() < 3 || e.size() > MaxEmail || at == std::string::npos || at == 0 || at + 1 >= e.size() || e.find('@', at + 1) != std::string::npos)
    return false;
  for (unsigned char c : e)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

Reply SignedIn(Service& s, const std::string& account, const std::string& email) {
  auto [sid, refresh] = s.NewSession(account);
  nlohmann::json t = s.IssueTokens(account, email, sid, refresh);
  return Ok({{"uid", account}, {"email", email}, {"idToken", t["idToken"]}, {"refreshToken", refresh}, {"expiresIn", t["expiresIn"]}});
}

// A right sign-in's answer with the client's new device proof in it.
Reply WithProof(Reply reply, const std::string& proof) {
  if (reply.status != 200) return reply;
  nlohmann::json body = ParseLimited(reply.body);
  if (!body.is_object()) return reply;
  body["deviceProof"] = proof;
  return JsonReply(200, body);
}

Reply Refresh(Service& s, Request& req) {
  auto form = ParseQuery(req.body);
  if (form["grant_type"] != "refresh_token" || form["refresh_token"].empty()) return ProviderError(400, "INVALID_GRANT_TYPE");
  const std::optional<TokenSession> r = s.accounts().SessionOfToken(Sha256Hex(form["refresh_token"]));
  if (!r) return ProviderError(400, "INVALID_REFRESH_TOKEN");
  s.accounts().SessionUsed(r->session, s.Now());
  nlohmann::json t = s.IssueTokens(r->account, r->email, r->session, form["refresh_token"]);
  // The refresh token stays the same: a lost answer must not end the session.
  return Ok({{"id_token", t["idToken"]},
             {"refresh_token", form["refresh_token"]},
             {"expires_in", t["expiresIn"]},
             {"token_type", "Bearer"},
             {"user_id", r->account}});
}

// The program's sign-in page asks for a one-time code in place of the tokens (signin_code.h).
Reply SignedInOrCode(Service& s, Request& req, const std::string& account, const std::string& email) {
  if (std::optional<Reply> code = SignInCodeFor(s, req, account, email)) return *code;
  return SignedIn(s, account, email);
}

Reply CustomToken(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string token = JF::Text(body, "token");
  if (token.empty()) return ProviderError(400, "INVALID_CUSTOM_TOKEN");
  const std::optional<TakenToken> r = s.signins().TakeCustomToken(Sha256Hex(token), s.Now());
  if (!r || r->expiresAt < s.Now()) return ProviderError(400, "INVALID_CUSTOM_TOKEN");
  // A PC let in by a signed-in device is known from now on, as one that typed the password.
  return WithProof(SignedIn(s, r->account, r->email), s.proofs().Renew(std::nullopt, r->account, r->email, s.Now()));
}

// A hash of no one's password at the configured cost: a sign-in for an address without an
// account checks against it, so that it takes as long as one for an account. Made where
// password checks run, at its first use.
const std::string& UnknownAccountHash(const std::string& cost) {
  static std::mutex mu;
  static std::map<std::string, std::string> hashes;
  std::lock_guard lock(mu);
  std::string& h = hashes[cost];
  if (h.empty()) h = HashPassword(RandomToken(24), cost);
  return h;
}

Reply Limited(const SignInLimits::Refusal& refusal) {
  nlohmann::json extra = {{"retryAfter", refusal.waitS}};
  // The budget of the clients the account does not know is spent: the page and the program
  // say so and offer the ways in that check no password.
  if (refusal.unknownClients) extra["unknownClients"] = true;
  Reply r = ErrorReply(429, "limit", extra);
  r.retryAfterS = refusal.waitS;
  return r;
}

Reply PasswordSignIn(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  // Nothing of a longer text is kept, looked up or hashed.
  const std::string sent = JF::Text(body, "email");
  if (sent.size() > MaxEmail) return ErrorReply(400, "INVALID_LOGIN_CREDENTIALS");
  const std::string email = Lower(sent), password = JF::Text(body, "password");
  // A client that signed in to the account before is held by its own failures alone; the
  // others per address, per address and e-mail address, and by the e-mail address's budgets.
  // Every count is in memory: a refusal reads and writes nothing of the database.
  const auto proofs = body.find("proofs");
  const std::optional<DeviceProofs::Client> known =
      proofs == body.end() ? std::nullopt : s.proofs().FirstOf(*proofs, email, s.Now());
  auto taken = s.signInLimits().Take(email, req.remote, known ? known->account + "\n" + known->client : std::string(),
                                     s.config().rateLimitPerMinute, s.Now());
  if (const auto* refused = std::get_if<SignInLimits::Refusal>(&taken)) return Limited(*refused);
  // Settled by the answer; dropped unsettled (the check never ran), it spent nothing.
  std::shared_ptr<SignInLimits::Ticket> ticket = std::get<std::shared_ptr<SignInLimits::Ticket>>(taken);
  struct Checked {
    std::optional<Credentials> credentials;
    bool right = false;
  };
  auto checked = std::make_shared<Checked>();
  // The account is read once the check may run: a sign-in refused for want of one reads
  // nothing.
  return PasswordReply(
      [&s, email, password, checked] {
        checked->right = s.CheckPassword(
            [&] {
              checked->credentials = s.accounts().CredentialsOf(email);
              const std::string hash = checked->credentials ? checked->credentials->passwordHash : std::string();
              return hash.empty() ? UnknownAccountHash(s.config().passwordCost) : hash;
            },
            password);
      },
      [&s, &req, email, checked, ticket, known] {
        if (!checked->credentials || !checked->right) {
          ticket->Wrong();
          return ErrorReply(400, "INVALID_LOGIN_CREDENTIALS");
        }
        ticket->Right();
        const std::string account = checked->credentials->account;
        return WithProof(SignedInOrCode(s, req, account, email), s.proofs().Renew(known, account, email, s.Now()));
      });
}

Reply SignUp(Service& s, Request& req) {
  if (s.config().signup != "open") return ErrorReply(403, "signup-closed");
  nlohmann::json body = ParseBody(req.body);
  const std::string email = Lower(JF::Text(body, "email")), password = JF::Text(body, "password");
  if (!PlainEmail(email)) return ErrorReply(400, "INVALID_EMAIL");
  if (password.size() < 10 || password.size() > 1024) return ErrorReply(400, "WEAK_PASSWORD", {{"minLength", 10}});
  // Sign-up signs no one in, and a taken address is answered as a new one, after as much
  // work: the password is hashed whether the address is taken or not, then a new address gets
  // its account, a taken one nothing (its owner's password is not checked here), and whoever
  // signed up signs in next with the password as every sign-in does, with its waits. Neither
  // the answer nor anything it hands out tells whether the address had an account.
  auto hash = std::make_shared<std::string>();
  return PasswordReply([&s, password, hash] { *hash = s.HashPassword(password); },
                       [&s, email, hash] {
                         if (!s.accounts().IdOf(email)) {
                           try {
                             s.AddAccountHashed(email, *hash);
                           } catch (const StoreError&) {
                             // Taken meanwhile by a sign-up in parallel: as taken; anything else is a failure.
                             if (!s.accounts().IdOf(email)) throw;
                           }
                         }
                         return Ok({{"email", email}, {"signedUp", true}});
                       });
}

Reply SignOut(Service& s, Request& req) {
  s.EndSession(req.caller.account, req.caller.session);
  return Ok();
}

Reply ChangePassword(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  const std::string old = JF::Text(body, "password"), fresh = JF::Text(body, "newPassword");
  const std::optional<std::string> hash = s.accounts().PasswordHash(req.caller.account);
  if (!hash) return ErrorReply(400, "INVALID_LOGIN_CREDENTIALS");
  auto right = std::make_shared<bool>(false);
  return PasswordReply([&s, hash = *hash, old, right] { *right = s.CheckPassword(hash, old); },
                       [&s, &req, hash = *hash, fresh, right] {
                         if (!*right) return ErrorReply(400, "INVALID_LOGIN_CREDENTIALS");
                         if (fresh.size() < 10 || fresh.size() > 1024)
                           return ErrorReply(400, "WEAK_PASSWORD", {{"minLength", 10}});
                         auto made = std::make_shared<std::string>();
                         return PasswordReply(
                             [&s, fresh, made] { *made = s.HashPassword(fresh); },
                             [&s, &req, hash, made] {
                               // The old password was checked against the hash read first: a
                               // change made since keeps its own.
                               if (!s.accounts().ChangePassword(req.caller.account, hash, *made, s.Now()))
                                 return ErrorReply(400, "INVALID_LOGIN_CREDENTIALS");
                               // Every session ended: the program connects again with its new
                               // sign-in.
                               s.hub().CloseAccount(req.caller.account, 4000, "signed out");
                               return SignedIn(s, req.caller.account, req.caller.email);
                             });
                       });
}

Reply Asset(const char* name, const char* type) {
  Reply r;
  r.body = std::string(ResourceText(name));
  r.contentType = type;
  return r;
}

// ---- pairing -------------------------------------------------------------------------------

constexpr int64_t PairLifetimeMs = 120000;

Reply PairOpen(Service& s, Request& req) {
  nlohmann::json body = ParseBody(req.body);
  if (JF::Text(body, "kind") != "pc-sign-in") return ErrorReply(400, "kind");
  const std::string name = CutText(JF::Text(body, "name"), 200);
  const std::string code = RandomToken(18), secret = RandomToken(24);
  static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string display;
  for (unsigned char c : RandomHex(8)) display += alphabet[static_cast<unsigned>(c) % 32];
  display = display.substr(0, 8);
  s.signins().OpenPairing(code, Sha256Hex(secret), name + "\n" + display, s.Now() + PairLifetimeMs, s.Now());
  return Ok({{"code", code}, {"secret", secret}, {"displayCode", display}, {"lifetime", PairLifetimeMs / 1000}});
}

Reply PairWait(Service& s, Request& req) {
  const std::string code = req.params[0], key = "pair:" + code;
  const uint64_t gen = s.waits().Generation(key);
  const std::optional<PairingEntry> r = s.signins().Pairing(code);
  if (!r || !SameText(r->secretHash, Sha256Hex(req.Header("x-pylonar-pair-secret")))) return ErrorReply(404, "not found");
  if (r->expiresAt < s.Now()) return ErrorReply(410, "expired");
  const std::string status = r->status;
  if (status == "scanned") {
    s.signins().SetPairingSeen(code);
    return Ok({{"status", "scanned"}, {"seen", true}});
  }
  if (status == "denied") {
    s.signins().DropPairing(code);
    return Ok({{"status", "denied"}});
  }
  if (status == "approved") {
    const std::string token = RandomToken(32);
    s.signins().FinishPairing(code, Sha256Hex(token), r->account, s.Now() + 300000);
    return Ok({{"status", "done"}, {"customToken", token}, {"approval", r->approval}, {"phoneId", r->phone}});
  }
  if (req.lastTry) return Ok({{"status", "waiting"}});
  return WaitReply(key, gen, std::min(s.Now() + 25000, r->expiresAt));
}

// The phone's side: it saw the code, then lets the PC in or not.
Reply PairScan(Service& s, Request& req) {
  const std::string code = req.params[0];
  const std::optional<PairingEntry> r = s.signins().LivePairing(code, s.Now());
  if (!r) return ErrorReply(404, "not found");
  if (r->status == "waiting") s.signins().SetPairingScanned(code);
  s.waits().Signal("pair:" + code);
  const std::string nameDisplay = r->name;
  return Ok({{"name", nameDisplay.substr(0, nameDisplay.find('\n'))}, {"displayCode", nameDisplay.substr(nameDisplay.find('\n') + 1)}});
}

Reply PairDecide(Service& s, Request& req) {
  const std::string code = req.params[0];
  nlohmann::json body = ParseBody(req.body);
  const bool allow = JF::Flag(body, "allow");
  const std::string approval = allow ? RandomToken(24) : std::string();
  if (!s.signins().DecidePairing(code, allow ? "approved" : "denied", req.caller.account, req.caller.device, approval, s.Now()))
    return ErrorReply(404, "not found");
  // The PC's first registration shows this value: it is let in without a second approval.
  if (allow) s.PutRecord(req.caller.account, "claim:" + Sha256Hex(approval), {{"expiresAt", s.Now() + 600000}, {"phone", req.caller.device}});
  s.waits().Signal("pair:" + code);
  return Ok();
}

}  // namespace

void AddIdentityRoutes(Service& service, std::vector<Route>& routes) {
  routes.push_back({"POST", {"identity", "v1", "token"}, Auth::Open, Refresh, {}, true});
  routes.push_back({"POST", {"identity", "v1", "accounts:signInWithCustomToken"}, Auth::Open, CustomToken, {}, true});
  // Its counts are its own (SignInLimits), in memory: the route's window would be a database
  // row with PostgreSQL.
  routes.push_back({"POST", {"identity", "signin"}, Auth::Open, PasswordSignIn});
  routes.push_back({"POST", {"identity", "signup"}, Auth::Open, SignUp, {}, true});
  routes.push_back({"POST", {"identity", "signout"}, Auth::Account, SignOut});
  routes.push_back({"POST", {"identity", "password"}, Auth::Account, ChangePassword, {}, true});
  routes.push_back({"GET", {"identity", "jwks"}, Auth::Open, [](Service& s, Request&) { return Ok(s.keys().Jwks()); }});
  routes.push_back({"GET", {"signin.js"}, Auth::Open, [](Service&, Request&) { return Asset("signin.js", "text/javascript; charset=utf-8"); }});
  routes.push_back({"GET", {"signin.css"}, Auth::Open, [](Service&, Request&) { return Asset("signin.css", "text/css; charset=utf-8"); }});
  AddSignInCodeRoutes(service, routes);
  routes.push_back({"POST", {"pair"}, Auth::Open, PairOpen, {}, true});
  routes.push_back({"GET", {"pair", "{}", "wait"}, Auth::Open, PairWait});
  routes.push_back({"POST", {"pair", "{}", "scan"}, Auth::Approved, PairScan});
  routes.push_back({"POST", {"pair", "{}", "decide"}, Auth::Approved, PairDecide});
  // Sign-in bodies are small (an address and a password or two), whoever sends them.
  for (Route& r : routes)
    if (!r.pattern.empty() && r.pattern[0] == "identity" && r.maxBody == 0) r.maxBody = MaxSmallBody;
}

}  // namespace Pylonar::CloudService
