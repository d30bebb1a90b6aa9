// The foreground window as sway's tree tells it, from a socket of the test's own in place of
// sway's: the focused leaf among tiled and floating windows, and the tree's size limit.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "main/serve/input/local_input.h"
#include "platform/wayland/fake_portal.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

// What the reader takes of sway's answer at most.
constexpr size_t TreeLimit = size_t{16} << 20;

// Answers one request on `path` with `length` in the header and `tree` after it.
class FakeSway {
 public:
  FakeSway(const std::string& path, uint32_t length, std::string tree) : tree_(std::move(tree)) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    unlink(path.c_str());
    ok_ = bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listen_, 1) == 0;
    thread_ = std::thread([this, length] {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      char head[14];
      if (recv(fd, head, sizeof head, MSG_WAITALL) == static_cast<ssize_t>(sizeof head)) {
        const uint32_t fields[2] = {length, 4};
        memcpy(head + 6, fields, sizeof fields);
        send(fd, head, sizeof head, MSG_NOSIGNAL);
        send(fd, tree_.data(), tree_.size(), MSG_NOSIGNAL);
      }
      close(fd);
    });
  }
  ~FakeSway() {
    shutdown(listen_, SHUT_RDWR);
    thread_.join();
    close(listen_);
  }
  bool Ok() const { return ok_; }

 private:
  std::string tree_;
  int listen_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

TEST(SwayForeground, TheFocusedWindowOfTheTreeWithinItsLimit) {
  const std::string path = (Tests::MakeTempDir("sway") / "ipc").string();
  Tests::ScopedEnv type("XDG_SESSION_TYPE", "wayland"), sock("SWAYSOCK", path.c_str()),
      display("DISPLAY", ":pylonar-no-such-display");
  const std::string tiled = R"({"nodes":[{"nodes":[{"focused":false,"pid":1},{"focused":true,"pid":4242}]}]})";
  std::string padded = R"({"pad":"","nodes":[{"focused":true,"pid":4242}]})";
  padded.insert(8, TreeLimit - padded.size(), 'a');
  struct Case {
    const char* what;
    std::string tree;
    size_t length;
    int pid;
  } cases[] = {
      {"tiled", tiled, tiled.size(), 4242},
      {"floating", R"({"nodes":[{"floating_nodes":[{"focused":true,"pid":77}]}]})", 0, 77},
      {"a focused workspace has no process", R"({"nodes":[{"focused":true,"type":"workspace"}]})", 0, 0},
      {"not JSON", "{\"nodes\":[", 0, 0},
      {"a tree of the limit", padded, padded.size(), 4242},
      {"a tree one byte over it", padded + " ", padded.size() + 1, 0},
  };
  for (Case& c : cases) {
    if (c.length == 0) c.length = c.tree.size();
    FakeSway sway(path, static_cast<uint32_t>(c.length), c.tree);
    ASSERT_TRUE(sway.Ok());
    EXPECT_EQ(SessionForegroundPid(), c.pid) << c.what;
  }
}

}  // namespace
}  // namespace Pylonar::Companion
