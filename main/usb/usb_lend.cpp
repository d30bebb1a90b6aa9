#include "main/usb/usb_lend.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <thread>
#include <typeinfo>
#include <vector>

#include "main/base/platform_hooks.h"
#include "main/usb/usb_recv_rules.h"
#include "main/usb/usb_share_service.h"
#include "platform/clock.h"

namespace Pylonar::Usb {

using Base::Platform;
namespace PL = Link::PylonarLink;

// Set once: the attached callback and the end of the run cannot both complete it.
class UsbLend::Completion {
 public:
  Completion() : future_(promise_.get_future().share()) {}
  void Set(UsbLend::Result r) {
    std::lock_guard lock(mu_);
    if (set_) return;
    set_ = true;
    promise_.set_value(std::move(r));
  }
  bool IsSet() {
    std::lock_guard lock(mu_);
    return set_;
  }
  std::shared_future<UsbLend::Result> Future() const { return future_; }

 private:
  std::mutex mu_;
  bool set_ = false;
  std::promise<UsbLend::Result> promise_;
  std::shared_future<UsbLend::Result> future_;
};

UsbLend::UsbLend(const UsbIpShare& share, UsbShareService& service, Neighbours neighbours)
    : share_(share), service_(service), n_(std::move(neighbours)) {}

UsbLend::~UsbLend() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, l] : lendings_) ids.push_back(id);
  }
  for (const auto& id : ids) Return(id);
  JoinAll();
}

void UsbLend::SetState(const std::shared_ptr<Lending>& l, int32_t state) {
  {
    std::lock_guard lock(mu_);
    l->State = state;
  }
  changed_();
}

bool UsbLend::IsReturned(const std::shared_ptr<Lending>& l) const {
  std::lock_guard lock(mu_);
  return l->Returned;
}

// Waits for the stream channel at most OpenMs of the clock; a channel that comes later is
// closed at once.
UsbLend::ChannelPtr UsbLend::OpenChannel(const Link::Peer& peer) const {
  struct Opening {
    std::mutex mu;
    std::condition_variable cv;
    UsbLend::ChannelPtr channel;
    bool answered = false, expired = false;
  };
  const auto& open = n_.openChannel;
  if (!open) return nullptr;
  auto op = std::make_shared<Opening>();
  auto timer = Sys::GetClock().Schedule(UsbLend::OpenMs, 0, [op] {
    std::lock_guard lock(op->mu);
    op->expired = true;
    op->cv.notify_all();
  });
  open(peer, 1, [op](UsbLend::ChannelPtr channel) {
    std::lock_guard lock(op->mu);
    if (op->expired || op->answered) {
      if (channel) channel->Dispose();
      return;
    }
    op->answered = true;
    op->channel = std::move(channel);
    op->cv.notify_all();
  });
  std::unique_lock lock(op->mu);
  op->cv.wait(lock, [&] { return op->answered || op->expired; });
  if (!op->answered) {
    op->expired = true;
    return nullptr;
  }
  return op->channel;
}

namespace {

// Thrown once a result is set, to go to the clean-up.
struct ToCleanUp {};

}  // namespace

void UsbLend::Run(Link::Peer peer, std::shared_ptr<Lending> l, bool alreadyShared, std::shared_ptr<Completion> done) {
  bool ownsBinding = false;
  try {
    auto conflict = n_.portConflict ? n_.portConflict() : share_.PortConflict();
    if (conflict) {
      Platform::Log("USB: port 3240 " + (conflict->empty() ? std::string("has no usbipd") : "is held by " + *conflict));
      done->Set({conflict->empty() ? std::string(UsbLend::UsbipdStopped) : UsbLend::PortTaken + *conflict, 0});
      throw ToCleanUp{};  // straight to the clean-up
    }
    auto bind = service_.Request('X', l->BusId);
    if (bind.Code == 'k') {
      ownsBinding = true;
    } else if (!(bind.Code == 'e' && alreadyShared)) {
      switch (bind.Code) {
        case 'b': done->Set({std::string(UsbLend::BadBusId), 0}); break;
        case 'e': done->Set({std::string(UsbLend::BindFailed), bind.Value}); break;
        case 'n': done->Set({std::string(UsbLend::ToolMissing), 0}); break;
        default: done->Set({std::string(UsbLend::ServiceUnusable), 0}); break;
      }
      throw ToCleanUp{};
    }
    if (IsReturned(l)) {
      done->Set({std::string(UsbLend::Returned), 0});
      throw ToCleanUp{};
    }
    SetState(l, 1);
    UsbLend::ChannelPtr channel = OpenChannel(peer);
    if (!channel) {
      done->Set({std::string(UsbLend::TimedOut), 0});
      throw ToCleanUp{};
    }
    {
      std::lock_guard lock(mu_);
      l->Link = channel;
      l->Route = PL::Route(*channel);
    }
    if (IsReturned(l)) {
      channel->Dispose();
      done->Set({std::string(UsbLend::Returned), 0});
      throw ToCleanUp{};
    }
    SetState(l, 2);
    auto attached = std::make_shared<std::atomic<bool>>(false);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    std::string peerName = peer.Name, name = l->Name, busId = l->BusId;
    auto timer = Sys::GetClock().Schedule(UsbLend::AttachMs, 0, [attached, expired, channel, peerName, name, busId] {
      if (attached->load()) return;
      expired->store(true);
      Platform::Log("USB: " + peerName + " did not attach " + name + " (" + busId + ") within 40 s");
      channel->Pipe().Dispose();
    });
    const auto& serve = n_.serve;
    auto onAttached = [this, l, attached, done] {
      attached->store(true);
      SetState(l, 3);
      done->Set({std::nullopt, 0});
    };
    std::optional<std::string> reason = serve ? serve(channel, l->BusId, l->Name, onAttached, l->VidPid)
                                              : share_.Serve(channel, l->BusId, l->Name, onAttached, l->VidPid);
    timer.reset();
    if (!attached->load()) {
      if (IsReturned(l)) done->Set({std::string(UsbLend::Returned), 0});
      else if (expired->load()) done->Set({std::string(UsbLend::TimedOut), 0});
      else if (!reason) done->Set({std::string(UsbLend::Ended), 0});
      else done->Set({*reason, 0});
    }
  } catch (const ToCleanUp&) {
    // A result is set; on to the clean-up.
  } catch (const Link::IoError& e) {
    Platform::Log("USB: lending to " + peer.Id + " failed: " + typeid(e).name());
    done->Set({std::string(UsbLend::Failed), 0});
  } catch (const std::exception& e) {
    Platform::Log(std::string("USB: lending ended: ") + e.what());
    done->Set({std::string(UsbLend::Ended), 0});
  }
  UsbLend::ChannelPtr channel;
  {
    std::lock_guard lock(mu_);
    channel = l->Link;
  }
  if (channel) channel->Dispose();
  if (ownsBinding) service_.Unbind(l->BusId);
  {
    std::lock_guard lock(mu_);
    auto it = lendings_.find(l->BusId);
    if (it != lendings_.end() && it->second == l) lendings_.erase(it);
  }
  Platform::Log("USB: lending of " + l->Name + " (" + l->BusId + ") is over");
  changed_();
}

std::string UsbLend::DefaultName() { return UsbRecvRules::DefaultName(); }

std::shared_future<UsbLend::Result> UsbLend::Lend(const Link::Peer& peer, const UsbIpShare::Device& device,
                                                  bool autoShared) {
  auto done = std::make_shared<Completion>();
  auto l = std::make_shared<Lending>();
  l->BusId = device.BusId;
  l->Name = device.Description.empty() ? DefaultName() : device.Description;
  l->PeerId = peer.Id;
  l->VidPid = device.VidPid();
  l->Auto = autoShared;
  {
    std::lock_guard lock(mu_);
    if (lendings_.count(l->BusId)) {
      done->Set({std::string(AlreadyLent), 0});
      return done->Future();
    }
    lendings_[l->BusId] = l;
  }
  changed_();
  std::lock_guard lock(mu_);
  // Threads that have ended are joined here, so the list stays short.
  auto& threads = threads_;
  for (auto it = threads.begin(); it != threads.end();) {
    if (it->second->load()) {
      it->first.join();
      it = threads.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  threads.emplace_back(std::thread([this, peer, l, flagged = device.Flagged, done, finished] {
    std::string name = (ThreadPrefix + l->BusId).substr(0, 15);
    ::pthread_setname_np(::pthread_self(), name.c_str());
    Run(peer, l, flagged, done);
    finished->store(true);
  }), finished);
  return done->Future();
}

void UsbLend::Return(const std::string& busId) {
  ChannelPtr channel;
  {
    std::lock_guard lock(mu_);
    auto it = lendings_.find(busId);
    if (it == lendings_.end()) return;
    it->second->Returned = true;
    channel = it->second->Link;
    Platform::Log("USB: returning " + it->second->Name + " (" + busId + ")");
  }
  if (channel) channel->Pipe().Dispose();
}

void UsbLend::ReturnAll(const std::string& peerId) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, l] : lendings_) {
      if (l->PeerId == peerId) ids.push_back(id);
    }
  }
  for (const auto& id : ids) Return(id);
}

std::shared_ptr<UsbLend::Lending> UsbLend::Find(const std::string& busId) const {
  std::lock_guard lock(mu_);
  auto it = lendings_.find(busId);
  return it == lendings_.end() ? nullptr : it->second;
}

std::optional<UsbLend::Lending> UsbLend::Snapshot(const std::string& busId) const {
  std::lock_guard lock(mu_);
  auto it = lendings_.find(busId);
  if (it == lendings_.end()) return std::nullopt;
  return *it->second;
}

bool UsbLend::IsLending(const std::string& peerId) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, l] : lendings_) {
    if (l->PeerId == peerId) return true;
  }
  return false;
}

void UsbLend::JoinAll() {
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.first.join();
}

}  // namespace Pylonar::Usb
