#include "main/link/rtc_remote_link.h"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/guid.h"
#include "main/base/platform_hooks.h"
#include "main/link/requests.h"
#include "main/link/rtc_services.h"
#include "platform/clock.h"

namespace Pylonar::Link {
namespace {

using Json = nlohmann::json;

struct Exchange {
  std::shared_ptr<RtcPeer> Rtc;
  RtcPeer::PipePtr Pipe;
};

// Offer, note, wait for the answer, set it, wait for the first pipe. The RtcPeer is disposed on
// failure; the note is deleted by `cleanup` in every case.
Exchange Call(Cloud::CloudNotes& cloud, const std::string& ownId, const std::string& ownName, const Peer& peer,
              const std::vector<std::string>& relays, const std::string& lineKey, const RtcRoutes& routes) {
  auto rtc = RtcPeer::Create(relays, true, routes);
  try {
    std::string offer = rtc->Offer();
    Json note = {{RemoteLink::CallerIdKey, ownId}, {RemoteLink::CallerNameKey, ownName},
                 {RemoteLink::TargetIdKey, peer.Id}, {RemoteLink::KindKey, RemoteLink::LineKind},
                 {RemoteLink::OfferKey, offer}, {RemoteLink::TimeKey, Sys::UnixMs()}};
    cloud.PutNote(lineKey, note);
    int64_t deadline = Sys::TickMs() + RemoteLink::AnswerWaitMs;
    std::string answer;
    for (;;) {
      int64_t left = deadline - Sys::TickMs();
      if (left <= 0) throw LineTimeout(Base::Lang::Tr("다른 기기가 제시간에 응답하지 않았습니다."));
      auto got = cloud.GetNote(lineKey, RemoteLink::AnswerKey, std::min(RemoteLink::NotePollMs, left));
      if (got && got->contains(RemoteLink::AnswerKey) && (*got)[RemoteLink::AnswerKey].is_string() &&
          !(*got)[RemoteLink::AnswerKey].get<std::string>().empty()) {
        answer = (*got)[RemoteLink::AnswerKey].get<std::string>();
        break;
      }
    }
    rtc->SetRemote(answer);
    auto pipe = rtc->AwaitPipe(RemoteLink::DialPipeMs);
    return {rtc, pipe};
  } catch (...) {
    rtc->Dispose();
    throw;
  }
}

void DeleteSoon(Cloud::CloudNotes& cloud, const std::string& key) {
  // The cloud account outlives every line that uses it.
  std::thread([&cloud, key] {
    try {
      cloud.DeleteNote(key);
    } catch (...) {
    }
  }).detach();
}

}  // namespace

bool RemoteLink::Line::IsOpen() const { return Channel && !Channel->Pipe().IsClosed(); }

void RemoteLink::Line::Dispose() {
  if (Channel) Channel->Dispose();
  if (Rtc) Rtc->Dispose();
}

std::unique_ptr<RemoteLink::Line> RemoteLink::OpenLine(Cloud::CloudNotes& cloud, const std::string& ownId,
                                                        const std::string& ownName, const Peer& peer,
                                                        const RtcRoutes& routes) {
  std::string lineKey = Base::NewGuid();
  Exchange ex;
  try {
    ex = Call(cloud, ownId, ownName, peer, {}, lineKey, routes);
  } catch (...) {
    DeleteSoon(cloud, lineKey);
    throw;
  }
  DeleteSoon(cloud, lineKey);
  try {
    auto channel = PylonarLink::Connect(ex.Pipe, peer.LinkKey, ownId, ownName);
    if (!PylonarLink::OpenLine(*channel)) throw IoError("The other device refused the line.");
    auto line = std::make_unique<Line>();
    line->Rtc = ex.Rtc;
    line->Channel = channel;
    line->OpenedAt = Sys::TickMs();
    return line;
  } catch (...) {
    ex.Rtc->Dispose();
    throw;
  }
}

void RemoteLink::DialWith(const Peer& peer, const std::string& ownId, const std::string& ownName,
                          const std::function<void(const PylonarLink::ChannelPtr&)>& work,
                          const std::vector<std::string>& relayUrls, Cloud::CloudNotes& cloud,
                          const RtcRoutes& routes) {
  std::string lineKey = Base::NewGuid();
  std::shared_ptr<RtcPeer> rtc;
  auto finish = [&] {
    try {
      cloud.DeleteNote(lineKey);
    } catch (...) {
    }
    if (rtc) rtc->Dispose();
  };
  try {
    Exchange ex = Call(cloud, ownId, ownName, peer, relayUrls, lineKey, routes);
    rtc = ex.Rtc;
    auto channel = PylonarLink::Connect(ex.Pipe, peer.LinkKey, ownId, ownName);
    try {
      work(channel);
    } catch (...) {
      channel->Pipe().Dispose();
      throw;
    }
    channel->Dispose();
  } catch (const std::exception& e) {
    Base::Platform::Log(fmt::format("Remote line to {} failed: {}", peer.Name, e.what()));
    finish();
    throw IoError(Base::Lang::Tr("클라우드를 거친 다른 기기와의 연결에 실패했습니다."));
  }
  finish();
}

void RemoteLink::Answer(const std::string& secret, const std::string& ownId, const std::string& ownName,
                        IReceiver& receiver, const Json& requestNote, Cloud::CloudNotes& cloud, const std::string& lineKey,
                        const RtcRoutes& routes) {
  if (!requestNote.is_object() || !requestNote.contains(OfferKey) || !requestNote[OfferKey].is_string()) return;
  std::string caller = requestNote.value(CallerNameKey, std::string());
  auto rtc = RtcPeer::Create({}, true, routes);
  auto handshake = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> handshakeDone = handshake->get_future().share();
  bool reported = false;
  auto report = [&](bool ok) {
    if (!reported) {
      reported = true;
      handshake->set_value(ok);
    }
  };
  try {
    rtc->PipeOpened.connect([secret, ownId, ownName, &receiver](std::shared_ptr<IPipe> pipe) {
      std::thread([pipe, secret, ownId, ownName, &receiver] {
        try {
          auto channel = PylonarLink::Accept(pipe, secret, ownId, ownName);
          PylonarLink::Serve(channel, receiver);
        } catch (const std::exception& e) {
          Base::Platform::Log(std::string("Remote line: a further channel ended: ") + e.what());
        }
      }).detach();
    });
    rtc->TunnelOpened.connect([handshakeDone, &receiver](RtcPeer::PipePtr pipe) {
      std::thread([pipe, handshakeDone, &receiver] {
        if (handshakeDone.wait_for(std::chrono::milliseconds(TunnelHandshakeWaitMs)) == std::future_status::ready &&
            handshakeDone.get()) {
          PylonarLink::ServeUdp(pipe, receiver);
        } else {
          pipe->Dispose();
          Base::Platform::Log("Remote line: a tunnel channel came before a working link and was closed");
        }
      }).detach();
    });
    std::string answer = rtc->Answer(requestNote[OfferKey].get<std::string>());
    Json note = Json::object();
    for (auto it = requestNote.begin(); it != requestNote.end(); ++it)
      if (!it.value().is_null()) note[it.key()] = it.value();
    note[AnswerKey] = answer;
    cloud.PutNote(lineKey, note);
    auto pipe = rtc->AwaitPipe(AnswerPipeMs);
    Base::Platform::Log(fmt::format("Remote line from {} connected over {}", caller, rtc->SelectedPair()));
    PylonarLink::ChannelPtr channel;
    try {
      channel = PylonarLink::Accept(pipe, secret, ownId, ownName);
    } catch (...) {
      report(false);
      throw;
    }
    report(true);
    try {
      PylonarLink::Serve(channel, receiver);
    } catch (const std::exception& e) {
      // The served link ended (the other side closed it or the connection broke).
      Base::Platform::Log(fmt::format("Remote line from {} ended: {}", caller, e.what()));
    }
  } catch (const std::exception& e) {
    report(false);
    Base::Platform::Log(fmt::format("Remote line from {} failed: {}", caller, e.what()));
    rtc->Dispose();
    throw;
  }
  rtc->Dispose();
}

bool RemoteLink::IsFresh(const Json& note, int64_t nowMs) {
  // The note's time saturates; the age is taken as an unsigned difference, which holds the true
  // one for any two times.
  const int64_t t = Base::JsonFields::Int64(note, TimeKey, 0);
  if (t >= nowMs) return true;
  return static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(t) < static_cast<uint64_t>(FreshMs);
}

}  // namespace Pylonar::Link
