#include "main/app/program/link_services.h"

#include "main/app/program/phone_wiring.h"

#include <utility>

#include "main/serve/listener/companion_host.h"
#include "main/serve/input/link_pads.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/watch/link_watch.h"

namespace Pylonar {

using Companion::LinkStream;

// The stream's neighbours (this PC's input, touch, pen, pads) are set with the local input at
// the companion host's first refresh.
ProgramLinkServices::ProgramLinkServices(HostNeighbours host) : host_(std::move(host)) {}

bool ProgramLinkServices::StreamRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  if (host_.stream) return host_.stream(link, request);
  return LinkStream::Handle(link, request);
}

std::optional<std::string> ProgramLinkServices::CurrentStreamPeer() { return LinkStream::CurrentViewer(); }

void ProgramLinkServices::ShutdownStreams() { LinkStream::Shutdown(); }

bool ProgramLinkServices::PadsRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return Companion::LinkPads::Serve(link, request);
}

// The relay's parts come with the local input; nothing runs before a device asks.
void ProgramLinkServices::StartPads() {}

bool ProgramLinkServices::WatchRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return Companion::LinkWatch::Handle(link, request);
}

bool ProgramLinkServices::HostChannelRequest(const Companion::LinkChannel& link, const nlohmann::json& request) {
  return Companion::CompanionHost::OnChannel(link, request);
}

void ProgramLinkServices::RefreshHost() {
  if (host_.refresh) host_.refresh(host_.cloud ? host_.cloud() : nullptr);
}

// The devices of the companion host are told that this PC stops, in the host's own words.
void ProgramLinkServices::SendAll(const std::string&) {
  if (host_.disconnect) host_.disconnect();
}

bool ProgramLinkServices::LinkAccepts(const std::string& peer, const std::string&) {
  auto phone = ProgramPhoneLink();
  return phone && phone->IsAccountDevice(peer);
}

}  // namespace Pylonar
