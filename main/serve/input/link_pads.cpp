/*
 * Serves one device's channel: it answers with what the two settings, the request and the given
 * parts allow, then turns messages into local input and virtual gamepad updates until receiving or
 * handling one throws. Serve fills one shared state object, sends the answer and starts a detached
 * receiving thread, plus a second for foreground names when titles are asked for. The receiving
 * thread ends by setting the stop flag, releasing what is held and closing the channel; the title
 * thread sees the flag on its next round. If nothing is allowed, the channel is closed right after
 * the answer.
 */
#include "main/serve/input/link_pads.h"

#include <atomic>
#include <climits>
#include <set>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/serve/input/virtual_pads.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace PL = Link::PylonarLink;

namespace {

void Log(const std::string& text) { Base::App::Log("gamepad relay: " + text); }

// Counts threads, not channels: a relay that also reports titles adds two.
std::atomic<int> running{0};

using Base::JsonFields::Flag;

int IntOf(const nlohmann::json& m, const char* key) { return ViewerPads::IntOf(m, key, 0); }

// Shared by the threads of one relay. The three permissions are written before the threads start
// and only read afterwards, and pads is touched by the receiving thread alone; stopped is atomic
// because one thread sets it and the other polls it.
struct Served {
  LinkPads::ChannelPtr channel;
  LinkPads::Neighbours parts;
  std::atomic<bool> stopped{false};
  bool padsAllowed = false, cursorAllowed = false, inputAllowed = false;
  std::shared_ptr<PadSink> pads;
};

void Receive(const std::shared_ptr<Served>& s) {
  std::set<int> keys;
  std::set<std::string> buttons;
  auto& in = s->parts.input;
  try {
    for (;;) {
      const auto m = PL::ReceiveJson(*s->channel);
      // A message that is not an object ends the whole relay through the catch below, while an
      // object of an unknown type is just passed over.
      if (!m || !m->is_object()) throw std::runtime_error("not a JSON object");
      const std::string type = m->value("type", std::string());
      if (type == LinkPads::PadType && s->padsAllowed) {
        if (!s->pads && s->parts.makePads) {
          // Served owns the pads, so a strong pointer in their callback could form a cycle that
          // keeps both alive.
          std::weak_ptr<Served> weak = s;
          s->pads = s->parts.makePads([weak](const nlohmann::json& j) {
            if (auto self = weak.lock()) PL::SendJson(*self->channel, j);
          });
        }
        if (s->pads) s->pads->Apply(*m);
      } else if (type == LinkPads::CursorType && s->cursorAllowed) {
        const auto [x, y] = s->parts.snap(IntOf(*m, "x"), IntOf(*m, "y"));
        PL::SendJson(*s->channel, {{"type", LinkPads::CursorType}, {"id", IntOf(*m, "id")}, {"x", x}, {"y", y}});
      } else if (!s->inputAllowed || !in) {
        continue;
      } else if (type == LinkPads::KeyType) {
        // The set below holds the translated code, so the release at the end names the same key
        // that was pressed.
        const int code = in->ImeKey(IntOf(*m, "vk"));
        if (code < 1) continue;
        const bool down = Flag(*m, "down");
        in->SendKey(code, down);
        if (down) keys.insert(code);
        else keys.erase(code);
      } else if (type == LinkPads::ButtonType) {
        const std::string b = m->value("button", std::string());
        const std::string name = b == "right" || b == "middle" ? b : "left";
        const bool down = Flag(*m, "down");
        in->Button(name, down);
        if (down) buttons.insert(name);
        else buttons.erase(name);
      } else if (type == LinkPads::WheelType) {
        in->Wheel(IntOf(*m, "notches"), Flag(*m, "horizontal"));
      } else if (type == LinkPads::MoveType) {
        in->MouseRaw(IntOf(*m, "dx"), IntOf(*m, "dy"));
      }
    }
  } catch (const std::exception&) {
  }
  s->stopped = true;
  if (s->pads) s->pads.reset();
  const size_t held = keys.size() + buttons.size();
  if (in) {
    for (int k : keys) in->SendKey(k, false);
    for (const auto& b : buttons) in->Button(b, false);
  }
  try {
    s->channel->Dispose();
  } catch (...) {
  }
  Log("ended for " + s->channel->PeerName() + (held > 0 ? "; released " + std::to_string(held) + " held" : ""));
}

void WatchTitle(const std::shared_ptr<Served>& s) {
  std::string last, candidate;
  int64_t seen = 0;
  try {
    while (!s->stopped) {
      const std::string name = s->parts.input ? s->parts.input->ForegroundName() : std::string();
      if (!name.empty()) {
        // A name is sent at its second sighting in a row: the first makes it the candidate with
        // seen 0, the second raises seen to 1. An empty name changes nothing, so game, empty, game
        // still counts as two sightings.
        if (name == candidate) {
          const bool below = seen < INT_MAX;
          if (below) ++seen;
          if (below && name != last) {
            PL::SendJson(*s->channel, {{"type", LinkPads::ForegroundType}, {"name", name}});
            last = name;
          }
        } else {
          candidate = name;
          seen = 0;
        }
      }
      Sys::GetClock().SleepMs(LinkPads::TitlePollMs);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

int LinkPads::Running() { return running.load(); }

bool LinkPads::Serve(const Neighbours& parts, const ChannelPtr& channel, const Json& request) {
  auto s = std::make_shared<Served>();
  s->channel = channel;
  s->parts = parts;
  const bool enabled = Base::Prefs::GetBool(RelaySetting, true);
  const bool inputSwitch = Base::Prefs::GetBool(InputSetting, false);
  // Having no check at all counts as a problem, so the log gets a reason and pads stay off.
  const std::optional<std::string> problem =
      s->parts.padProblem ? s->parts.padProblem() : std::optional<std::string>("no gamepad bus");
  s->padsAllowed = enabled && !problem && inputSwitch && s->parts.makePads;
  s->inputAllowed = enabled && inputSwitch && Flag(request, "input");
  const bool titles = enabled && Flag(request, "titles");
  Log(channel->PeerName() + ": " +
      (s->padsAllowed ? std::string("gamepads on") : enabled ? "no gamepads (" + problem.value_or("switched off") + ")" : "relay off") +
      (s->inputAllowed ? ", input on" : ""));
  s->cursorAllowed = Flag(request, "cursor") && enabled && s->parts.snap;
  try {
    PL::SendJson(*channel, {{"type", AnswerType},
                            {"pads", s->padsAllowed},
                            {"cursor", s->cursorAllowed},
                            {"input", s->inputAllowed}});
    if (s->padsAllowed || s->cursorAllowed || s->inputAllowed) {
      try {
        PL::KeepOpen(*channel);
        PL::LowerSendLimit(*channel);
      } catch (...) {
      }
      // Raised before the threads start, so Running cannot read 0 while one of them has yet to
      // begin.
      running += titles ? 2 : 1;
      if (titles)
        std::thread([s] {
          WatchTitle(s);
          --running;
        }).detach();
      std::thread([s] {
        Receive(s);
        --running;
      }).detach();
    } else {
      try {
        channel->Dispose();
      } catch (...) {
      }
    }
  } catch (const std::exception& e) {
    Log(std::string("answer failed: ") + e.what());
    try {
      channel->Dispose();
    } catch (...) {
    }
  }
  return true;
}

}  // namespace Pylonar::Companion
