/*
 * Asks a linked phone for a yes or no, or checks that it answers at all, through PhoneCalls::Reach
 * and without relay servers. Approve and Answers look the phone up by id inside a spawned task,
 * run the blocking ApproveNow or AnswersNow there, and deliver the result on the UI thread. An
 * approval has three outcomes: true, false, and none for a cancel, a failure or an unclear answer.
 */
#include "main/phone/link/phone_approvals.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/link/requests.h"
#include "platform/clock.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }
}  // namespace

std::vector<PhoneApproval::Phone> PhoneApprovals::Peers() {
  std::vector<Phone> out;
  for (const auto& p : roster_.LivePeers()) out.push_back({p.Id, p.Name});
  return out;
}

// Blocks until the phone answers, the link fails or the flag is set. A null flag means that the
// request can't be cancelled.
std::optional<bool> PhoneApprovals::ApproveNow(const Peer& peer, const std::string& request, const Cancel& cancel) {
  const int64_t started = Sys::TickMs();
  auto cancelled = [&] { return cancel && cancel->load(); };
  std::optional<bool> result;
  try {
    calls_.Reach(
        peer, true,
        [&](const PL::ChannelPtr& link) {
          if (cancelled()) return;
          // A cancel closes the link, so that a wait for the phone's answer ends at once.
          std::mutex m;
          std::condition_variable cv;
          bool answered = false;
          // AskPhone blocks this thread, so a second one watches the flag. Nothing signals cv when
          // the flag is set, hence the 50 ms polling.
          std::thread watch([&] {
            std::unique_lock lock(m);
            while (!answered && !cancelled()) cv.wait_for(lock, std::chrono::milliseconds(50));
            if (!answered) link->Dispose();
          });
          try {
            result = PL::AskPhone(*link, request);
          } catch (...) {
            {
              std::lock_guard lock(m);
              answered = true;
            }
            // The watcher must be joined on this path too: it uses locals by reference, and
            // destroying a joinable std::thread ends the program.
            cv.notify_all();
            watch.join();
            throw;
          }
          {
            std::lock_guard lock(m);
            answered = true;
          }
          cv.notify_all();
          watch.join();
        },
        false);
  } catch (const std::exception& e) {
    Log("approval \"" + request + "\" by " + peer.Name + " after " + std::to_string(Sys::TickMs() - started) +
        " ms: " + (cancelled() ? std::string("cancelled") : std::string(e.what())));
    return std::nullopt;
  }
  // A yes that arrived before the cancel took effect still counts, while a refusal or a missing
  // answer becomes none.
  if (cancelled() && result != std::optional<bool>(true)) {
    Log("approval \"" + request + "\" by " + peer.Name + " cancelled after " + std::to_string(Sys::TickMs() - started) + " ms");
    return std::nullopt;
  }
  Log("approval \"" + request + "\" by " + peer.Name + ": " +
      (result ? (*result ? "approved" : "refused") : "no answer") + " after " +
      std::to_string(Sys::TickMs() - started) + " ms");
  return result;
}

bool PhoneApprovals::AnswersNow(const Peer& peer) {
  try {
    // The empty call is enough, because Reach runs it only after the handshake and the identity
    // check.
    calls_.Reach(peer, false, [](const PL::ChannelPtr&) {}, false);
    return true;
  } catch (...) {
    return false;
  }
}

void PhoneApprovals::Approve(const std::string& phoneId, const std::string& kind, Cancel cancel,
                           std::function<void(std::optional<bool>)> done) {
  tasks_.Spawn([this, phoneId, kind, cancel, done = std::move(done)] {
    std::optional<bool> result;
    std::optional<Peer> peer;
    for (const auto& p : roster_.PhonePeers())
      if (p.Id == phoneId) peer = p;
    if (peer) result = ApproveNow(*peer, kind, cancel);
    // An id that names no linked phone still reports back, with none, so the caller isn't left
    // waiting.
    Base::Platform::RunOnUi([done, result] { done(result); });
  });
}

void PhoneApprovals::Answers(const std::string& phoneId, std::function<void(bool)> done) {
  tasks_.Spawn([this, phoneId, done = std::move(done)] {
    bool ok = false;
    for (const auto& p : roster_.PhonePeers())
      if (p.Id == phoneId) ok = AnswersNow(p);
    Base::Platform::RunOnUi([done, ok] { done(ok); });
  });
}

}  // namespace Pylonar::Link
