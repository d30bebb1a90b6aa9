/*
 * Opens links to the account's PCs in layers. StreamChannelToPc can try a PC found on the LAN
 * before it hands over to ChannelToPc, which makes up to two attempts through ChannelHome; that
 * tries the public end point with DirectChannel and then the line. A link is handed out only once
 * the roster confirms that the device asked for answered, otherwise it is disposed. The failed end
 * points are the state kept between calls, guarded by endpointMu_.
 */
#include "main/phone/link/pc_channels.h"

#include "main/base/app.h"
#include "main/link/messages.h"
#include "main/link/net.h"
#include "main/link/reach.h"
#include "main/link/requests.h"
#include "main/phone/link/phone_calls.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

constexpr const char* LinkOffText = "The phone link is off.";
}  // namespace

PcChannels::PcChannels(std::shared_ptr<PhoneAccount> account, PhoneRoster& roster, PhoneLines& lines, LanSearch& search)
    : account_(std::move(account)), roster_(roster), lines_(lines), search_(search) {}

// A failed handshake or a wrong device gives null instead of an exception, so that ChannelHome can
// go on to the line.
PL::ChannelPtr PcChannels::DirectChannel(const Peer& pc, const std::string& linkId) {
  const std::string& endpoint = pc.TextA;
  std::shared_ptr<TcpClient> client = PL::DialText(endpoint, EndpointDialMs);
  if (!client) return nullptr;
  try {
    auto link = PL::Connect(std::make_shared<SocketPipe>(client, false), linkId, account_->DeviceId(),
                            account_->DeviceName());
    if (roster_.IsTheDeviceAsked(link, pc.Id)) return link;
    link->Dispose();
    return nullptr;
  } catch (const std::exception& e) {
    client->Dispose();
    Log("the end point " + endpoint + " failed: " + e.what());
    return nullptr;
  }
}

// pc.LinkKey must already hold the link id: ChannelToPc fills it in its copy, while ReachVia
// passes its peer on as it got it.
PL::ChannelPtr PcChannels::ChannelHome(const Peer& pc, bool freshLine) {
  if (!pc.TextA.empty()) {
    bool skip = false;
    {
      // The lock covers only the lookup, since holding it through a slow dial would stall calls
      // for other PCs.
      std::lock_guard lock(endpointMu_);
      auto it = endpointFailures_.find(pc.TextA);
      // An end point that failed at tick 1,000,000 is skipped up to and including 1,600,000 and
      // dialled again from 1,600,001.
      skip = it != endpointFailures_.end() && Sys::TickMs() - it->second <= EndpointSkipMs;
    }
    if (!skip) {
      if (auto link = DirectChannel(pc, pc.LinkKey)) return link;
      std::lock_guard lock(endpointMu_);
      // The key is the address, not the PC's id, so a PC that announces a new end point is dialled
      // there at once.
      endpointFailures_[pc.TextA] = Sys::TickMs();
    }
  }
  auto line = lines_.LineFor(pc, freshLine);
  lines_.Touch(pc.Id);
  auto pipe = line->Rtc->OpenPipe(OpenPipeMs);
  auto link = PL::Connect(pipe, pc.LinkKey, account_->DeviceId(), account_->DeviceName());
  if (roster_.IsTheDeviceAsked(link, pc.Id)) return link;
  link->Dispose();
  throw IoError("The device that answered is not the PC asked.");
}

PL::ChannelPtr PcChannels::ChannelToPc(const Peer& pc) {
  const std::string linkId = roster_.LinkId();
  if (linkId.empty()) throw IoError(LinkOffText);
  Peer copy = pc;
  copy.LinkKey = linkId;
  try {
    return ChannelHome(copy, false);
  } catch (const std::exception& e) {
    Log("a channel to " + pc.Name + " failed, trying a fresh line: " + e.what());
  }
  // Without a fresh id the second attempt keeps the old one, but still asks for a new line.
  if (auto fresh = roster_.FreshToken()) copy.LinkKey = *fresh;
  return ChannelHome(copy, true);
}

PL::ChannelPtr PcChannels::StreamChannelToPc(const Peer& pc, bool preferLan) {
  const auto [linkId, secret] = roster_.Link();
  if (linkId.empty() || secret.empty()) throw IoError(LinkOffText);
  if (preferLan) {
    std::optional<Peer> found;
    for (auto& p : search_.Discover(secret, pc.Id, 900))
      if (p.Id == pc.Id && p.Port > 0) {
        found = p;
        break;
      }
    if (found) {
      found->LinkKey = linkId;
      std::shared_ptr<TcpClient> client;
      try {
        client = PL::Dial(*found, PhoneCalls::DialMs);
        client->SetNoDelay();
        auto link = PL::Connect(std::make_shared<SocketPipe>(client, false), linkId, account_->DeviceId(),
                                account_->DeviceName());
        if (roster_.IsTheDeviceAsked(link, pc.Id)) return link;
        link->Dispose();
      } catch (const std::exception& e) {
        // The client is still null when the dial itself threw. After the log the code falls
        // through to ChannelToPc, so a LAN failure never reaches the caller.
        if (client) client->Dispose();
        Log("the LAN link to " + pc.Name + " failed: " + e.what());
      }
    } else {
      Log(pc.Name + " is not on the local network");
    }
  }
  return ChannelToPc(pc);
}

std::optional<std::map<std::string, bool>> PcChannels::ReachVia(const Peer& home, const std::vector<std::string>& targets) {
  PL::ChannelPtr link;
  try {
    link = ChannelHome(home, false);
    Json request = PL::Request(Msg::Probe);
    request[Msg::Targets] = targets;
    PL::SendJson(*link, request);
    auto reply = PL::ReceiveJson(*link);
    // Closed before the reply is examined, so that the early returns below leave no open link.
    link->Dispose();
    if (!reply || PL::TypeOf(*reply) != Msg::ProbeResult) return std::nullopt;
    auto results = reply->find(Msg::Results);
    if (results == reply->end() || !results->is_object()) return std::nullopt;
    std::map<std::string, bool> out;
    // A target without a boolean result is left out, so a missing key means unknown, not
    // unreachable: {"a:80": true, "b:80": "x"} yields only a:80.
    for (const auto& t : targets)
      if (auto r = results->find(t); r != results->end() && r->is_boolean()) out[t] = r->get<bool>();
    return out;
  } catch (const std::exception& e) {
    if (link) link->Dispose();
    Log("asking " + home.Name + " what it reaches failed: " + e.what());
    return std::nullopt;
  }
}

}  // namespace Pylonar::Link
