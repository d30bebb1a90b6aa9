// Helpers of the SFTP window tests: pumping the event loop until a condition holds, a file
// host over the test sshd, and screenshots into the build folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "main/ssh/sftp/file_host.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sftp::Tests {

inline bool Pump(const std::function<bool()>& done, int64_t ms = 20000) {
  return Pylonar::Tests::WaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      ms);
}

class KitHost : public IFileHost {
 public:
  explicit KitHost(Hosts::Host host)
      : files_([](const Hosts::Host&) { return std::string(); }, host, [](const Ssh::KnownHosts::Question&) { return true; }) {}
  Hosts::Host Host() const override { return files_.Host(); }
  std::unique_ptr<SftpClient> OpenSftp() override { return files_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& c, int s) override { return files_.Run(c, s); }
  void SendText(const std::string& text) override { Sent += text; }
  std::string Sent;

 private:
  FileHost files_;
};

inline void Shoot(QWidget* w, const char* name) {
  std::filesystem::create_directories(PYLONAR_SHOTS);
  w->show();
  Pump([] { return false; }, 800);
  QImage shot = Pylonar::Tests::Render(w);
  if (!shot.isNull()) shot.save(QString(PYLONAR_SHOTS) + "/" + name);
}

}  // namespace Pylonar::Sftp::Tests
