#include "main/remote/viewer/pc_stream_outbox.h"

#include <cstdlib>

#include "main/remote/viewer/pc_stream_client_shared.h"

namespace Pylonar::Companion {

StreamOutbox::StreamOutbox(std::function<bool()> running, std::function<int64_t()> now,
                           std::function<void(const Json&)> deliver)
    : running_(std::move(running)), now_(std::move(now)), deliver_(std::move(deliver)) {}

StreamOutbox::~StreamOutbox() = default;

bool StreamOutbox::Send(Json message, bool droppable) {
  if (!running_()) return false;
  if (lanes_ && lanes_->Active()) {
    const auto c = ClientLane::Classify(message);
    if (c.Lane) {
      lanes_->Put(c, message);
      return true;
    }
  }
  return queue_.Add(std::move(message), droppable || IsDroppable(TypeOf(message)));
}

void StreamOutbox::RequestKeyFrame() { Send(Json{{P::Type, P::KeyFrame}}); }

void StreamOutbox::Queue(Json message) { queue_.Add(std::move(message), false); }

std::optional<Json> StreamOutbox::Take() { return queue_.Take(); }

void StreamOutbox::Complete() { queue_.Complete(); }

void StreamOutbox::OpenLanes(const Json& a, std::shared_ptr<Link::RawVideoClient> raw) {
  const auto f = a.find(P::Lanes);
  const bool offered = f != a.end() && ((f->is_boolean() && f->get<bool>()) || (f->is_number_integer() && *f == 1));
  const char* env = std::getenv(LanesVariable);
  if (!offered || (env != nullptr && std::string(env) == "0")) return;
  lanes_ = std::make_shared<ClientLane>(
      std::move(raw), now_, [this](Json m) { queue_.Add(std::move(m), false); }, deliver_);
  lanes_->Open(Json{{P::Type, P::LanesRequest}}, [this](Json m) { queue_.Add(std::move(m), false); });
  Log("lanes asked for");
}

bool StreamOutbox::TakeLaneFallback(const Json& m) { return lanes_ && lanes_->TryReceive(m); }

void StreamOutbox::OnLanesReply(const Json& m) {
  if (lanes_) lanes_->OnControl(m);
}

size_t StreamOutbox::LaneOutstanding() const { return lanes_ ? lanes_->Outstanding() : 0; }

bool StreamOutbox::LanesOpen() const { return lanes_ && lanes_->LaneOpen(); }

int32_t StreamOutbox::LaneRttMs() const { return lanes_ && lanes_->LaneOpen() ? lanes_->RttMs() : -1; }

void StreamOutbox::CloseLanes() {
  if (lanes_) lanes_->Dispose();
}

}  // namespace Pylonar::Companion
