// The account pages and questions on a real X display for a person to look at: the sign-in
// page, the too-many-devices page, a failure, the required-update page, the version card, the
// marketing question and the merge question, each over the main window, against an account set
// by hand. Each stage is grabbed from the screen into <folder>/<stage>.png.
#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "main/base/prefs.h"
#include "main/ui/account/account_overlay.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/account/merge_dialog.h"
#include "main/ui/account/sign_in_notice.h"
#include "main/ui/account/recording_account.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"

using namespace Pylonar;
using State = Cloud::CloudAccount::State;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication app(argc, argv);
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::DarkMode);
  UI::Look::Reset();
  UI::LookTheme::Bind();
  auto wait = [&](int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  };
  auto grab = [&](const char* name) {
    wait(400);
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString(folder + "/" + name + ".png"));
  };
  // Grabs the dialog that opens next, then closes it.
  auto grabDialog = [&](const char* name) {
    QTimer::singleShot(700, [&, name] {
      grab(name);
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->done(0);
    });
  };

  Tests::RecordingAccount account;
  std::optional<Releases::Updater::Release> latest;
  UI::MainWindow w({});
  w.setWindowTitle("Pylonar");
  w.resize(1000, 700);
  auto* home = new QWidget;
  auto* col = new QVBoxLayout(home);
  col->setContentsMargins(28, 24, 28, 24);
  col->addWidget(UI::AccountOverlay::VersionCard());
  col->addWidget(UI::Ui::Text("Home", 20, UI::Ui::TextTone, 700));
  col->addStretch(1);
  w.SetHomePane(home);
  UI::AccountOverlay::Neighbours neighbours;
  neighbours.account = &account;
  neighbours.updates.latest = [&] { return latest; };
  neighbours.updates.required = [&] { return latest.has_value(); };
  neighbours.updates.busy = [] { return false; };
  auto* overlay = UI::AccountOverlay::Attach(&w, std::move(neighbours));
  w.show();
  w.activateWindow();
  wait(600);

  // Running and approved: the home page with the version card.
  overlay->OnSyncState();
  grab("home-with-version-card");

  account.signedIn = false;
  account.state = State::SignedOut;
  overlay->OnSyncState();
  grab("sign-in-page");

  account.signedIn = true;
  account.approved = false;
  account.state = State::TooManyDevices;
  overlay->OnSyncState();
  grab("too-many-devices-page");

  account.state = State::Failed;
  account.failure = "The account's keys could not be read on this PC.";
  overlay->OnSyncState();
  grab("failure-page");

  account.approved = true;
  account.state = State::Running;
  latest = Releases::Updater::Release{"9.1.0", "", "", "", ""};
  overlay->OnSyncState();
  grab("update-page");
  latest.reset();
  overlay->OnSyncState();

  grabDialog("marketing-question");
  UI::MarketingAsk::Ask(&w, account.id, &account);

  grabDialog("merge-question");
  UI::MergeDialog::Show(&w, &account, {"me@example.com", 12, 3, true});

  // What a person is told before the sign-in opens the browser at a service of a private CA.
  grabDialog("sign-in-notice");
  std::unique_ptr<UI::Modal> notice(
      UI::SignInNotice::Make(&w, "https://192.168.1.20:8443/v1", "/home/me/.local/share/pylonar-cloud/ca.pem"));
  notice->ShowModal();
  return 0;
}
