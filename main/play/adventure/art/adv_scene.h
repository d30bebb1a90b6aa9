// The adventure as a small living picture: the hero walks through the zone, meets the foe the
// engine met, trades fourteen blows with it, beats it and picks up the gold, in a loop of 30
// seconds kept in step with the game's heartbeat. It can instead show the hero waiting before
// the boss, or resting by the fire. The control repaints itself every 90 ms while it is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include <QTimer>
#include <QWidget>

#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvScene {

struct Phase {
  int Cycle = 0;
  double Seconds = 0;
  bool Clocked = false;
  bool operator==(const Phase&) const = default;
};

inline constexpr uint32_t BarColour = 0xFF7AE89Au, DamageColour = 0xFFFF6A5Au, CritColour = 0xFFFFD86Bu,
                          GoldColour = 0xFFFFD040u, SkillCallColour = 0xFF6AD0FFu, FoeFallback = 0xFFB8C0E0u;

// From the control's own seconds, or from the heartbeat clock when it is set (nowMs: the tick now).
Phase PhaseOf(double seconds, int64_t clockMs, int64_t nowMs);
double StepFraction(const Phase& p);
int StepOf(const Phase& p);  // the unclamped step number, negative before the first blow
bool IsHeroTurn(const Phase& p);
int TurnsDone(const Phase& p, bool heroSide);
int WalkColumn(const Phase& p);
int32_t Mix(uint32_t x);
bool IsCrit(int heroClass, const Phase& p);
std::pair<int, bool> FoeOf(const AdvState& s, const Phase& p);
void DrawBar(Designs::Canvas& c, double x, double y, double width, double height, double fraction);

struct CueResult {
  bool Played = false;
  int32_t Cue = 0;
  AdvSound::Sfx Effect = AdvSound::Sfx::Hit;
  double Volume = 0;
};
// The sound of the moment, once per cue number (`last`: the last one played).
CueResult Cue(const AdvState& s, const Phase& p, int32_t last);

void DrawIdle(Designs::Canvas& c, const QRectF& r, const AdvState& s, bool light, double scale, double t);
void DrawFight(Designs::Canvas& c, const QRectF& r, const AdvState& s, bool light, double scale, double t, bool detail,
               const Phase& p);

}  // namespace AdvScene

class AdvSceneView : public QWidget {
 public:
  explicit AdvSceneView(QWidget* parent = nullptr);

  AdvState State;
  double PixelScale = 4.0;
  double CornerRadius = 0;
  bool Live = false;
  bool BossWait = false;
  bool Detail = false;
  bool CueSounds = false;
  // The game's heartbeat (tick ms, 0 before the first), the tick count, the light look and
  // the cue player; the program sets them, tests pass fixed ones.
  std::function<int64_t()> Clock = [] { return int64_t{0}; };
  std::function<int64_t()> Now;
  std::function<bool()> LightLook = [] { return false; };
  std::function<void(AdvSound::Sfx, double)> PlayCue;

  void Render(Designs::Canvas& c);
  bool Repainting() const { return timer_ != nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int64_t start_ = 0;
  int32_t lastCue_ = std::numeric_limits<int32_t>::min();
  QTimer* timer_ = nullptr;
};

}  // namespace Pylonar::Play
