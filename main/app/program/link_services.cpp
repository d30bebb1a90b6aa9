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

namespace {

// The local input's neighbours: made at the companion host's first refresh (on its thread),
// read by each device's request (on the link's threads); none before.
struct LocalInputHolder {
  std::mutex m;
  std::shared_ptr<const LocalInputNeighbours> neighbours = std::make_shared<LocalInputNeighbours>();
};

LocalInputHolder& TheLocalInput() {
  static auto* input = new LocalInputHolder;
  return *input;
}

std::shared_ptr<const LocalInputNeighbours> LocalInputNow() {
  std::lock_guard lock(TheLocalInput().m);
  return TheLocalInput().neighbours;
}

}  // namespace

void UseLocalInput(LocalInputNeighbours neighbours) {
  auto made = std::make_shared<const LocalInputNeighbours>(std::move(neighbours));
  std::lock_guard lock(TheLocalInput().m);
  TheLocalInput().neighbours = std::move(made);
}

bool ServeStream(const Companion::LinkChannel& channel, const nlohmann::json& request) {
  const auto neighbours = LocalInputNow();
  return LinkStream::Handle(neighbours->stream, channel, request);
}

void ShutdownStream() { LinkStream::Shutdown(LocalInputNow()->stream); }

bool ServePads(const Companion::LinkChannel& channel, const nlohmann::json& request) {
  const auto neighbours = LocalInputNow();
  return Companion::LinkPads::Serve(neighbours->pads, channel, request);
}

// The stream's neighbours (this PC's input, touch, pen, pads) are made with the local input at
// the companion host's first refresh.
ProgramLinkServices::ProgramLinkServices(HostNeighbours host) : host_(std::move(host)) {}

bool ProgramLinkServices::StreamRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  if (host_.stream) return host_.stream(link, request);
  return ServeStream(link, request);
}

std::optional<std::string> ProgramLinkServices::CurrentStreamPeer() { return LinkStream::CurrentViewer(); }

void ProgramLinkServices::ShutdownStreams() { ShutdownStream(); }

bool ProgramLinkServices::PadsRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return ServePads(link, request);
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
  if (host_.refresh) host_.refresh(host_.cloud ? host_.cloud() : nullptr);
}

// The devices of the companion host are told that this PC stops, in the host's own words.
void ProgramLinkServices::SendAll(const std::string&) {
  if (host_.disconnect) host_.disconnect();
}

bool ProgramLinkServices::LinkAccepts(const std::string& peer, const std::string&) {
  auto phone = host_.phone ? host_.phone->Current() : nullptr;
  return phone && phone->Roster().IsAccountDevice(peer);
}

}  // namespace Pylonar
