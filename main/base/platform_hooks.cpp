#include "main/base/platform_hooks.h"

#include <memory>
#include <mutex>

namespace Pylonar::Base {

namespace {

// Each hook is held as an immutable function behind a shared pointer: a call copies the
// pointer under the lock and runs the function outside it, so a hook may be replaced while
// another thread is inside the old one.
template <class F>
class Hook {
 public:
  void Set(F fn) {
    auto p = fn ? std::make_shared<const F>(std::move(fn)) : nullptr;
    std::lock_guard lock(mu_);
    fn_ = std::move(p);
  }
  std::shared_ptr<const F> Get() {
    std::lock_guard lock(mu_);
    return fn_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const F> fn_;
};

struct Neighbours {
  Hook<std::function<void(std::string_view)>> log;
  Hook<std::function<void()>> quit;
  Hook<std::function<void(std::function<void()>)>> runOnUi;
  std::mutex vaultMu;
  ::Pylonar::Hosts::Vault* vault = nullptr;
  Hook<std::function<std::optional<std::string>()>> readText;
  Hook<std::function<void(const std::string&)>> writeText;
  Hook<std::function<std::optional<std::vector<uint8_t>>()>> readImage;
  Hook<std::function<void(const std::vector<uint8_t>&)>> writeImage;
};

Neighbours& H() {
  // Never destroyed: threads that outlive main may still log.
  static Neighbours* h = new Neighbours;
  return *h;
}

}  // namespace

void Platform::Log(std::string_view text) {
  if (auto f = H().log.Get()) (*f)(text);
}
void Platform::SetLog(std::function<void(std::string_view)> hook) { H().log.Set(std::move(hook)); }

void Platform::Quit() {
  if (auto f = H().quit.Get()) (*f)();
}
void Platform::SetQuit(std::function<void()> hook) { H().quit.Set(std::move(hook)); }

void Platform::RunOnUi(std::function<void()> action) {
  if (!action) return;
  if (auto f = H().runOnUi.Get()) {
    (*f)(std::move(action));
  } else {
    action();
  }
}
void Platform::SetRunOnUi(std::function<void(std::function<void()>)> hook) { H().runOnUi.Set(std::move(hook)); }

::Pylonar::Hosts::Vault* Platform::Vault() {
  std::lock_guard lock(H().vaultMu);
  return H().vault;
}
void Platform::SetVault(::Pylonar::Hosts::Vault* vault) {
  std::lock_guard lock(H().vaultMu);
  H().vault = vault;
}

std::optional<std::string> Platform::ReadClipboardText() {
  if (auto f = H().readText.Get()) return (*f)();
  return std::nullopt;
}
void Platform::SetReadClipboardText(std::function<std::optional<std::string>()> hook) {
  H().readText.Set(std::move(hook));
}
void Platform::WriteClipboardText(const std::string& text) {
  if (auto f = H().writeText.Get()) (*f)(text);
}
void Platform::SetWriteClipboardText(std::function<void(const std::string&)> hook) {
  H().writeText.Set(std::move(hook));
}

std::optional<std::vector<uint8_t>> Platform::ReadClipboardImage() {
  if (auto f = H().readImage.Get()) return (*f)();
  return std::nullopt;
}
void Platform::SetReadClipboardImage(std::function<std::optional<std::vector<uint8_t>>()> hook) {
  H().readImage.Set(std::move(hook));
}
void Platform::WriteClipboardImage(const std::vector<uint8_t>& bytes) {
  if (auto f = H().writeImage.Get()) (*f)(bytes);
}
void Platform::SetWriteClipboardImage(std::function<void(const std::vector<uint8_t>&)> hook) {
  H().writeImage.Set(std::move(hook));
}

}  // namespace Pylonar::Base
