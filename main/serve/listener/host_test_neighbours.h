// The companion host's neighbours for tests: each call answers through the function a test
// set, else as the host's defaults do. ScopedCompanionHostNeighbours makes a host over them and
// stops it at its end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/serve/listener/host.h"
#include "main/serve/listener/host_neighbours.h"

namespace Pylonar::Companion {

struct TestCompanionHostNeighbours final : CompanionHostNeighbours {
  using Prompt = std::function<std::function<void()>(const std::string& title, const std::string& subtitle,
                                                     const std::string& code, const std::string& button,
                                                     std::function<void()> refuse)>;
  std::function<bool()> isSignedIn;
  std::function<std::optional<std::string>()> linkSecret;
  std::function<std::string()> accountId;
  // The UI thread's work runs at once on the caller's thread.
  bool postAtOnce = false;
  Prompt showPairingPrompt;
  std::function<std::unique_ptr<CompanionHost::Announcement>()> newResponder;
  std::function<bool(const CompanionHost::LinkPtr&, const Json&)> deviceRequest;

  bool IsSignedIn() override { return isSignedIn ? isSignedIn() : CompanionHostNeighbours::IsSignedIn(); }
  std::optional<std::string> LinkSecret() override {
    return linkSecret ? linkSecret() : CompanionHostNeighbours::LinkSecret();
  }
  std::string AccountId() override { return accountId ? accountId() : CompanionHostNeighbours::AccountId(); }
  void Post(std::function<void()> work) override {
    if (postAtOnce) work();
    else CompanionHostNeighbours::Post(std::move(work));
  }
  std::function<void()> ShowPairingPrompt(const std::string& title, const std::string& subtitle,
                                          const std::string& code, const std::string& button,
                                          std::function<void()> refuse) override {
    return showPairingPrompt ? showPairingPrompt(title, subtitle, code, button, std::move(refuse))
                             : CompanionHostNeighbours::ShowPairingPrompt(title, subtitle, code, button, std::move(refuse));
  }
  bool DeviceRequest(const CompanionHost::LinkPtr& session, const Json& message) override {
    return deviceRequest ? deviceRequest(session, message) : CompanionHostNeighbours::DeviceRequest(session, message);
  }
  std::unique_ptr<CompanionHost::Announcement> NewResponder() override {
    return newResponder ? newResponder() : CompanionHostNeighbours::NewResponder();
  }
};

struct ScopedCompanionHostNeighbours {
  ScopedCompanionHostNeighbours() = default;
  ~ScopedCompanionHostNeighbours() { Stop(); }
  // Stops the host (as a signed-out account does).
  void Stop() {
    neighbours->isSignedIn = [] { return false; };
    host->Refresh();
  }
  // Stops the host and makes another with these limits, not yet started.
  void Remake(CompanionHost::Limits limits) {
    const auto signedIn = neighbours->isSignedIn;
    Stop();
    neighbours->isSignedIn = signedIn;
    host = std::make_shared<CompanionHost>(neighbours, limits);
  }
  ScopedCompanionHostNeighbours(const ScopedCompanionHostNeighbours&) = delete;
  ScopedCompanionHostNeighbours& operator=(const ScopedCompanionHostNeighbours&) = delete;
  TestCompanionHostNeighbours* operator->() { return neighbours.get(); }
  std::shared_ptr<TestCompanionHostNeighbours> neighbours = std::make_shared<TestCompanionHostNeighbours>();
  std::shared_ptr<CompanionHost> host = std::make_shared<CompanionHost>(neighbours);
};

}  // namespace Pylonar::Companion
