// The real program under Xvfb with openbox: a later start that names a saved VNC host opens its
// tab with the session toolbar; F11 turns full screen on with its floating bar and Ctrl+Esc
// leaves it. Screenshots stay in the build folder.
#include <QImage>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

using Hosts::Host;

class StartInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    if (!StartDisplay()) GTEST_SKIP() << Why();
    // An English person with one saved VNC host whose server is not running.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    Host v;
    v.Name = "Lab display";
    v.Protocol = Hosts::Protocol::VNC;
    v.Address = "127.0.0.1";
    v.Port = closed_.Port();
    v.Os = Hosts::HostOs::LINUX;
    vault.Put(v);
    id_ = v.Id;
  }
  Tests::ClosedTcpPort closed_;
  std::string id_;
};

}  // namespace

TEST_F(StartInTheProgram, AHandedOverHostOpensItsTabWithTheToolbarAndFullScreen) {
  StartProgram();
  // A second start hands the host over to the running program.
  auto second = Sys::RunProcess({PYLONAR_PROGRAM, "--host", id_}, {.timeoutMs = Tests::Scaled(20000), .env = env_});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Tab added: Lab display") != std::string::npos;
  }, 20000)) << program_.Log();
  QImage tab = Shot("session-toolbar-vnc");
  Keys("F11");
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Full screen on") != std::string::npos;
  }, 10000));
  QImage full = Shot("full-screen-bar");
  EXPECT_NE(full, tab);
  Keys("ctrl+Escape");
  EXPECT_TRUE(Tests::WaitUntil([&] {
    return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("").find("Full screen off") != std::string::npos;
  }, 10000));
  Shot("full-screen-left");
  EndProgram();
}

}  // namespace Pylonar
