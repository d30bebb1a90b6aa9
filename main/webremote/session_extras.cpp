#include "main/webremote/session_extras.h"

#include "platform/json_fields.h"

namespace Pylonar::Web {

using Base::JsonFields::Flag;
using Base::JsonFields::Text;

std::shared_ptr<WebExtras> SessionExtras::Make(const std::string& peerName, Sharing sharing, Channel channel,
                                               const std::function<std::shared_ptr<WebExtras>()>& made) {
  std::lock_guard lock(mu_);
  if (extras_) return extras_;
  sharing_ = sharing;
  channel_ = std::move(channel);
  if (made) extras_ = made();
  if (!extras_) extras_ = std::make_shared<WebExtras>(peerName, channel_.queue, channel_.bytes);
  extras_->Clipboard().WatcherOff = !sharing.clipboard;
  extras_->Sending().ToOwner = sharing.files;
  extras_->Sending().BufferedAmount = channel_.buffered;
  extras_->Sending().Relayed = channel_.relayed;
  extras_->Start();
  return extras_;
}

std::shared_ptr<WebExtras> SessionExtras::Get() {
  std::lock_guard lock(mu_);
  return extras_;
}

bool SessionExtras::IsReceiveWord(const std::string& type) {
  return type == ExtrasWire::FileOfferKind || type == ExtrasWire::FileAnswerKind || type == ExtrasWire::FileCancelKind ||
         type == ExtrasWire::FileEndKind;
}

void SessionExtras::Received(std::vector<uint8_t> frame) {
  if (auto extras = Get()) extras->Receiving().QueueData(std::move(frame));
}

void SessionExtras::Received(const Json& word) {
  if (auto extras = Get()) extras->Receiving().QueueMessage(word);
}

bool SessionExtras::Execute(const std::string& type, const Json& m) {
  auto extras = Get();
  if (type == ExtrasWire::ClipboardKind) {
    if (extras) extras->Clipboard().Apply(Text(m, ExtrasWire::ValueKey));
  } else if (type == ExtrasWire::ClipboardRequestKind) {
    if (extras && sharing_.clipboard) extras->Clipboard().SendNow();
  } else if (type == ExtrasWire::AudioSwitchKind) {
    if (extras) extras->Sound().Set(Flag(m, ExtrasWire::OnKey));
  } else if (type == ExtrasWire::FileListKind || type == ExtrasWire::FileGetKind || type == ExtrasWire::SendCancelKind) {
    if (!extras || !extras->Sending().ToOwner) return true;
    if (type == ExtrasWire::FileListKind) {
      channel_.queue(FileSender::Listing(Text(m, ExtrasWire::PathKey)));
    } else if (type == ExtrasWire::SendCancelKind) {
      const auto id = Base::JsonFields::Whole(m, ExtrasWire::IdKey);
      if (id && *id >= 1 && *id <= UINT32_MAX) extras->Sending().Cancel(static_cast<uint32_t>(*id));
    } else {
      const std::string path = Text(m, ExtrasWire::PathKey);
      extras->Sending().SendThen(path, [channel = channel_, path](const std::optional<std::string>& error, bool started) {
        if (!error || started || channel.ended()) return;
        channel.queueSure(Json{{ExtrasWire::KindKey, ExtrasWire::SendFailedKind}, {ExtrasWire::PathKey, path}, {ExtrasWire::MessageKey, *error}});
      });
    }
  } else {
    return false;
  }
  return true;
}

void SessionExtras::Stop() {
  if (auto extras = Get()) extras->Stop();
}

}  // namespace Pylonar::Web
