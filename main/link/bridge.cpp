/*
 * Copies bytes both ways with two blocking loops: a pump thread reads the stream, while the
 * calling thread reads the channel.
 */
#include "main/link/bridge.h"

#include <atomic>
#include <thread>

#include "main/link/messages.h"
#include "main/link/requests.h"

namespace Pylonar::Link::PylonarLink {

bool Bridge(const ChannelPtr& channel, const std::shared_ptr<TcpClient>& stream) {
  std::atomic<bool> localEnded{false};
  std::thread pump([&] {
    Bytes buf(65536);
    try {
      for (;;) {
        const size_t n = stream->Read(buf.data(), buf.size());
        if (n == 0) break;
        Send(*channel, KindRaw, buf.data(), n);
      }
    } catch (...) {
    }
    localEnded.store(true);
    try {
      SendJson(*channel, Request(Msg::End));
    } catch (...) {
    }
  });
  try {
    for (;;) {
      auto [payload, kind] = ReceiveView(*channel);
      if (kind != KindRaw) break;
      stream->WriteAll(payload.data(), payload.size());
    }
  } catch (...) {
  }
  // Read before the stream is disposed, because disposal can end the pump's read and set the flag
  // too.
  const bool ended = localEnded.load();
  stream->Dispose();
  try {
    channel->Dispose();
  } catch (...) {
  }
  // The pump uses this function's locals by reference, so it must finish first.
  pump.join();
  return !ended;
}

}  // namespace Pylonar::Link::PylonarLink
