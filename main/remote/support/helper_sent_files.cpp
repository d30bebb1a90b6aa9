// Files the helper sends: each one offered, sent in chunks once the host's person accepts it,
// and confirmed when the host has saved it.
#include <filesystem>
#include <fstream>

#include "main/base/lang.h"
#include "main/remote/support/helper_protocol.h"
#include "main/remote/support/helper_sent_files.h"
#include "main/remote/support/support_helper.h"
#include "main/link/server.h"

namespace Pylonar::Companion {

namespace C = ChannelProtocol;
namespace fs = std::filesystem;
using Base::Lang;
using nlohmann::json;
using Phase = SupportHelper::Phase;

HelperSentFiles::HelperSentFiles(SupportHelper& helper, HelperReplies& replies, ChannelOf channel)
    : helper_(helper), replies_(replies), channel_(std::move(channel)) {}

void HelperSentFiles::SendAll(const std::vector<std::string>& paths, uint32_t generation) {
  std::lock_guard slot(slot_);
  for (const auto& path : paths) {
    if (helper_.Generation() != generation || helper_.GetPhase() != Phase::Connected) break;
    SendFile(path, generation);
  }
}

void HelperSentFiles::SendFile(const std::string& path, uint32_t generation) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  const std::string name = Link::PylonarLink::SafeFileName(fs::path(path).filename().string());
  const std::string failedText = Lang::TrFormat("{0}을(를) 보내지 못했습니다.", name);
  std::string key;
  try {
    const auto size = static_cast<int64_t>(fs::file_size(path));
    if (helper_.State().Relayed && size > LargestRelayedFile) {
      helper_.Notify(Lang::TrFormat("중계 연결에서는 100MB보다 큰 파일을 보낼 수 없습니다: {0}", name));
      return;
    }
    if (size > SupportHelper::LargestFile) {
      helper_.Notify(Lang::TrFormat("2GB보다 큰 파일은 보낼 수 없습니다: {0}", name));
      return;
    }
    const uint32_t id = ++ids_;
    helper_.Notify(Lang::TrFormat("{0}을(를) 보내려고 묻는 중입니다.", name));
    auto reply = replies_.WaitOn(replies_.Register(id, generation), id, OfferReplyMs, [&] {
      helper_.Send(json{{C::TypeKey, C::FileOffer}, {C::IdKey, id}, {C::NameKey, name}, {C::SizeKey, size}});
    });
    if (!reply) {
      helper_.Send(json{{C::TypeKey, C::FileAbort}, {C::IdKey, id}});
      helper_.Notify(Lang::TrFormat("{0}: 상대가 답하지 않았습니다.", name));
      return;
    }
    const std::string type = reply->value(C::TypeKey, "");
    if (type == C::ReplyRefuse) {
      const std::string reason = reply->value(C::ReasonKey, "");
      std::string text = reason == C::SizeKey || reason == C::RefuseTooManyReason
                             ? Lang::TrFormat("상대 PC가 {0}을(를) 받을 수 없습니다 (크기나 개수 제한).", name)
                         : reason == C::RefuseDeclinedReason ? Lang::TrFormat("상대가 {0}을(를) 거절했습니다.", name)
                                                             : Lang::TrFormat("{0}을(를) 보내지 못했습니다: 거절됨", name);
      helper_.Notify(text);
      helper_.FileNote(text, true, std::nullopt);
      return;
    }
    if (type != C::ReplyAccept) {
      std::string label = reply->value(C::LabelKey, "");
      helper_.Notify(label.empty() ? failedText : Support::CleanText(label, HelperState::LabelMax));
      return;
    }
    // The confirmation's waiter goes in before any data.
    auto confirmation = replies_.Register(id, generation);
    key = OutgoingPrefix + std::to_string(id);
    helper_.TransferStarted(key, true, name);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(Lang::Tr("파일을 열 수 없습니다."));
    std::vector<uint8_t> buffer(C::ChunkHeader + C::HelperChunkData);
    buffer[0] = C::HelperChunkKind;
    buffer[1] = static_cast<uint8_t>(id >> 24);
    buffer[2] = static_cast<uint8_t>(id >> 16);
    buffer[3] = static_cast<uint8_t>(id >> 8);
    buffer[4] = static_cast<uint8_t>(id);
    int64_t sent = 0, lastNotice = Sys::TickMs();
    int lastPercent = -1;
    for (;;) {
      in.read(reinterpret_cast<char*>(buffer.data() + C::ChunkHeader), C::HelperChunkData);
      const auto n = static_cast<size_t>(in.gcount());
      if (n == 0) break;
      const std::shared_ptr<HelperChannel> channel = channel_();
      while (channel && channel->BufferedAmount() > SendBufferMax && helper_.Generation() == generation &&
             helper_.GetPhase() == Phase::Connected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (helper_.Generation() != generation || helper_.GetPhase() != Phase::Connected || !channel ||
          !channel->Send(buffer.data(), C::ChunkHeader + n)) {
        helper_.TransferEnded(key, true, Lang::TrFormat("{0}을(를) 보내지 못했습니다: 연결이 닫혔습니다.", name), std::nullopt);
        return;
      }
      sent += static_cast<int64_t>(n);
      const int percent = size > 0 ? static_cast<int>(sent * 100 / size) : 100;
      if (percent != lastPercent) {
        lastPercent = percent;
        helper_.TransferProgress(key, percent);
      }
      if (Sys::TickMs() - lastNotice >= ProgressNoticeMs) {
        lastNotice = Sys::TickMs();
        helper_.Notice(Lang::TrFormat("{0} 보내는 중 {1}%", name, static_cast<int64_t>(percent)));
      }
    }
    in.close();
    auto saved = replies_.WaitOn(confirmation, id, ConfirmMs, [&] { helper_.Send(json{{C::TypeKey, C::FileEnd}, {C::IdKey, id}}); });
    std::string text;
    if (saved && saved->value(C::TypeKey, "") == C::ReplySaved) {
      std::string theirs = Support::CleanText(saved->value(C::NameKey, ""), HelperState::PeerNameMax * 4);
      text = Lang::TrFormat("{0}을(를) 전달했습니다.", theirs.empty() ? name : theirs);
      helper_.TransferEnded(key, true, Lang::TrFormat("{0}을(를) 전달했습니다.", name), path);
    } else {
      std::string label = saved ? saved->value(C::LabelKey, "") : "";
      text = label.empty() ? Lang::TrFormat("{0}: 받았다는 확인이 오지 않았습니다.", name) : Support::CleanText(label, HelperState::LabelMax);
      helper_.TransferEnded(key, true, text, std::nullopt);
    }
    helper_.Notify(text);
  } catch (const std::exception& e) {
    helper_.Notify(Lang::TrFormat("{0}을(를) 보내지 못했습니다 ({1})", name, e.what()));
    if (!key.empty()) helper_.TransferEnded(key, true, Lang::TrFormat("{0}을(를) 보내지 못했습니다 ({1})", name, e.what()), std::nullopt);
  }
}


}  // namespace Pylonar::Companion
