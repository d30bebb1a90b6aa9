// This PC's services with the game host's start-up work added to those of the PC panels:
// the game-features switch and the lid at start, and thawing a game or undoing a frame-rate
// cap that an earlier run left behind.
#pragma once

#include <memory>

#include "main/serve/neighbours/serve_services.h"
#include "main/serve/neighbours/stream_game.h"

namespace Pylonar::Companion {

class FpsCap;
class GamePause;

// A game-mode stream session's hooks over the game pause `pause`, the frame-rate cap `cap` and
// the GPU hold.
StreamGameHooks GameHostHooks(std::shared_ptr<FpsCap> cap, std::shared_ptr<GamePause> pause);

// The program's game pause: it freezes this session's foreground program and thaws when the
// session is unlocked (logind's locked hint going from set to clear).
std::shared_ptr<GamePause> SessionGamePause();

class GameHostPc final : public HostPc {
 public:
  // `cap` and `pause` are the frame-rate cap and the game pause whose records an earlier run may
  // have left.
  GameHostPc(std::shared_ptr<HostPc> panels, std::shared_ptr<FpsCap> cap, std::shared_ptr<GamePause> pause)
      : panels_(std::move(panels)), cap_(std::move(cap)), pause_(std::move(pause)) {}
  bool PcManageRequest(const LinkChannel& link, const nlohmann::json& request) override {
    return panels_->PcManageRequest(link, request);
  }
  void StartSoundTimes() override { panels_->StartSoundTimes(); }
  void InitGamePause() override;
  void StartGameFeatures() override;
  void StartGamePause() override;
  bool VirtualMonitorAvailable() override { return panels_->VirtualMonitorAvailable(); }
  void StartDisplayLayout(const std::string& reason) override { panels_->StartDisplayLayout(reason); }
  void StartUiaHost() override { panels_->StartUiaHost(); }
  void StartStatsHistory() override { panels_->StartStatsHistory(); }
  std::optional<std::string> ProgramIcon(const std::string& path) override { return panels_->ProgramIcon(path); }
  std::optional<std::string> Cover(const std::string& path, int width, int height, int maxBytes) override {
    return panels_->Cover(path, width, height, maxBytes);
  }

 private:
  std::shared_ptr<HostPc> panels_;
  std::shared_ptr<FpsCap> cap_;
  std::shared_ptr<GamePause> pause_;
};

}  // namespace Pylonar::Companion
