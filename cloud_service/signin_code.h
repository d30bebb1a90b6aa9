// The program's browser sign-in as native apps do it: the program sends only the S256
// challenge of a code verifier it keeps; the sign-in page, after the password, gets a one-time
// code bound to that challenge (and to the program's listener port and sign-in state) and
// hands the loopback listener that code, never a token; the program redeems the code with its
// verifier at POST /identity/code and takes the tokens of that answer alone. A code is good
// for one exchange within SignInCodeLifetimeMs, and only with the verifier of its challenge.
// Before it opens the browser the program asks for the sign-in at POST /identity/signin-request
// (challenge, state, port and the PC's name); the page at GET /signin serves only an asked-for
// sign-in, naming the PC and how long ago it asked, and a code is made only for one.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_service/service.h"

namespace Pylonar::CloudService {

inline constexpr int64_t SignInCodeLifetimeMs = 60000;
// As long as the program waits for the person.
inline constexpr int64_t SignInRequestLifetimeMs = 300000;

// The page's sign-in request as the sign-in page sends it: a body with `challenge` (and
// `state`, `port`) asks for a code in place of tokens. Empty for a request without a
// challenge (the service's other pages keep their tokens); a 400 answer for a challenge,
// state or port that is not of the program's form or for a sign-in no program asked for
// ("unregistered"); else the code for `account`.
std::optional<Reply> SignInCodeFor(Service& s, const Request& req, const std::string& account, const std::string& email);

// True when `challenge` is of the form the program sends, a SHA-256 in unpadded base64url (the
// sign-in page's address checks it, beside its state and port, before it serves the page).
bool SignInChallengeShape(const std::string& challenge);

// The page's template with each {{KEY}} that `values` names replaced by its value where it
// stands in the template, in one pass: what a value holds is never read again, so a value that
// holds a key (a PC's name of "{{PC}}") is written as it is. Braces around anything else stay.
std::string FillTemplate(std::string_view page, const std::map<std::string, std::string>& values);

// POST /identity/code, POST /identity/signin-request and GET /signin.
void AddSignInCodeRoutes(Service& s, std::vector<Route>& routes);

}  // namespace Pylonar::CloudService
