// The watching tap of one viewer session: a second device that watches the stream gets it
// through the tap the session opens once it streams. The tap's own calls (a key frame, the
// encoder, its rate and bit rate now) reach the session only while it runs: a call after the
// close does nothing. Private to the stream library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/stream_tap.h"

namespace Pylonar::Companion {

class SessionTap {
 public:
  // What the tap's calls reach of the session while it runs.
  struct Reach {
    std::function<void(bool urgent)> keyRequest;
    std::function<void*()> encoder;
    std::function<int32_t()> fps, kbps;
  };

  explicit SessionTap(const StreamNeighbours& n) : n_(n) {}

  // Opens the tap of the stream `info` tells (its calls are filled from `reach`), when the
  // program watches streams.
  void Open(StreamTapInfo info, Reach reach);
  // The tap, from any thread (none before it opened and after it closed).
  std::shared_ptr<StreamTap> Get() const { return std::atomic_load(&tap_); }
  void Close();

 private:
  struct State {
    std::mutex m;
    std::optional<Reach> reach;  // under m
  };
  const StreamNeighbours& n_;
  std::shared_ptr<StreamTap> tap_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace Pylonar::Companion
