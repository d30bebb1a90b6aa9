// The pages a person's browser opens at the service (beside the sign-in page): My PCs with
// the desk session (`app`), the terminal through a PC's SSH gateway (`terminal`, with xterm.js
// bundled from the tree's packages) and the friend's page (`join`, with the program's voice part), each
// with its scripts and style sheet from the service itself, under a policy that allows nothing
// from elsewhere and no inline script.
//
// The account's browser holds only a bearer (no device of its own), so the few calls its pages
// make that the devices make through notes are here: the account's PCs with their online state,
// and the offer of a browser session, which the service leaves as a note for the PC (the PC's
// mailbox takes it as it takes any browser offer) and whose answer the browser waits for.
#include "cloud_service/resources.h"
#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr size_t MaxSdp = 64 * 1024;

// No origin but the service's own; WebRTC needs no CSP source, the picture is drawn on a
// canvas and the voice plays from its stream, so the pages load no image, media or worker.
constexpr const char* PagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

Reply File(const std::string& name, const char* type, bool page) {
  Reply r;
  r.body = std::string(ResourceText(name));
  if (r.body.empty()) return ErrorReply(404, "not found");
  r.contentType = type;
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (page) {
    r.headers.emplace_back("Content-Security-Policy", PagePolicy);
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Permissions-Policy", "camera=(), geolocation=(), microphone=(self), gamepad=(self), fullscreen=(self)");
  }
  return r;
}

// The pages' word tables in front of the script that looks words up (texts.js), so that a page
// has its words with its first script and asks for nothing more.
Reply Texts() {
  static const std::string body = [] {
    std::string out = "self.PylonarTextTables = {";
    const char* sep = "";
    for (const char* code : {"ko", "en", "ja", "zh"}) {
      out += sep + std::string("\"") + code + "\": " + std::string(ResourceText(std::string("texts.") + code + ".json"));
      sep = ",\n";
    }
    return out + "};\n" + std::string(ResourceText("texts.js"));
  }();
  Reply r;
  r.body = body;
  r.contentType = "text/javascript; charset=utf-8";
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return r;
}

// The account's approved PCs: name, online (a hub connection now), last seen, and whether it
// takes browser sessions as far as its last answer to one told.
Reply Pcs(Service& s, Request& req) {
  nlohmann::json out = nlohmann::json::array();
  for (const StoredDevice& d : s.devices().ListApproved(req.caller.account)) {
    nlohmann::json info = ParseLimited(d.info);
    if (!info.is_object()) info = nlohmann::json::object();
    const std::string model = JF::Text(info, "model");
    if (!model.empty() && model != "linux-pc") continue;
    nlohmann::json e = {{"id", d.id}, {"name", JF::Text(info, "name")}, {"online", s.hub().Online(req.caller.account, d.id)},
                        {"lastSeen", d.lastSeen}};
    for (const char* mode : {"browser", "terminal"}) {
      nlohmann::json web = s.DeviceRecord(req.caller.account, d.id, mode);
      if (web.is_object()) e[mode] = JF::Text(web, "answer");
    }
    out.push_back(std::move(e));
  }
  return Ok({{"pcs", out}});
}

// The session of the path (origin, id), when the origin is the one it was given.
std::optional<WebSession> Session(Service& s, Request& req) {
  std::optional<WebSession> r = s.web().Session(req.caller.account, req.params[1]);
  if (!r || req.params[0].empty() || !SameText(r->originHash, Sha256Hex(req.params[0]))) return std::nullopt;
  return r;
}

std::string NoteName(const WebSession& session) { return "web-" + session.id; }

// The PC's last answer is kept per kind of session: its desk and its terminal gateway are
// switched on apart.
const char* AnswerRecord(const WebSession& session) { return session.mode == "ssh" ? "terminal" : "browser"; }

// The browser's offer for its session: a note for the PC, which the PC's mailbox hears of on
// the hub at once. A new offer of the same session replaces the one before.
Reply Offer(Service& s, Request& req) {
  auto row = Session(s, req);
  if (!row) return ErrorReply(404, "no-session");
  if (row->ended || row->expiresAt <= s.Now()) return ErrorReply(410, "ended", {{"reason", row->reason}});
  nlohmann::json body = ParseBody(req.body);
  const std::string sdp = BoundedText(body, "sdp", MaxSdp);
  if (sdp.empty()) throw BadRequest("sdp is missing");
  const std::string device = row->device, name = NoteName(*row);
  const nlohmann::json note = {{"kind", "web-offer"},          {"to", device},
                               {"origin", req.params[0]},      {"session", row->id},
                               {"sdp", sdp},                   {"mode", row->mode},
                               {"quick", row->quick},          {"name", row->name},
                               {"relay", JF::Flag(body, "relay")}, {"time", s.Now()}};
  // Stored as the devices' notes are, and handed to the PC the same way: its hub message
  // carries the offer when it is small, and other instances hear of it in one notification.
  const nlohmann::json stored = {{"json", note.dump()}};
  const std::string text = stored.dump();
  s.notes().PutFor(req.caller.account, name, text, std::string(), device, s.Now());
  TellNoteStored(s, req.caller.account, name, std::string(), device, stored, text.size());
  return Ok({{"online", s.hub().Online(req.caller.account, device)}});
}

// The PC's answer to the offer: `{answer}` (an SDP) or `{answer: "", reason}`; `{waiting:
// true}` when the PC has not answered within the wait (at most 25 s).
Reply Answer(Service& s, Request& req) {
  auto row = Session(s, req);
  if (!row) return ErrorReply(404, "no-session");
  const std::string name = NoteName(*row), key = "note:" + req.caller.account + "/" + name;
  const uint64_t gen = s.waits().Generation(key);
  const std::optional<Note> r = s.notes().Get(req.caller.account, name);
  nlohmann::json note;
  if (r) {
    nlohmann::json outer = ParseLimited(r->body);
    if (outer.is_object() && outer.contains("json") && outer["json"].is_string()) note = ParseLimited(outer["json"].get<std::string>());
  }
  if (note.is_object() && note.contains("answer")) {
    const std::string answer = JF::Text(note, "answer"), reason = JF::Text(note, "reason");
    s.PutDeviceRecord(req.caller.account, row->device, AnswerRecord(*row), {{"answer", answer.empty() ? reason : "yes"}, {"at", s.Now()}});
    return Ok({{"answer", answer}, {"reason", reason}});
  }
  if (row->ended) return Ok({{"answer", ""}, {"reason", row->reason.empty() ? "ended" : row->reason}});
  if (req.lastTry) return Ok({{"waiting", true}});
  return WaitReply(key, gen, s.Now() + WaitOf(req));
}

// Whether the session still counts: it ends when either side ended it, when it ran out, and
// when its PC left the account.
Reply State(Service& s, Request& req) {
  auto row = Session(s, req);
  if (!row) return ErrorReply(404, "no-session");
  const bool expired = row->expiresAt <= s.Now();
  return Ok({{"live", !row->ended && !expired}, {"reason", expired && !row->ended ? "expired" : row->reason}});
}

}  // namespace

void AddPageRoutes(std::vector<Route>& routes) {
  struct Asset {
    const char* path;
    const char* file;
    const char* type;
    bool page;
  };
  static const Asset assets[] = {
      {"app", "app.html", "text/html; charset=utf-8", true},
      {"app.js", "app.js", "text/javascript; charset=utf-8", false},
      {"app.css", "app.css", "text/css; charset=utf-8", false},
      {"desk.js", "desk.js", "text/javascript; charset=utf-8", false},
      {"picture.js", "picture.js", "text/javascript; charset=utf-8", false},
      {"link.js", "link.js", "text/javascript; charset=utf-8", false},
      {"terminal", "terminal.html", "text/html; charset=utf-8", true},
      {"terminal.js", "terminal.js", "text/javascript; charset=utf-8", false},
      {"terminal.css", "terminal.css", "text/css; charset=utf-8", false},
      {"xterm.js", "xterm.js", "text/javascript; charset=utf-8", false},
      {"xterm.css", "xterm.css", "text/css; charset=utf-8", false},
      {"join", "join.html", "text/html; charset=utf-8", true},
      {"join.js", "join.js", "text/javascript; charset=utf-8", false},
      {"frame_receiver.js", "frame_receiver.js", "text/javascript; charset=utf-8", false},
      {"friend_voice.js", "friend_voice.js", "text/javascript; charset=utf-8", false},
      {"voice_links.js", "voice_links.js", "text/javascript; charset=utf-8", false},
      {"game_frames.js", "game_frames.js", "text/javascript; charset=utf-8", false},
      {"friend_invite.js", "friend_invite.js", "text/javascript; charset=utf-8", false},
      {"wire_names.js", "wire_names.js", "text/javascript; charset=utf-8", false},
      {"mark.svg", "app.pylonar.Pylonar.svg", "image/svg+xml", true},
  };
  for (const Asset& a : assets)
    routes.push_back({"GET", {a.path}, Auth::Open, [a](Service&, Request&) { return File(a.file, a.type, a.page); }});
  routes.push_back({"GET", {"texts.js"}, Auth::Open, [](Service&, Request&) { return Texts(); }});
  routes.push_back({"GET", {"web", "pcs"}, Auth::AccountApproved, Pcs});
  routes.push_back({"POST", {"web", "sessions", "{}", "{}", "offer"}, Auth::AccountApproved, Offer, {}, true});
  routes.push_back({"GET", {"web", "sessions", "{}", "{}", "answer"}, Auth::Account, Answer});
  routes.push_back({"GET", {"web", "sessions", "{}", "{}", "state"}, Auth::Account, State});
}

}  // namespace Pylonar::CloudService
