// Requests on an open device link: one JSON message naming its type, optionally followed by
// raw frames, answered by one JSON reply. All calls block and raise IoError on an error reply.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/link/link.h"
#include "main/link/streams.h"

namespace Pylonar::Link {

class IReceiver;

namespace PylonarLink {

// One file to send.
struct Outgoing {
  std::string Name;
  std::function<std::unique_ptr<IReadStream>()> Open;  // called once per send
  std::string Folder;  // relative to the batch root, '/' or '\' between parts, or empty
  int64_t Size = 0;

  // The first 16 lowercase hex digits of SHA-1(folder + "/" + name + "|" + size).
  std::string Id() const;
  bool operator==(const Outgoing& o) const {
    return Name == o.Name && Folder == o.Folder && Size == o.Size &&
           Open.target_type() == o.Open.target_type();
  }
};

// The text put between folder parts on the receiving side, and the first separator of the id.
inline constexpr const char* FolderSeparator = "/";

void SendText(Channel& channel, const std::string& text, bool flag = false);
Json ClipboardMessage(const std::string& text);
bool ClipboardFits(const std::string& text);
void SendClipboard(Channel& channel, const std::string& text);
void SendPicture(Channel& channel, const Bytes& bytes, const std::string& name);

// keepGoing(file index, bytes sent in the batch) returning false cancels the batch (the
// cancel message is sent, then Sys::OperationCancelled is raised); onSent(count) follows every
// raw frame. Returns the received count the peer reports.
int64_t SendFiles(Channel& channel, const std::vector<Outgoing>& files,
                  const std::function<bool(size_t, int64_t)>& keepGoing, bool resume,
                  const std::function<void(int64_t)>& onSent);

bool OpenTcp(Channel& channel, const std::string& host, int port);
Json RequestDesktop(Channel& channel, std::optional<std::array<int, 3>> args, bool flag);
bool OpenLine(Channel& channel);
bool Ping(Channel& channel);
void ServeReverse(const ChannelPtr& channel, IReceiver& receiver);
std::optional<bool> AskPhone(Channel& channel, const std::string& text);
bool OpenOnPhone(Channel& channel, const std::string& address);

// Helpers of the envelope.
Json Request(const char* type);
Json ErrorReply(const std::string& message, bool withCode = false);
std::string TypeOf(const Json& message);
// Reads one reply: ok returns it; anything else raises IoError with its message.
Json ExpectOk(Channel& channel);

}  // namespace PylonarLink
}  // namespace Pylonar::Link
