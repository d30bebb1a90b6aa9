// Renders connecting cards at a few steps and clock values in the dark and the light look to
// PNG files, for a person to look at: designs_connecting_sample <folder>.
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/designs/connecting/connect_anims.h"
#include "main/designs/connecting/connect_card.h"
#include "main/designs/connecting/connect_preview.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/sample_shots.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

using namespace Pylonar;
using namespace Pylonar::UI;

namespace {

// A clock that stands still where the sample puts it.
class StillClock : public Sys::Clock {
 public:
  int64_t now = 1'000'000;
  int64_t TickMs() override { return now; }
  int64_t UnixMs() override { return 1'767'225'600'000 + now; }
  // Timers never fire: the callback is dropped and an inert timer handed back. What a card shows
  // then depends only on where the sample puts the clock.
  std::unique_ptr<Sys::Timer> Schedule(int64_t, int64_t, std::function<void()>) override {
    struct None : Sys::Timer {
      void Cancel() override {}
    };
    return std::make_unique<None>();
  }
  // Sleeping moves the clock forward instead of blocking the thread.
  void SleepMs(int64_t ms) override { now += ms; }
};

struct Shot {
  const char* name;
  std::optional<std::string> design;
  bool terminal;
  int step;
  // The card's whole age when it is saved; the step is changed halfway through it.
  int64_t ageMs;
};

}  // namespace

int main(int argc, char** argv) {
  SampleShots sample(argc, argv);
  StillClock clock;
  // Installed before any card is built, so that start times are taken from the still clock.
  Sys::SetClock(&clock);
  sample.Still();
  const std::vector<Shot> shots = {
      {"plain-desktop", Look::DefaultDesign, false, 1, 4300},
      {"plain-shell", Look::DefaultDesign, true, 2, 2600},
      {"star-row", "aurora", false, 1, 1400},
      {"blossom", "blossom", false, 1, 2100},
      {"typed", "typed", true, 1, 900},
      {"yarn", Designs::Yarn, false, 1, 1800},
      {"comet", "comet", false, 2, 2900},
      {"liquid", "liquid", false, 1, 1300},
      {"bounce", Designs::Bounce, false, 0, 1900},
      {"chevron-shell", Designs::Chevron, true, 1, 2500},
      {"glass", "glasspill", false, 1, 700},
      {"arc", Designs::Arc, false, 2, 3100},
  };
  for (const char* scheme : {Look::Dark, Look::Light}) {
    // Set before the page is built, because the accent colour is read from the current look just
    // below.
    Look::Set(Look::DefaultDesign, scheme);
    for (const Shot& s : shots) {
      // Each shot starts from the same instant, so its picture does not depend on the shots before
      // it.
      clock.now = 1'000'000;
      auto* page = new QWidget;
      page->setAutoFillBackground(true);
      auto* v = new QVBoxLayout(page);
      v->setContentsMargins(40, 32, 40, 32);
      QColor accent = Ui::AccentTone.Color();
      QWidget* anim = s.terminal ? new TerminalAnim(accent, TerminalAnim::Command("dev", "build-server", 2222)) : nullptr;
      auto* card = new ConnectCard(QString::fromUtf8("사무실 PC"), QStringLiteral("192.168.0.24:3389"),
                                   s.terminal ? QStringLiteral("SSH") : QStringLiteral("RDP"),
                                   QString(QChar(s.terminal ? 0x276F : 0x25A3)),
                                   s.terminal ? std::optional(ConnectCard::ShellSteps()) : std::nullopt, anim, s.design);
      // Half the age passes before the step changes and the rest after it: at 4300 ms the card is
      // 4.3 s old and its step 2.15 s. Subtracting the half, rather than adding it twice, keeps
      // the sum exact for odd ages.
      clock.now += s.ageMs / 2;
      card->SetStep(s.step);
      clock.now += s.ageMs - s.ageMs / 2;
      // Called by hand, since no timer runs to refresh the elapsed time.
      card->UpdateElapsed();
      auto* msg = Ui::Text(Tr("안전하게 연결하는 중이에요"), 14, Tone::Fixed(0xFFFFFFFFu), 600, true);
      msg->setAlignment(Qt::AlignHCenter);
      card->Message()->SetContent(msg);
      auto* cancel = Ui::Button(Tr("취소"), false);
      card->Action()->SetContent(cancel);
      v->addWidget(card, 0, Qt::AlignCenter);
      // The page is never shown here, so it has to take its size from the layout before it is
      // saved.
      page->adjustSize();
      sample.Save(page, QString("card-") + s.name + "-" + scheme + ".png");
      // The layout made the card a child of the page, so it goes too.
      delete page;
    }
  }
  // The clock is a local of main and must be uninstalled before it goes out of scope.
  Sys::SetClock(nullptr);
  return 0;
}
