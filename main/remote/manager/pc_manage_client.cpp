/*
 * Sends requests to a linked PC's panels over one link and returns the replies. Open gets the link
 * from the opener; Call and CallBytes both go through Exchange, which holds a lock from sending
 * the request until the reply is complete, so replies cannot be mixed up. A PC that takes too long
 * has its link closed, and later calls on the same client then throw at once. Problem reduces a
 * reply to an error text, or to nothing when it succeeded.
 */
#include "main/remote/manager/pc_manage_client.h"

#include <algorithm>
#include <atomic>

#include "main/serve/panels/pc_manage.h"
#include "main/link/link_errors.h"
#include "main/link/messages.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

namespace PL = Link::PylonarLink;

PcManageClient::PcManageClient(ChannelPtr link, std::string peerId, UsedHook used)
    : link_(std::move(link)), peerId_(std::move(peerId)), used_(std::move(used)) {}

PcManageClient::~PcManageClient() { Dispose(); }

std::unique_ptr<PcManageClient> PcManageClient::Open(const Opener& opener, const Link::Peer& peer, UsedHook used) {
  if (!opener) throw std::runtime_error("no device link service");
  ChannelPtr link = opener(peer);
  if (!link) throw std::runtime_error("the PC cannot be reached");
  if (!PL::IsDataChannelRoute(*link)) PL::KeepOpen(*link);
  return std::make_unique<PcManageClient>(std::move(link), peer.Id, std::move(used));
}

// Does not take the exchange lock, so it can break off a request that is waiting for its reply
// instead of waiting behind it.
void PcManageClient::Dispose() {
  if (link_) link_->Dispose();
}

std::string PcManageClient::Route() const { return link_ ? PL::Route(*link_) : std::string(); }

// A non-empty message wins over the code; without one, only the not-available code is passed on
// and the rest becomes the general failure.
std::optional<std::string> PcManageClient::Problem(const Json& reply) {
  auto kind = reply.find(Link::Msg::Type);
  if (kind != reply.end() && kind->is_string() && kind->get<std::string>() == PcKey::OkWord) return std::nullopt;
  auto message = reply.find(PcKey::Message);
  if (message != reply.end() && message->is_string() && !message->get<std::string>().empty())
    return message->get<std::string>();
  auto code = reply.find(PcKey::Code);
  if (code != reply.end() && code->is_string() && code->get<std::string>() == NotAvailable) return std::string(NotAvailable);
  return std::string(Failed);
}

PcManageClient::Json PcManageClient::Exchange(const std::string& request, const Json& body, std::vector<uint8_t>* bytes) {
  std::lock_guard one(one_);
  if (!link_ || PL::IsClosed(*link_)) throw Link::IoError("the link is closed");
  Json message = body.is_object() ? body : Json::object();
  // Written after the body is copied, so a body with the same keys cannot change the kind, version
  // or operation.
  message[Link::Msg::Type] = RequestKind;
  message[VersionKey] = 1;
  message[PcKey::Operation] = request;
  // A PC that stops answering: the link is closed, which ends the read below.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  auto link = link_;
  // One timer spans the whole exchange, picture frames included; it is not restarted for each
  // frame.
  auto watch = Sys::GetClock().Schedule(RequestTimeoutMs, 0, [link, expired] {
    expired->store(true);
    link->Dispose();
  });
  try {
    PL::SendJson(*link_, message);
    auto reply = PL::ReceiveJson(*link_);
    if (!reply || !reply->is_object()) throw Link::IoError("the reply is not a JSON object");
    if (bytes && !Problem(*reply)) {
      int64_t size = 0;
      if (auto it = reply->find(Link::Msg::Size); it != reply->end() && it->is_number_integer()) size = it->get<int64_t>();
      // A missing or negative size reads no frames, and a huge one is cut to the limit. Frames are
      // taken whole: a size of 10 with frames of 6 bytes ends at 12.
      size = std::clamp<int64_t>(size, 0, MaxBytes);
      while (static_cast<int64_t>(bytes->size()) < size) {
        auto [payload, kind] = PL::Receive(*link_);
        if (kind != PL::KindRaw) throw Link::IoError("a picture frame is not raw");
        bytes->insert(bytes->end(), payload.begin(), payload.end());
      }
    }
    watch->Cancel();
    // Reached for refused requests too, since the PC did answer. The hooks run with the exchange
    // lock still held.
    if (Seen) Seen(peerId_);
    if (used_) used_(peerId_);
    return *reply;
  } catch (...) {
    watch->Cancel();
    if (expired->load()) throw Link::IoError("the PC did not answer in time");
    throw;
  }
}

PcManageClient::Json PcManageClient::Call(const std::string& request, const Json& body) {
  return Exchange(request, body, nullptr);
}

std::pair<std::optional<std::vector<uint8_t>>, std::optional<std::string>> PcManageClient::CallBytes(
    const std::string& request, const Json& body) {
  std::vector<uint8_t> bytes;
  Json reply = Exchange(request, body, &bytes);
  // Exchange returns a refusal like any other reply, so without this check it would pass for an
  // empty picture.
  if (auto problem = Problem(reply)) return {std::nullopt, problem};
  return {std::move(bytes), std::nullopt};
}

}  // namespace Pylonar::Companion
