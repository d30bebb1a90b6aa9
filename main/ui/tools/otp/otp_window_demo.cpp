// The code window as a program of its own, over the store of the data folder:
//   otp_window_demo window [--samples] [--light] [--no-lock] [--read-screen]
//       shows the window on the X display; --read-screen reads the screen once it is shown,
//       prints the count line and quits
//   otp_window_demo render <folder>   the list and the lock panel in both looks, offscreen, to PNG
//   otp_window_demo show-image <png> <x> <y>   a bare picture at a place of the desktop
//   otp_window_demo grab <png>        the whole desktop to PNG
#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>

#include "main/base/prefs.h"
#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "main/kit/look.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/tools/otp/otp_lock.h"
#include "main/ui/tools/otp/otp_window.h"

using namespace Pylonar;
using namespace Pylonar::UI;

namespace {

bool Has(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) return true;
  return false;
}

// Sample accounts with the published example secrets of the key URI format's documentation.
void Samples(Codes::OtpStore& store) {
  if (!store.All().empty()) return;
  struct S {
    const char *issuer, *account, *group;
    int digits;
    bool pinned;
  };
  const S samples[] = {{"GitHub", "dev@example.com", "업무", 6, true},
                       {"Cloudflare", "ops@example.com", "업무", 6, false},
                       {"은행", "홍길동", "금융", 8, false},
                       {"Steam", "player", "", 6, false},
                       {"Proton", "me@example.org", "", 6, false}};
  const char* secrets[] = {"JBSWY3DPEHPK3PXP", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "KRSXG5BAON2HE2LO",
                           "NBSWY3DPO5XXE3DE"};
  std::vector<Codes::OtpEntry> list;
  int i = 0;
  for (const auto& s : samples) {
    Codes::OtpEntry e;
    e.Issuer = s.issuer;
    e.Account = s.account;
    e.Group = s.group;
    e.Digits = s.digits;
    e.Pinned = s.pinned;
    e.Secret = secrets[i++];
    list.push_back(e);
  }
  store.Import(list);
}

void Scheme(bool light) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, light ? Base::Prefs::LightMode : Base::Prefs::DarkMode);
  Look::Set(Look::DefaultDesign, light ? Look::Light : Look::Dark);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "render") qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (mode == "grab") {
    if (argc != 3) return 2;
    QScreen* s = QGuiApplication::primaryScreen();
    return s && s->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 4;
  }
  if (mode == "show-image") {
    if (argc != 5) return 2;
    auto* l = new QLabel;
    l->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    l->setPixmap(QPixmap(QString::fromLocal8Bit(argv[2])));
    l->adjustSize();
    l->move(std::atoi(argv[3]), std::atoi(argv[4]));
    l->show();
    std::printf("shown\n");
    std::fflush(stdout);
    return app.exec();
  }

  Look::Reset();
  LookTheme::Bind();
  Hosts::Vault vault;
  Codes::OtpStore store(vault);
  if (Has(argc, argv, "--samples") || mode == "render") Samples(store);
  OtpWindowNeighbours neighbours;
  neighbours.Store = &store;

  if (mode == "render") {
    if (argc != 3) return 2;
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    Motion::SetEnabled(false);
    for (bool light : {false, true}) {
      Scheme(light);
      QString suffix = light ? "light" : "dark";
      OtpLock::SetEnabled(false);
      auto* w = new OtpWindow(neighbours);
      w->show();
      w->resize(430, 600);
      QApplication::processEvents();
      w->grab().save(QString::fromLocal8Bit(argv[2]) + "/otp-list-" + suffix + ".png");
      w->close();
      OtpLock::SetEnabled(true);
      auto* locked = new OtpWindow(neighbours);
      locked->show();
      locked->resize(430, 600);
      QApplication::processEvents();
      locked->grab().save(QString::fromLocal8Bit(argv[2]) + "/otp-locked-" + suffix + ".png");
      locked->close();
      QApplication::processEvents();
    }
    return 0;
  }
  if (mode != "window") return 2;
  Scheme(Has(argc, argv, "--light"));
  if (Has(argc, argv, "--no-lock")) OtpLock::SetEnabled(false);
  OtpWindow* w = OtpWindow::Open(neighbours);
  if (!w) return 3;
  if (Has(argc, argv, "--read-screen")) {
    UiTimer start, poll;
    bool hidden = false;
    start.Start(500, 0, [&] {
      w->ReadScreen();
      poll.Start(50, 50, [&] {
        hidden |= !w->isVisible();
        if (!hidden || !w->isVisible()) return;
        std::printf("%s\n", w->CountLine()->FullText().toUtf8().constData());
        std::fflush(stdout);
        QApplication::quit();
      });
    });
    return app.exec();
  }
  return app.exec();
}
