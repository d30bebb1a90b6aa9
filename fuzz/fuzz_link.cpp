// The device link as the other side sees it: the handshake (both sides) and frames of kind 1
// and 2. Arbitrary bytes never complete a handshake (they cannot prove the secret) and never
// open as a frame; a frame we seal opens to the same payload, and a changed one is refused.
// Every failure is one of the link's own errors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pipe.h"
#include "main/link/link.h"

using namespace Pylonar;
using namespace Pylonar::Link;
using Fuzz::MemoryPipe;

namespace {

const std::array<uint8_t, 32> LinkKey{7, 7, 7, 1, 2, 3};

template <typename Fn>
void ExpectLinkError(Fn&& fn) {
  try {
    fn();
  } catch (const IoError&) {
  } catch (const AuthenticationFailed&) {
  } catch (const FormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  switch (data[0] % 4) {
    case 0: {  // we accept; the input is what the connecting device sends
      auto pipe = std::make_shared<MemoryPipe>(body);
      ExpectLinkError([&] {
        auto ch = PylonarLink::Accept(pipe, "account-secret", "server-id", "Server");
        FUZZ_CHECK(ch == nullptr);
      });
      break;
    }
    case 1: {  // we connect; the input is the other side's answer
      auto pipe = std::make_shared<MemoryPipe>(body);
      ExpectLinkError([&] {
        auto ch = PylonarLink::Connect(pipe, "account-secret", "client-id", "Client");
        FUZZ_CHECK(ch == nullptr);
      });
      break;
    }
    case 2: {  // frames on an open channel, straight from the input
      auto pipe = std::make_shared<MemoryPipe>(body);
      PylonarLink::Channel ch(pipe, LinkKey, false, "peer", "peer-id");
      ExpectLinkError([&] {
        for (int i = 0; i < 4; ++i) {
          PylonarLink::Receive(ch);
          FUZZ_CHECK(false);  // nothing the fuzzer makes carries a valid tag
        }
      });
      break;
    }
    default: {  // a frame we seal, then perhaps one byte changed by the input
      auto sender = std::make_shared<MemoryPipe>(std::vector<uint8_t>{});
      PylonarLink::Channel tx(sender, LinkKey, true, "peer", "peer-id");
      std::vector<uint8_t> payload(body.begin(), body.begin() + std::min<size_t>(body.size(), 4096));
      uint8_t kind = (data[0] & 4) ? PylonarLink::KindRaw : PylonarLink::KindJson;
      PylonarLink::Send(tx, kind, payload);
      PylonarLink::Flush(tx);  // the frame is written by the channel's writer thread
      auto wire = sender->out;
      bool changed = false;
      if (body.size() >= 2 && body[0] != 0) {
        wire[body[1] % wire.size()] ^= body[0];
        changed = true;
      }
      auto receiver = std::make_shared<MemoryPipe>(wire);
      PylonarLink::Channel rx(receiver, LinkKey, false, "peer", "peer-id");
      bool opened = false;
      ExpectLinkError([&] {
        auto [got, gotKind] = PylonarLink::Receive(rx);
        opened = true;
        FUZZ_CHECK(!changed);
        FUZZ_CHECK(got == payload);
        FUZZ_CHECK(gotKind == kind);
      });
      if (!changed) FUZZ_CHECK(opened);
      break;
    }
  }
  return 0;
}
