/*
 * Counts the password checks in progress under a mutex and makes a caller wait on a condition
 * variable until a slot is free. PasswordSlot takes a slot in its constructor and gives it back in
 * its destructor, which keeps Take and Give paired.
 */
#include "cloud_service/password_gate.h"

#include <chrono>

namespace Pylonar::CloudService {

bool PasswordGate::Take(int64_t waitMs) {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return running_ < slots_; })) return false;
  ++running_;
  return true;
}

void PasswordGate::Give() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  freed_.notify_one();
}

int64_t PasswordGate::Running() {
  std::lock_guard lock(mu_);
  return running_;
}

void PasswordGate::OnBegin(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onBegin_ = std::move(hook);
}

void PasswordGate::Began() {
  ++begun_;
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = onBegin_;
  }
  if (hook) hook();
}

namespace {

// How long a password check waits for a slot before its request is answered 503.
constexpr int64_t PasswordSlotWaitMs = 1000;

}  // namespace

int64_t PasswordCostMb(const std::string& cost) {
  if (cost == "interactive") return 64;
  if (cost == "sensitive") return 1024;
  if (cost == "min") return 1;
  return 256;
}

PasswordSlot::PasswordSlot(PasswordGate& gate) : gate_(gate) {
  if (!gate_.Take(PasswordSlotWaitMs)) throw ServiceBusy("every password check is taken");
  // A constructor that throws gets no destructor call, so when the hook run by Began throws, the
  // slot must be given back here or it would stay taken.
  try {
    gate_.Began();
  } catch (...) {
    gate_.Give();
    throw;
  }
}

}  // namespace Pylonar::CloudService
