/*
 * Gives the watcher callbacks that reach the session through a weak pointer to a shared State,
 * whose reach Close empties under the lock.
 */
#include "main/serve/stream/session_tap.h"

namespace Pylonar::Companion {

void SessionTap::Open(StreamTapInfo info, Reach reach) {
  if (!n_.openTap) return;
  {
    std::lock_guard<std::mutex> hold(state_->m);
    state_->reach = std::move(reach);
  }
  std::weak_ptr<State> state = state_;
  // Each call runs under the state's lock, so that the session cannot end under it.
  auto with = [state](auto f) {
    if (auto st = state.lock()) {
      std::lock_guard<std::mutex> hold(st->m);
      if (st->reach) return f(*st->reach);
    }
    // Once the reach is gone, a call yields a value-initialised result: null for the encoder, 0
    // for the rates.
    return decltype(f(std::declval<Reach&>()))();
  };
  info.keyRequest = [with](bool urgent) {
    with([urgent](Reach& r) {
      r.keyRequest(urgent);
      return 0;
    });
  };
  info.session = [with] { return with([](Reach& r) { return r.encoder(); }); };
  info.currentFps = [with] { return with([](Reach& r) { return r.fps(); }); };
  info.currentKbps = [with] { return with([](Reach& r) { return r.kbps(); }); };
  auto tap = n_.openTap(info);
  std::atomic_store(&tap_, tap);
}

void SessionTap::Close() {
  {
    // Taking the lock waits for a callback already running in the session.
    std::lock_guard<std::mutex> hold(state_->m);
    state_->reach.reset();
  }
  // The exchange hands the tap out once, so a repeated Close does not call closeTap again.
  auto tap = std::atomic_exchange(&tap_, std::shared_ptr<StreamTap>());
  if (tap && n_.closeTap) n_.closeTap(tap);
}

}  // namespace Pylonar::Companion
