// The helper's messages on a support channel, read as the session reads them (the limited
// JSON reader) and taken by the support side: each kind goes to its one handler and no other,
// the hello is also the session's own, the helper's word on a file of this PC (saved or
// refused) is the support side's, the web remote's file words are swallowed, and an offer the
// person cannot be asked about is refused with its own id and the reason the helper knows.
// The frames the support side sends keep their kind and their bytes outside the JSON frame.
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "platform/json_fields.h"
#include "main/webremote/support/support_files.h"
#include "main/webremote/support/support_serving.h"
#include "main/webremote/web_extras.h"

using namespace Pylonar;
using Json = nlohmann::json;
using Companion::SupportFiles;
using Web::ExtrasWire;
using Web::WebExtras;

namespace {

struct Seen {
  int hellos = 0, chatAsks = 0, controlAsks = 0, refusals = 0;
  std::vector<std::string> chat;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::PrivateDataHome();
  Fuzz::Reader in{data, size};
  auto seen = std::make_shared<Seen>();
  SupportFiles::Session session;
  session.ended = [] { return false; };
  session.relayed = [] { return true; };
  session.hasExtras = [] { return false; };
  Json lastOffer;
  session.queueSure = [seen, &lastOffer](Json m) {
    FUZZ_CHECK(m.value(SupportFiles::TypeKey, "") == SupportFiles::RefusedKind);
    const auto id = SupportFiles::ReadId(lastOffer);
    FUZZ_CHECK(id && SupportFiles::ReadId(m) == id);
    const std::string reason = m.value(SupportFiles::ReasonKey, "");
    FUZZ_CHECK(reason == SupportFiles::DeclinedReason);
    ++seen->refusals;
  };
  SupportFiles::Ui ui;
  ui.chat = [seen](const std::string& text) { seen->chat.push_back(text); };
  // No one can be asked here: every usable offer is declined at once.
  auto files = std::make_shared<SupportFiles>(session, ui, SupportFiles::Ask{}, (in.Byte() & 1) != 0);
  Companion::SupportMessageSide side;
  side.files = files;
  side.extras = [] { return std::shared_ptr<WebExtras>(); };
  side.chatRequested = [seen] { ++seen->chatAsks; };
  side.helloBack = [seen] { ++seen->hellos; };
  side.controlAsked = [seen] { ++seen->controlAsks; };

  while (!in.Empty()) {
    const auto bytes = in.Bytes(in.U16() % 8192);
    const Json m = Base::JsonFields::Read<Json>(Base::JsonFields::AsText(bytes));
    if (!m.is_object()) continue;
    const auto kind = m.find(SupportFiles::TypeKey);
    const std::string type = kind != m.end() && kind->is_string() ? kind->get<std::string>() : std::string();
    const Seen before = *seen;
    lastOffer = m;
    const bool taken = Companion::TakeSupportMessage(side, m);
    const bool own = type == SupportFiles::ChatKind || type == Companion::ChatAskKind || type == Companion::AskKind ||
                     type == SupportFiles::OfferKind || type == SupportFiles::AbortKind || type == SupportFiles::EndKind ||
                     type == SupportFiles::SavedKind || type == SupportFiles::RefusedKind ||
                     type == ExtrasWire::FileOfferKind || type == ExtrasWire::FileEndKind ||
                     type == ExtrasWire::FileCancelKind || type == ExtrasWire::FileAnswerKind;
    FUZZ_CHECK(taken == own);
    FUZZ_CHECK(seen->hellos == before.hellos + (type == Companion::HelloKind));
    FUZZ_CHECK(seen->chatAsks == before.chatAsks + (type == Companion::ChatAskKind));
    FUZZ_CHECK(seen->controlAsks == before.controlAsks + (type == Companion::AskKind));
    const bool usableOffer = type == SupportFiles::OfferKind && SupportFiles::ReadId(m).has_value();
    FUZZ_CHECK(seen->refusals == before.refusals + usableOffer);
    const auto text = m.find(SupportFiles::TextKey);
    FUZZ_CHECK(seen->chat.size() == before.chat.size() + (type == SupportFiles::ChatKind && text != m.end() && text->is_string()));
    FUZZ_CHECK(files->Pending() == 0);

    // What the support side sends: a JSON frame in the channel's words, any other frame as it is.
    std::vector<uint8_t> frame{ExtrasWire::JsonFrame};
    const std::string dumped = m.dump();
    frame.insert(frame.end(), dumped.begin(), dumped.end());
    if (!bytes.empty() && bytes[0] != ExtrasWire::JsonFrame) {
      FUZZ_CHECK(SupportFiles::FrameToChannel(bytes.data(), bytes.size()) == bytes);
    }
    const auto sent = SupportFiles::FrameToChannel(frame.data(), frame.size());
    FUZZ_CHECK(!sent.empty() && sent[0] == ExtrasWire::JsonFrame);
    const Json back = Base::JsonFields::Read<Json>(Base::JsonFields::AsText(std::vector<uint8_t>(sent.begin() + 1, sent.end())));
    FUZZ_CHECK(back == SupportFiles::ToChannel(m));
  }
  return 0;
}
