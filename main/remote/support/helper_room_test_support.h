// Test side of the helper against the helped PC's real room calls: a room service double
// (HTTPS on loopback) that joins the two sides, and the host side (`Support`) whose serving
// session is a stand-in taking the pipe pair's host end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/account/cloud_double.h"
#include "main/remote/support/helper_pipe_test_support.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_peer.h"
#include "main/serve/support/support_protocol.h"

namespace Pylonar::Tests::HelperRooms {

namespace C = Companion::ChannelProtocol;
namespace P = Companion::RoomProtocol;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;
using Companion::Support;
using Companion::SupportGuard;
using Companion::SupportPeer;
using Companion::SupportServing;
using HelperPipes::PipeEnd;
using HelperPipes::PipePair;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// A room service that joins the two sides as the service's rooms do: one room whose version
// rises with the join and each offer, decision and answer; a poll that sends back the version is held until
// it rises (or 5 s pass), any other is answered at once with the room as it is. A new offer
// clears the answer to the last one.
struct Broker {
  Tests::CloudDouble cloud;
  std::mutex m;
  std::condition_variable cv;
  std::string offer, answer, decision;
  int64_t version = 1;
  bool stopping = false;
  bool joined = false;  // the other side came: the maker's polls carry its peer
  long pollStatus = 200;  // what polls are answered with (other than 200: with no body)
  // The rooms' routes (a helper that is signed in joins with its bearer: On the join path).
  Tests::CloudDouble::Route route;
  bool Start(std::string* why) {
    if (!cloud.Start(why)) return false;
    route = [this](const Request& r) -> Answer {
      std::unique_lock lock(m);
      const std::string path = r.path.substr(std::string(P::ServicePath).size());
      const std::string token = r.headers.count("x-room-token") ? r.headers.at("x-room-token") : "";
      auto changed = [&](std::string& field, const char* key) {
        field = json::parse(r.body).value(key, "");
        ++version;
        cv.notify_all();
        return Answer{200, "{}"};
      };
      if (path == P::MakePath) return {200, R"({"roomId":"r1","roomToken":"th","code":"123456789","lifetime":600})"};
      if (path == P::JoinPath) {
        joined = true;
        ++version;
        cv.notify_all();
        return {200, R"({"roomId":"r1","roomToken":"tj","peer":{"name":"Bo's PC"}})"};
      }
      if (path == "/rooms/r1/offer") {
        answer.clear();
        return changed(offer, P::OfferKey);
      }
      if (path == "/rooms/r1/decision") return changed(decision, P::DecisionKey);
      if (path == "/rooms/r1/answer") return changed(answer, P::AnswerKey);
      if (r.method == "GET") {
        const size_t at = r.target.find(P::CursorQuery);
        const int64_t cursor = at == std::string::npos ? 0 : std::stoll(r.target.substr(at + std::string(P::CursorQuery).size()));
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return stopping || cursor != version; });
        if (stopping) return {503, ""};
        if (pollStatus != 200) return {static_cast<int>(pollStatus), ""};
        json out{{P::CursorKey, version}};
        if (token == "th") {
          if (joined) out[P::PeerKey] = {{"name", "Helper Ann"}};
          if (!offer.empty()) out[P::OfferKey] = offer;
        } else {
          if (!decision.empty()) out[P::DecisionKey] = decision;
          if (!answer.empty()) out[P::AnswerKey] = answer;
        }
        return {200, out.dump()};
      }
      return {200, "{}"};
    };
    cloud.OnOpen("POST", "/support/", route);
    cloud.OnOpen("GET", "/support/", route);
    return true;
  }
  ~Broker() {
    {
      std::lock_guard lock(m);
      stopping = true;
    }
    cv.notify_all();
    cloud.Stop();
  }
};

struct HostPeer final : SupportPeer {
  std::shared_ptr<PipeEnd> end;
  std::string Answer(const std::string& offer) override { return "answer to " + offer; }
  std::shared_ptr<Link::IPipe> AwaitPipe(int64_t) override { return end; }
  void Dispose() override {}
};

// The helped PC's room calls with the host's person answering `decision`; its serving
// session (the web remote's part, a stand-in here) takes the pair's host end and answers the
// helper's requests for control with the room side's question.
struct HostSide {
  Broker broker;
  std::shared_ptr<Support> host;  // made by Start
  // The host's take-over guard: full control is given only while its hooks work.
  std::shared_ptr<SupportGuard> guard = std::make_shared<SupportGuard>();
  std::mutex m;
  std::shared_ptr<PipeEnd> served;
  std::vector<std::thread> answering;
  // Sees every JSON message of the helper (on the pipe's thread), set before Start.
  std::function<void(PipeEnd&, const json&)> onJson;
  ~HostSide() {
    // The pair outlives this side: later messages of the helper reach no one.
    std::shared_ptr<PipeEnd> end;
    {
      std::lock_guard lock(m);
      end = served;
    }
    if (end) end->SetHandler([](Bytes) {});
    for (auto& t : answering) t.join();
  }
  bool Start(const PipePair& pair, const std::string& decision, std::string* why) {
    if (!broker.Start(why)) return false;
    Support::Neighbours n;
    n.newPeer = [end = pair.host](const std::optional<std::vector<std::string>>&) -> std::shared_ptr<SupportPeer> {
      auto p = std::make_shared<HostPeer>();
      p->end = end;
      return p;
    };
    n.serve = [this](SupportServing::Request r) -> SupportServing::Stop {
      auto end = std::dynamic_pointer_cast<PipeEnd>(r.pipe);
      {
        std::lock_guard lock(m);
        served = end;
      }
      end->SetHandler([this, end = end.get(), ask = r.controlAsk](Bytes message) {
        if (message.empty() || message[0] != '{') return;
        const json j = json::parse(message);
        if (onJson) onJson(*end, j);
        if (j.value("type", "") != C::AskRequest) return;
        std::lock_guard lock(m);
        answering.emplace_back([end, ask] {
          const bool yes = ask([] { return false; }).get();
          end->SendJson({{"type", yes ? C::AskYes : C::AskNo}});
        });
      });
      return [](const std::string&) {};
    };
    n.lastTeardown = [] {
      std::promise<void> done;
      done.set_value();
      return done.get_future().share();
    };
    n.guard = guard;
    host = Support::Create(std::move(n));
    host->SetAskAccept([decision](const std::string&, const std::string&) {
      std::promise<std::string> p;
      p.set_value(decision + "|" + P::DefaultScope);
      return p.get_future();
    });
    return true;
  }
};

}  // namespace Pylonar::Tests::HelperRooms
