// Helpers of the SFTP window tests: pumping the event loop until a condition holds, a file
// host over the test sshd, and screenshots into the build folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "main/ssh/sftp/file_host.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sftp::Tests {

inline bool Pump(const std::function<bool()>& done, int64_t ms = Pylonar::Tests::WaitLimitMs) {
  return Pylonar::Tests::WaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      ms);
}

// Runs what is posted to the UI thread so far, deferred deletes too: a load whose future has
// ended posted its listing before it ended, so a check after the future's end waits for this.
inline void RunPosted() {
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

// Shows a widget as a person would see it once its opening motion ended: with motion off, which
// leaves every element as it ends, and with what the show posted (its layout) run.
inline void ShowSettled(QWidget* w) {
  const bool motion = UI::Motion::Enabled();
  UI::Motion::SetEnabled(false);
  w->show();
  RunPosted();
  UI::Motion::SetEnabled(motion);
}

class KitHost : public IFileHost {
 public:
  explicit KitHost(Hosts::Host host)
      : files_([](const Hosts::Host&) { return std::string(); }, host, [](const Ssh::KnownHosts::Question&) { return true; }) {}
  Hosts::Host Host() const override { return files_.Host(); }
  std::unique_ptr<SftpClient> OpenSftp() override { return files_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& c, int s) override {
    auto out = files_.Run(c, s);
    ++Answered;
    return out;
  }
  void SendText(const std::string& text) override { Sent += text; }
  std::string Sent;
  std::atomic<int> Answered{0};  // commands run to their end

 private:
  FileHost files_;
};

inline void Shoot(QWidget* w, const char* name) {
  std::filesystem::create_directories(PYLONAR_SHOTS);
  ShowSettled(w);
  QImage shot = Pylonar::Tests::Render(w);
  if (!shot.isNull()) shot.save(QString(PYLONAR_SHOTS) + "/" + name);
}

}  // namespace Pylonar::Sftp::Tests
