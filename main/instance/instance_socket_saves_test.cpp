// Settings saved on other threads while the instance socket is made, again and again, keep
// their mode and their place: making the socket never changes the process's umask, which the
// new file of every save takes. (A save in such a moment wrote the settings with mode 0000,
// and the next save found them unreadable and moved them aside as damaged.)
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/instance/instance.h"
#include "platform/unix_socket/unix_socket.h"
#include "testsupport/helpers.h"
#include "testsupport/wait_limit.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;

TEST(InstanceSocket, SettingsSavedWhileTheSocketIsMadeKeepTheirModeAndStay) {
  Base::Prefs::SetNumber("saved", 0);
  const fs::path file = Base::Prefs::Path();
  std::atomic<bool> done{false}, bad{false};
  std::atomic<int> saves{0};
  std::string wrong;  // the saver's own until it is joined
  std::thread saver([&] {
    try {
      for (int i = 1; !done.load(); ++i) {
        Base::Prefs::SetNumber("saved", i);
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) {
          char text[80];
          std::snprintf(text, sizeof text, "save %d left the settings with mode %04o", i,
                        static_cast<unsigned>(st.st_mode & 07777));
          wrong = text;
          bad = true;
          return;
        }
        saves = i;
      }
    } catch (const std::exception& e) {
      wrong = e.what();
      bad = true;
    }
  });
  ASSERT_TRUE(Tests::SpinUntil([&] { return saves.load() > 0 || bad.load(); })) << "no save came";
  // The socket is made as the instance makes it until a few hundred saves came beside it.
  const int from = saves.load();
  constexpr int Wanted = 200;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Tests::WaitLimitMs);
  const std::string socket = Instance::SocketPath().string();
  while (saves.load() - from < Wanted && !bad.load() && std::chrono::steady_clock::now() < until) {
    Sys::UnixListener l;
    std::string error;
    ASSERT_TRUE(l.Listen(socket, 0600, static_cast<uid_t>(-1), static_cast<gid_t>(-1), &error)) << error;
  }
  done = true;
  saver.join();
  ASSERT_FALSE(bad.load()) << wrong;
  EXPECT_GE(saves.load() - from, Wanted) << "fewer saves than wanted came beside the sockets in the wait";
  // Nothing was moved aside, and the file holds the last save.
  const std::string aside = std::string(Base::Prefs::FileName) + Base::Storage::DamagedMarker;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_NE(e.path().filename().string().rfind(aside, 0), 0u) << e.path();
  std::FILE* in = std::fopen(file.c_str(), "r");
  ASSERT_NE(in, nullptr);
  const nlohmann::json onDisk = nlohmann::json::parse(in, nullptr, false);
  std::fclose(in);
  EXPECT_EQ(onDisk.value("saved", -1), saves.load());
}

}  // namespace
}  // namespace Pylonar
