// The battle window: a watched boss fight played out in slowed real time over the boss stage,
// with the two health bars, the last log lines, the dodge button (and the space key) while a big
// attack winds up, a 1x/2x speed switch, and the result panel once the fight has been settled.
// One battle window at a time; UI thread only.
//
// The fight belongs to its AdvBossLive: the window settles it when it ends, and letting the
// live fight go before that plays it out as it stands, so closing early never undoes a fight.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QString>
#include <QWidget>

#include "main/play/adventure/adv_boss.h"
#include "main/play/adventure/adv_sound.h"
#include "main/kit/tone.h"

namespace Pylonar::Play {
class AdvGame;
class AdvBossLive;
}  // namespace Pylonar::Play

namespace Pylonar::UI {

class Modal;

class AdvBattle {
 public:
  static constexpr int Width = 760;
  static constexpr int SceneHeight = 260;
  static constexpr int TickMs = 33;
  static constexpr double IntroMs = -1400;
  static constexpr double IdleDodgeOpacity = 0.55;
  static constexpr int ResultDelayMs = 500;
  static constexpr int LineGapMs = 400;

  struct Services {
    std::shared_ptr<Play::AdvGame> game;
    std::function<void(Play::AdvSound::Sfx, double)> play;
    std::function<void(const std::string& track)> music;
    std::function<void()> stopMusic;
    // The card button of a journal milestone, or none (a won zone boss shows it).
    std::function<QWidget*(int milestone)> cardButton;
  };

  // Shows the window modally and returns when it closes. While one is open the call only lets
  // the live fight go.
  static void Show(QWidget* owner, std::shared_ptr<Play::AdvBossLive> live, Services services);
  // The window, built with its timer running and not shown; none (and the fight let go) while
  // one is open. The window is open from here until it is destroyed.
  static Modal* Make(QWidget* owner, std::shared_ptr<Play::AdvBossLive> live, Services services);

  // The fight clock after `elapsedMs` of real time: the intro at full speed, the fight at 45 %,
  // the last 700 ms before the end at a further 35 %, all times the speed.
  static double Advance(double nowMs, double elapsedMs, int speed, double endMs);
  static QString LineText(const Play::AdvBoss::Line& line, int heroClass, int level, const QString& bossName);
  static QString BossName(int zone, int floor);
  static QWidget* ResultPanel(const Play::AdvBoss::BossResult& result, const Play::AdvState& state, bool light,
                              std::function<void()> close, QWidget* cardButton = nullptr);

  class HpBar : public QWidget {
   public:
    HpBar(bool rightToLeft, Tone fill);
    double Fraction = 1;
    double Shield = 0;
    bool RightToLeft = false;
    Tone Fill;
    QSize sizeHint() const override { return {200, 7}; }
    // The health and shield spans (x, width) for a bar of width w.
    static std::pair<double, double> HealthSpan(double fraction, bool rightToLeft, double w);
    static std::pair<double, double> ShieldSpan(double fraction, double shield, bool rightToLeft, double w);

   protected:
    void paintEvent(QPaintEvent*) override;
  };
};

}  // namespace Pylonar::UI
