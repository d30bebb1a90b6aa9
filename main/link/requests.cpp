#include "main/link/requests.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/json_fields.h"
#include "main/link/messages.h"
#include "main/link/server.h"
#include "platform/cancel.h"
#include "platform/clock.h"

namespace Pylonar::Link::PylonarLink {
namespace {

std::string MessageOf(const std::optional<Json>& reply) {
  if (reply) {
    auto it = reply->find(Msg::Message);
    if (it != reply->end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return Msg::DefaultError;
}

}  // namespace

std::string Outgoing::Id() const {
  const std::string text = Folder + FolderSeparator + Name + "|" + std::to_string(Size);
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  return ToHex(digest, len).substr(0, 16);
}

Json Request(const char* type) {
  Json j = Json::object();
  j[Msg::Type] = type;
  return j;
}

Json ErrorReply(const std::string& message, bool withCode) {
  Json j = Request(Msg::Error);
  j[Msg::Message] = message;
  if (withCode) j[Msg::Code] = message;
  return j;
}

std::string TypeOf(const Json& message) {
  return Base::JsonFields::Text(message, Msg::Type);
}

Json ExpectOk(Channel& channel) {
  auto reply = ReceiveJson(channel);
  if (reply && TypeOf(*reply) == Msg::Ok) return *reply;
  throw IoError(MessageOf(reply));
}

void SendText(Channel& channel, const std::string& text, bool flag) {
  Json j = Request(Msg::Text);
  j[Msg::Text] = text;
  if (flag) j[Msg::Flag] = true;
  SendJson(channel, j);
  ExpectOk(channel);
}

Json ClipboardMessage(const std::string& text) {
  Json j = Request(Msg::Clipboard);
  j[Msg::Text] = text;
  j[Msg::Time] = Sys::UnixMs();
  return j;
}

bool ClipboardFits(const std::string& text) { return JsonText(ClipboardMessage(text)).size() <= MaxJsonMessage; }

void SendClipboard(Channel& channel, const std::string& text) {
  SendJson(channel, ClipboardMessage(text));
  ExpectOk(channel);
}

void SendPicture(Channel& channel, const Bytes& bytes, const std::string& name) {
  Json j = Request(Msg::Picture);
  j[Msg::Name] = name;
  j[Msg::Size] = bytes.size();
  SendJson(channel, j);
  for (size_t at = 0; at < bytes.size(); at += MaxRawPayload)
    Send(channel, KindRaw, bytes.data() + at, std::min(MaxRawPayload, bytes.size() - at));
  ExpectOk(channel);
}

int64_t SendFiles(Channel& channel, const std::vector<Outgoing>& files,
                  const std::function<bool(size_t, int64_t)>& keepGoing, bool resume,
                  const std::function<void(int64_t)>& onSent) {
  int64_t total = 0;
  for (const auto& f : files) total += f.Size;
  Json batch = Request(Msg::Files);
  batch[Msg::Count] = files.size();
  batch[Msg::Total] = total;
  SendJson(channel, batch);

  Bytes buffer(MaxRawPayload);
  int64_t sent = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const Outgoing& f = files[i];
    Json header = Request(Msg::File);
    header[Msg::Name] = f.Name;
    header[Msg::Size] = f.Size;
    if (!f.Folder.empty()) header[Msg::Folder] = f.Folder;
    if (resume) {
      header[Msg::Id] = f.Id();
      header[Msg::Resume] = true;
    }
    SendJson(channel, header);
    int64_t skip = 0;
    if (resume) {
      auto reply = ReceiveJson(channel);
      const std::string type = reply ? TypeOf(*reply) : std::string();
      if (type == Msg::Error) throw IoError(MessageOf(reply));
      if (type == Msg::Offset) skip = std::clamp<int64_t>(Base::JsonFields::Int64(*reply, Msg::Offset, 0), 0, f.Size);
    }
    auto stream = f.Open();
    if (!stream) throw IoError(f.Name + Msg::SourceEndedEarly);
    if (skip > 0) {
      if (stream->CanSeek()) {
        stream->Seek(static_cast<uint64_t>(skip));
      } else {
        int64_t left = skip;
        while (left > 0) {
          const size_t got = stream->Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(left, MaxRawPayload)));
          if (got == 0) throw IoError(f.Name + Msg::SourceEndedEarly);
          left -= static_cast<int64_t>(got);
        }
      }
      sent += skip;
    }
    int64_t remaining = f.Size - skip;
    while (remaining > 0) {
      const size_t got = stream->Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(remaining, MaxRawPayload)));
      if (got == 0) throw IoError(f.Name + Msg::FileShorter);
      Send(channel, KindRaw, buffer.data(), got);
      if (onSent) onSent(static_cast<int64_t>(got));
      remaining -= static_cast<int64_t>(got);
      sent += static_cast<int64_t>(got);
      if (keepGoing && !keepGoing(i, sent)) {
        SendJson(channel, Request(Msg::Cancel));
        throw Sys::OperationCancelled();
      }
    }
  }
  SendJson(channel, Request(Msg::EndOfBatch));
  auto reply = ReceiveJson(channel);
  if (reply && TypeOf(*reply) == Msg::Ok) return std::max<int64_t>(0, Base::JsonFields::Int64(*reply, Msg::Received, 0));
  throw IoError(MessageOf(reply));
}

bool OpenTcp(Channel& channel, const std::string& host, int port) {
  KeepOpen(channel);
  Json j = Request(Msg::TcpBridge);
  j[Msg::Host] = host;
  j[Msg::Port] = port;
  SendJson(channel, j);
  ExpectOk(channel);
  return true;
}

Json RequestDesktop(Channel& channel, std::optional<std::array<int, 3>> args, bool flag) {
  KeepOpen(channel);
  Json j = Request(Msg::Desktop);
  if (args)
    for (int i = 0; i < 3; ++i) j[Msg::DesktopArgs[i]] = (*args)[static_cast<size_t>(i)];
  if (flag) j[Msg::Flag] = true;
  SendJson(channel, j);
  auto reply = ReceiveJson(channel);
  if (reply && TypeOf(*reply) == Msg::Ok) return *reply;
  if (reply) {
    auto code = reply->find(Msg::Code);
    if (code != reply->end() && code->is_string() && !code->get<std::string>().empty())
      throw IoError(code->get<std::string>());
  }
  throw IoError(MessageOf(reply));
}

bool OpenLine(Channel& channel) {
  KeepOpen(channel);
  SendJson(channel, Request(Msg::Line));
  ExpectOk(channel);
  return true;
}

bool Ping(Channel& channel) {
  SendJson(channel, Request(Msg::Ping));
  auto reply = ReceiveJson(channel);
  if (reply && TypeOf(*reply) == Msg::Pong) return true;
  throw IoError(Msg::NoPong);
}

void ServeReverse(const ChannelPtr& channel, IReceiver& receiver) {
  KeepOpen(*channel);
  SendJson(*channel, Request(Msg::Reverse));
  Serve(channel, receiver);
}

std::optional<bool> AskPhone(Channel& channel, const std::string& text) {
  Json j = Request(Msg::AskPhone);
  j[Msg::Question] = text;
  SendJson(channel, j);
  auto reply = ReceiveJson(channel);
  const std::string type = reply ? TypeOf(*reply) : std::string();
  if (type == Msg::Ok) return true;
  if (type == Msg::Error && MessageOf(reply) == Msg::DefaultError) {
    auto it = reply->find(Msg::Message);
    if (it != reply->end() && it->is_string() && it->get<std::string>() == Msg::DefaultError) return false;
  }
  return std::nullopt;
}

bool OpenOnPhone(Channel& channel, const std::string& address) {
  Json j = Request(Msg::OpenAddress);
  j[Msg::OpenAddress] = address;
  SendJson(channel, j);
  ExpectOk(channel);
  return true;
}

}  // namespace Pylonar::Link::PylonarLink
