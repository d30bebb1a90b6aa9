// Notes: short-lived named records of an account that devices leave for each other. The
// service sets `writer` from the device that stored the note, never from the body, and the
// note's owner (its addressee) from the device the note names; only the owner reads its
// mailbox. A read with `known` waits until the note differs from that text. A note for a
// device is handed to its hub connections once it is stored (to those on other instances
// through the fan-out, whose one message also wakes the reads waiting on it there): its `msg`
// carries the mailbox entry when that is small.
#include "cloud_service/service.h"
#include "platform/json_fields.h"

namespace Pylonar::CloudService {

namespace JF = Base::JsonFields;

namespace {

constexpr size_t MaxNote = 256 * 1024;

// A note's text rides along in the hub message to its addressee when the message stays this
// small, so that it reaches a device on another instance in one notification; a larger one
// is read from the mailbox.
constexpr size_t MaxCarried = 6000;

// The ids a note's text may name as its addressee, in the order they are tried (the first
// that is a device of the account wins); unset places are null.
Params Candidates(const nlohmann::json& body) {
  nlohmann::json inner = body;
  if (auto j = body.find("json"); j != body.end() && j->is_string()) inner = ParseLimited(j->get<std::string>());
  Params out(4, nullptr);
  if (!inner.is_object()) return out;
  size_t i = 0;
  for (const char* key : {"targetId", "target", "to", "device"})
    if (std::string id = JF::Text(inner, key); !id.empty()) out[i++] = std::move(id);
  return out;
}

// The hub message that tells `owner` of the note `name` (`size`: its text's length), with the
// note as the mailbox lists it while the message stays short.
nlohmann::json NoteMessage(const std::string& writer, const std::string& owner, const std::string& name, const nlohmann::json& body, size_t size) {
  nlohmann::json message = {{"type", "msg"}, {"from", writer}, {"payload", {{"to", owner}, {"mode", "plain"}, {"note", name}}}};
  if (size < MaxCarried) {
    nlohmann::json item = body;
    item["writer"] = writer;
    item["id"] = name;
    message["payload"]["item"] = std::move(item);
    if (message.dump().size() > MaxCarried) message["payload"].erase("item");
  }
  return message;
}

std::string AnswerText(const Note& note) {
  nlohmann::json body = ParseLimited(note.body);
  if (!body.is_object()) body = nlohmann::json::object();
  body["writer"] = note.writer;
  return body.dump();
}

// The note is stored with its addressee found among the account's devices, and the addressee
// comes back. A note is short-lived (its readers drop it after two minutes), so it is
// committed without waiting for the disk.
Reply Put(Service& s, Request& req) {
  const std::string name = req.params[0];
  if (name.size() > 256) throw BadRequest("the name is too long");
  if (req.body.size() > MaxNote) return ErrorReply(413, "too-large");
  nlohmann::json body = ParseBody(req.body);
  body.erase("writer");
  const std::string text = body.dump(), &account = req.caller.account;
  const Params candidates = Candidates(body);
  const std::string& writer = req.caller.device;
  const std::string owner = s.notes().Put(account, name, text, writer, candidates, s.Now());
  TellNoteStored(s, account, name, writer, owner, body, text.size());
  return Ok();
}

Reply Get(Service& s, Request& req) {
  const std::string name = req.params[0], key = "note:" + req.caller.account + "/" + name;
  const uint64_t gen = s.waits().Generation(key);
  const std::optional<Note> r = s.notes().Get(req.caller.account, name);
  const bool waiting = req.query.count("known") != 0;
  const std::string text = r ? AnswerText(*r) : std::string();
  if (waiting && !req.lastTry && text == req.Query("known")) {
    return WaitReply(key, gen, s.Now() + WaitOf(req));
  }
  if (!r) return ErrorReply(404, "none");
  Reply out;
  out.body = text;
  return out;
}

Reply Drop(Service& s, Request& req) {
  s.notes().Drop(req.caller.account, req.params[0]);
  s.waits().Signal("note:" + req.caller.account + "/" + req.params[0]);
  return Ok();
}

Reply Mailbox(Service& s, Request& req) {
  const std::string owner = req.Query("owner");
  if (owner != req.caller.device) return ErrorReply(403, "not the owner");
  nlohmann::json out = nlohmann::json::array();
  for (const Note& note : s.notes().Mailbox(req.caller.account, owner)) {
    nlohmann::json body = ParseLimited(AnswerText(note));
    body["id"] = note.name;
    out.push_back(std::move(body));
  }
  return Ok(out);
}

}  // namespace

void TellNoteStored(Service& s, const std::string& account, const std::string& name, const std::string& writer, const std::string& owner,
                    const nlohmann::json& body, size_t size) {
  const std::string key = "note:" + account + "/" + name;
  if (owner.empty() || owner == writer) return s.waits().Signal(key);
  // The other instances hear of both in the hub's one notification.
  s.waits().SignalHere(key);
  s.hub().ToDevice(account, owner, NoteMessage(writer, owner, name, body, size), key);
}

void AddNoteRoutes(std::vector<Route>& routes) {
  routes.push_back({"PUT", {"notes", "{}"}, Auth::Approved, Put});
  routes.push_back({"GET", {"notes", "{}"}, Auth::Approved, Get});
  routes.push_back({"DELETE", {"notes", "{}"}, Auth::Approved, Drop});
  routes.push_back({"GET", {"notes"}, Auth::Approved, Mailbox});
}

}  // namespace Pylonar::CloudService
