/*
 * Runs a caller's function on a checked link to one device. Reach wraps the function in the
 * identity check and hands it to ReachOnce, which dials a live LAN peer directly or, if allowed,
 * goes over WebRTC. Only a refused handshake leads to a second round, with a newly fetched link
 * id.
 */
#include "main/phone/link/phone_calls.h"

#include "main/base/lang.h"
#include "main/link/net.h"
#include "main/link/reach.h"
#include "main/link/requests.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
}  // namespace

PhoneCalls::PhoneCalls(std::shared_ptr<PhoneAccount> account, PhoneRoster& roster, PhoneLines& lines, RtcRoutes routes)
    : account_(std::move(account)), roster_(roster), lines_(lines), routes_(std::move(routes)) {}

void PhoneCalls::ReachOnce(const std::string& linkId, const Peer& peer, bool allowLine, const Call& call, bool useRelays) {
  std::optional<Peer> here;
  for (const auto& p : roster_.LivePeers())
    if (p.Id == peer.Id) {
      here = p;
      break;
    }
  if (here) {
    std::shared_ptr<TcpClient> client;
    try {
      client = PL::Dial(*here, DialMs);
    } catch (const std::exception&) {
      // Only a failed dial falls through to the line. Once connected, errors are rethrown, so that
      // Reach sees a refused handshake and the line doesn't run the call a second time.
      client.reset();
    }
    if (client) {
      auto pipe = std::make_shared<SocketPipe>(client, false);
      PL::ChannelPtr link;
      try {
        link = PL::Connect(pipe, linkId, account_->DeviceId(), account_->DeviceName());
        call(link);
      } catch (...) {
        if (link) link->Dispose();
        pipe->Dispose();
        throw;
      }
      link->Dispose();
      return;
    }
  }
  // Reached when the peer isn't live on the LAN or couldn't be dialled there.
  if (!allowLine) throw InvalidOperation(Base::Lang::Tr("휴대폰이 가까이에 없습니다."));
  Peer copy = peer;
  copy.LinkKey = linkId;
  const auto relays = useRelays ? lines_.Relays() : std::vector<std::string>();
  RemoteLink::DialWith(copy, account_->DeviceId(), account_->DeviceName(), call, relays, account_->Notes(), routes_);
}

void PhoneCalls::Reach(const Peer& peer, bool allowLine, const Call& call, bool useRelays) {
  const std::string linkId = roster_.LinkId();
  if (linkId.empty()) throw InvalidOperation(Base::Lang::Tr("휴대폰 연결이 꺼져 있습니다."));
  // Whoever answers at the phone's address or line is that phone only when its handshake names
  // it, and it is a device of the account.
  const Call checked = [&](const PL::ChannelPtr& link) {
    // Throwing here, before the caller's function runs, keeps a wrong device from receiving any
    // request.
    if (!roster_.IsTheDeviceAsked(link, peer.Id)) throw IoError("The device that answered is not the phone asked.");
    call(link);
  };
  try {
    ReachOnce(linkId, peer, allowLine, checked, useRelays);
  } catch (const PL::HandshakeFailed&) {
    auto fresh = roster_.FreshToken();
    // With no new id to try, the original HandshakeFailed goes on to the caller.
    if (!fresh) throw;
    ReachOnce(*fresh, peer, allowLine, checked, useRelays);
  }
}

}  // namespace Pylonar::Link
