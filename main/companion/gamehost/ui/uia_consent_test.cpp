// The consent question on a real X server (Xvfb), grabbed as the person would see it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "main/base/prefs.h"
#include "main/companion/gamehost/ui/uia_consent.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/motion.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Companion {
namespace {

TEST(UiaConsent, FourChoicesInOrderOnAnXServer) {
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << why;
  ::setenv("DISPLAY", x.Name().c_str(), 1);
  qputenv("QT_QPA_PLATFORM", "xcb");
  int argc = 1;
  char name[] = "gamehost_ui_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QFont f("DejaVu Sans");
  f.setPixelSize(13);
  QApplication::setFont(f);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
  UI::Motion::SetSwitch([] { return false; });

  struct Case {
    int button;  // in footer order
    UiaChoice want;
  } cases[] = {{0, UiaChoice::AlwaysDeny}, {1, UiaChoice::Deny}, {2, UiaChoice::AllowHour}, {3, UiaChoice::AlwaysAllow}};
  bool shot = false;
  for (const auto& c : cases) {
    UiaChoice choice = UiaChoice::Deny;
    std::unique_ptr<UI::Modal> m(UiaConsent::Make(nullptr, "Laptop (office)", choice));
    std::vector<QPushButton*> buttons;
    for (auto* b : m->findChildren<QPushButton*>())
      if (!b->text().isEmpty()) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 4u);
    auto* poll = new QTimer(m.get());
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      if (!m->windowHandle() || !m->windowHandle()->isExposed()) return;
      poll->stop();
      QTimer::singleShot(400, m.get(), [&] {
        std::sort(buttons.begin(), buttons.end(),
                  [](auto* a, auto* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
        if (!shot) {
          QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
          auto path = Tests::MakeTempDir("shots") / "uia_consent.png";
          screen.save(QString::fromStdString(path.string()));
          if (const char* keep = getenv("PYLONAR_SHOT_DIR"))
            screen.save(QString::fromStdString(std::string(keep) + "/uia_consent.png"));
          EXPECT_GE(m->width(), UiaConsent::Width);  // the frame and its shadow margin
          EXPECT_TRUE(Tests::NotBlank(screen.copy(m->frameGeometry()))) << "the dialog is drawn on the screen";
          shot = true;
        }
        buttons[static_cast<size_t>(c.button)]->click();
      });
    });
    poll->start(20);
    m->ShowModal();
    EXPECT_EQ(choice, c.want) << c.button;
  }
  // Closed by other means: deny.
  QTimer::singleShot(300, [] {
    if (auto* open = QApplication::activeModalWidget()) open->close();
  });
  EXPECT_EQ(UiaConsent::Ask(nullptr, "Laptop"), UiaChoice::Deny);
}

}  // namespace
}  // namespace Pylonar::Companion
