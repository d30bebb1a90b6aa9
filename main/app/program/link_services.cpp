/*
 * Routes a device link's requests to the viewer stream, the gamepad relay, the watch service and
 * the companion host's hooks. Stream and pad requests read their neighbours from a shared local
 * input, which replaces them as a whole under a lock. Without a stream hook the local input serves
 * the stream; a missing refresh or disconnect hook is skipped.
 */
#include "main/app/program/link_services.h"
#include "main/app/program/serve_wiring.h"

#include "main/app/program/phone_wiring.h"

#include <memory>
#include <mutex>
#include <utility>

#include "main/serve/listener/host.h"
#include "main/serve/input/link_pads.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/watch/link_watch.h"

namespace Pylonar {

using Companion::LinkStream;

void ProgramLocalInput::Use(LocalInputNeighbours neighbours) {
  // Built before the lock is taken, to keep the locked part short. The set is never changed
  // afterwards, only replaced.
  auto made = std::make_shared<const LocalInputNeighbours>(std::move(neighbours));
  std::lock_guard lock(m_);
  neighbours_ = std::move(made);
}

std::shared_ptr<const LocalInputNeighbours> ProgramLocalInput::Now() {
  std::lock_guard lock(m_);
  return neighbours_;
}

bool ProgramLocalInput::ServeStream(const Companion::LinkChannel& channel, const nlohmann::json& request) {
  // This shared pointer keeps the neighbours alive for the whole request, even if Use replaces
  // them meanwhile, and the lock is not held while the request is served.
  const auto neighbours = Now();
  return LinkStream::Handle(neighbours->stream, channel, request);
}

void ProgramLocalInput::ShutdownStream() { LinkStream::Shutdown(Now()->stream); }

bool ProgramLocalInput::ServePads(const Companion::LinkChannel& channel, const nlohmann::json& request) {
  const auto neighbours = Now();
  return Companion::LinkPads::Serve(neighbours->pads, channel, request);
}

// The stream's neighbours (this PC's input, touch, pen, pads) are made with the local input at
// the companion host's first refresh.
ProgramLinkServices::ProgramLinkServices(HostNeighbours host) : host_(std::move(host)) {
  // With an input made here, the methods below can use it without a null check.
  if (!host_.input) host_.input = std::make_shared<ProgramLocalInput>();
}

bool ProgramLinkServices::StreamRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  if (host_.stream) return host_.stream(link, request);
  return host_.input->ServeStream(link, request);
}

std::optional<std::string> ProgramLinkServices::CurrentStreamPeer() { return LinkStream::CurrentViewer(); }

void ProgramLinkServices::ShutdownStreams() { host_.input->ShutdownStream(); }

bool ProgramLinkServices::PadsRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return host_.input->ServePads(link, request);
}

// The relay's parts come with the local input; nothing runs before a device asks.
void ProgramLinkServices::StartPads() {}

bool ProgramLinkServices::WatchRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return Companion::LinkWatch::Handle(link, request);
}

bool ProgramLinkServices::HostChannelRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return host_.channel && host_.channel(link, request);
}

void ProgramLinkServices::RefreshHost() {
  // The account is asked for at each refresh, as boot may make it later; null means none.
  if (host_.refresh) host_.refresh(host_.cloud ? host_.cloud() : nullptr);
}

// The devices of the companion host are told that this PC stops, in the host's own words.
void ProgramLinkServices::SendAll(const std::string&) {
  if (host_.disconnect) host_.disconnect();
}

// Refuses the peer when there is no phone link or it has no current phone; the address plays no
// part.
bool ProgramLinkServices::LinkAccepts(const std::string& peer, const std::string&) {
  auto phone = host_.phone ? host_.phone->Current() : nullptr;
  return phone && phone->Roster().IsAccountDevice(peer);
}

}  // namespace Pylonar
