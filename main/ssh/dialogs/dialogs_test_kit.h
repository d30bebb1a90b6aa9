// What the dialog tests share: one offscreen application with the kit's look and test font, a
// recording terminal output, and SSH views of Debian's sshd on loopback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include "main/hosts/host.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Ssh::DialogTests {

using Pylonar::Tests::PumpUntil;

class Recorder : public TermOutput {
 public:
  void Write(const std::string& bytes) override { Add(bytes); }
  void Status(const std::string& line) override { Add(line); }
  void Clear() override {}
  std::string Text() const {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu_);
    text_ += s;
  }
  mutable std::mutex mu_;
  std::string text_;
};

// The kit's application with motion off: dialogs show at once, and pictures are whole.
inline void DialogApp() {
  Pylonar::Tests::KitApp();
  UI::Motion::SetEnabled(false);
}

// Saves the shown widget's picture for a person to look at.
inline void Shot(QWidget* w, const std::string& name) {
  QDir().mkpath(PYLONAR_SHOTS);
  // Layouts settle level by level, one posted request each.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  const QImage shot = w->grab().toImage();
  shot.save(QString(PYLONAR_SHOTS) + "/" + QString::fromStdString(name) + ".png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(shot, w->size())) << name;
}

inline Hosts::Host HostOf(const Tests::SshServer& s, Hosts::HostOs os = Hosts::HostOs::LINUX) {
  Hosts::Host h;
  h.Name = "lab";
  h.Protocol = Hosts::Protocol::SSH;
  h.Os = os;
  h.Address = "127.0.0.1";
  h.Port = s.Port();
  h.User = s.User();
  h.PrivateKey = s.BootKey();
  return h;
}

// A view of `host` whose host-key question says yes; not connected until OnReady.
inline std::unique_ptr<SshView> ViewOf(const Hosts::Host& host, std::shared_ptr<Recorder> out,
                                       Hosts::ForwardStore* store = nullptr) {
  SshView::Neighbours d;
  d.output = std::move(out);
  d.ask = [](const KnownHosts::Question&) { return true; };
  d.forwards = [store] { return store; };
  return std::make_unique<SshView>(host, [](const Hosts::Host&, const std::function<bool()>&) {
    return std::optional<std::string>(std::string());
  }, d);
}

// A started sshd and a connected view of it (the test is skipped when sshd cannot start).
class ConnectedView : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogApp();
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  void Connect(Hosts::ForwardStore* store = nullptr, Hosts::HostOs os = Hosts::HostOs::LINUX) {
    view_ = ViewOf(HostOf(server_, os), rec_, store);
    view_->Terminal().OnReady();
    ASSERT_TRUE(PumpUntil([&] { return view_->State() == UI::ISessionView::Connected; })) << rec_->Text();
  }
  void TearDown() override {
    if (view_) view_->Close();
    view_.reset();
  }

  Tests::SshServer server_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::unique_ptr<SshView> view_;
};

}  // namespace Pylonar::Ssh::DialogTests
