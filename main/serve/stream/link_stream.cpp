/*
 * Keeps the process to one registered stream at a time and runs each viewer's session on the
 * thread that calls Handle. A request enters itself in a shared record, closes the channel of the
 * session before it, waits for that session's done event, then runs its own session and clears the
 * record if it still owns it. Shutdown sets a stop flag in the same record, which turns later
 * requests away, and ends the session found there. The waits happen with the record's lock
 * released.
 */
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/viewer_session.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <openssl/rand.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/serve/stream/host_stats.h"
#include "main/serve/stream/lane_host.h"
#include "main/serve/stream/rate_control.h"
#include "main/serve/stream/rfi_map.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/link/link_errors.h"
#include "main/link/rtc_peer.h"
#include "main/link/rtc_services.h"
#include "main/link/udp/link_probe.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/watch_queue.h"
#include "main/service_link/console_session.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

using namespace StreamSupport;

// ---------------------------------------------------------------------------------------------
// Process-wide state.

namespace {

struct Global {
  std::mutex lock;  // the stream lock
  bool active = false;
  LinkStream::ChannelPtr channel;
  // Set once its request has finished or given up; its address also marks which request owns the
  // record.
  std::shared_ptr<DoneEvent> done;
  bool stopping = false;
  // The physical monitors of the last session that streamed without a virtual display.
  nlohmann::json monitors;
  std::atomic<int> running{0};
};

Global& G() {
  static Global g;
  return g;
}

}  // namespace

// An empty list stores nothing and gets the last stored one back: after [A, B], a call with []
// returns [A, B]. Before anything was stored the result is an empty array, not null.
Json StreamSupport::KnownMonitors(const Json& seen) {
  std::lock_guard<std::mutex> hold(G().lock);
  if (!seen.empty()) G().monitors = seen;
  return G().monitors.is_array() ? G().monitors : Json::array();
}

void LinkStream::ResetForTests() {
  std::lock_guard<std::mutex> hold(G().lock);
  G().monitors = nullptr;
  G().active = false;
  G().channel = nullptr;
  G().done = nullptr;
  G().stopping = false;
}

// During a takeover this already names the new viewer, although the earlier session may still be
// ending.
std::optional<std::string> LinkStream::CurrentViewer() {
  std::lock_guard<std::mutex> hold(G().lock);
  if (!G().active || !G().channel) return std::nullopt;
  return G().channel->PeerId();
}

bool LinkStream::Stopping() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().stopping;
}

bool LinkStream::Refuse(const ChannelPtr& channel) {
  Log("refused: streaming is stopping");
  SendError(*channel, P::Stopping, Lang::Tr("이 PC는 스트리밍을 끝내는 중입니다."));
  channel->Dispose();
  return true;
}

std::string LinkStream::ExplainStartError(const std::string& error) {
  // Refusals of the capture, in words the person watching can act on (the stream library's
  // texts for them carry no number).
  const auto ends = [&](const char* end) { return error.ends_with(end); };
  // The full endings are tested before the loose words below, because "cannot be captured"
  // contains "capture" and would get the general text.
  if (ends(": declined at this PC")) return Lang::Tr("이 PC 앞의 사람이 화면 공유를 거절했습니다.");
  if (ends(": the desktop asks at this PC each time"))
    return Lang::Tr("이 PC의 데스크톱은 화면을 넘길 때마다 그 자리의 사람에게 묻습니다. 묻지 않고 넘기려면 그 PC의 호스트 설정에서 "
                    "“묻지 않고 이 PC 화면 넘기기 (GNOME)”를 켜십시오.");
  if (ends(": this desktop cannot be captured"))
    return Lang::Tr("이 PC의 데스크톱은 화면을 읽을 방법을 주지 않습니다 (화면 공유 포털도 wlroots의 화면 복사도 없습니다).");
  for (const char* marker : {"capture", "display", "XOpenDisplay"})
    if (error.find(marker) != std::string::npos)
      return Lang::Tr("이 PC의 화면을 읽지 못했습니다 (") + error + ")";
  if (error.find("encoder") != std::string::npos) return Lang::Tr("영상 인코더를 열지 못했습니다 (") + error + ")";
  return error;
}

std::string LinkStream::DescribeDisplay(void* session) {
  if (session == nullptr) return "(no display)";
  std::string text;
  N::qvs_refresh(session, &text, 128);
  return text;
}

std::string LinkStream::DescribeAudio(void* capture) {
  std::string name;
  int32_t reopens = 0;
  int64_t frames = 0;
  N::qva_info(capture, &name, &reopens, &frames);
  if (name.empty()) name = "(no device)";
  // Whole seconds at 48000 frames each: 95999 frames give 1, 96000 give 2.
  return name + " reopened " + std::to_string(reopens) + " played " + std::to_string(frames / 48000) + " s";
}

namespace {

// Only the device streaming now keeps what it shared for its stream: the viewer of `channel` let
// go of it unless it is the one streaming again.
void LeftStreaming(const StreamNeighbours& neighbours, const LinkStream::ChannelPtr& channel) {
  if (!neighbours.viewerGone) return;
  std::string now;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    if (G().active && G().channel) now = G().channel->PeerId();
  }
  // Called with the lock released, since a callback that asks CurrentViewer would otherwise lock
  // the same mutex twice. If the device is already streaming again, the ids match and nothing is
  // let go.
  if (now != channel->PeerId()) neighbours.viewerGone(channel->PeerId());
}

}  // namespace

bool LinkStream::Handle(const StreamNeighbours& neighbours, const ChannelPtr& channel, const Json& request) {
  if (!Base::Prefs::GetBool(StreamingSetting, true)) return false;
  auto done = std::make_shared<DoneEvent>();
  bool wasActive = false;
  ChannelPtr old;
  std::shared_ptr<DoneEvent> oldDone;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    if (G().stopping) {
      // Refuse outside the lock (it sends).
    } else {
      wasActive = G().active;
      old = G().channel;
      oldDone = G().done;
      // Registered before the earlier session has ended, so a third request arriving during the
      // wait finds this one and waits on its `done` in turn.
      G().active = true;
      G().channel = channel;
      G().done = done;
    }
    if (G().stopping) {
      return Refuse(channel);
    }
  }
  if (wasActive && old) {
    // The same device reconnecting gets no notice; another viewer is told before its channel is
    // closed below.
    if (old->PeerId() != channel->PeerId()) {
      Log("taken over: " + old->PeerName() + " -> " + channel->PeerName());
      auto notice = std::async(std::launch::async, [old, name = channel->PeerName()] {
        try {
          PL::SendJson(*old, Json{{P::Type, P::Notice}, {P::Kind, P::TakenOver}, {P::Name, name}});
        } catch (...) {
        }
      });
      notice.wait_for(std::chrono::milliseconds(LinkStream::TakeOverNoticeMs));
    }
    old->Dispose();
    if (oldDone && !oldDone->Wait(LinkStream::TakeOverWaitMs)) {
      Log("the earlier session did not end in time");
      {
        std::lock_guard<std::mutex> hold(G().lock);
        // Hands the record back to the session that is still running, unless a newer request has
        // replaced this one; then the newer entry stays.
        if (G().active && G().done == done) {
          G().active = wasActive;
          G().channel = old;
          G().done = oldDone;
        }
      }
      LeftStreaming(neighbours, channel);
      SendError(*channel, P::Busy, Lang::Tr("다른 기기의 스트림이 아직 끝나지 않았습니다."));
      channel->Dispose();
      // A newer request may already be waiting on this event, so giving up has to set it too.
      done->Set();
      return true;
    }
  }
  try {
    ViewerSession session(channel, request, neighbours);
    ++G().running;
    session.Run();
    --G().running;
  } catch (const std::exception& e) {
    --G().running;
    Log(std::string("session failed: ") + e.what());
  }
  done->Set();
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // After a takeover the record holds the newer request's event. Example: B replaces A, A ends
    // here, its `done` differs from B's, and B's entry stays untouched.
    if (G().active && G().done == done) {
      G().active = false;
      G().channel = nullptr;
      G().done = nullptr;
    }
  }
  LeftStreaming(neighbours, channel);
  return true;
}

void LinkStream::Shutdown(const StreamNeighbours& neighbours) {
  bool active = false;
  ChannelPtr channel;
  std::shared_ptr<DoneEvent> done;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    // Set in the same locked step that copies the session, so a request either registered earlier
    // and is ended below, or sees the flag and is refused.
    G().stopping = true;
    active = G().active;
    channel = G().channel;
    done = G().done;
  }
  if (active && channel) {
    Log("shutting down the running session");
    channel->Dispose();
    if (done && !done->Wait(ShutdownWaitMs)) Log("the session did not end in time");
  }
  EndConsoleHold(neighbours);
  TellServiceAtShutdown(neighbours);
}
}  // namespace Pylonar::Companion
