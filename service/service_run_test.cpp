// The service as systemd runs it, and the log's privilege rule, with the real program.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "service/test_program.h"
#include "testsupport/helpers.h"

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

// The service manager's side of the readiness notification: a datagram socket.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~NotifySocket() { ::close(fd_); }
  // The next message within `ms`, or empty.
  std::string Receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

class ServiceRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::CanUnshareNet()) GTEST_SKIP() << "cannot make a network namespace here (unshare --net)";
    root_ = Tests::MakeServiceRoot();
    app_ = Tests::MakeAppFolder();
    auto r = Tests::RunService((app_ / "pylonar-service").string(), {"install"}, Tests::ServiceEnv(root_));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::string Installed() const { return (root_ / "usr/local/lib/pylonar-service/pylonar-service").string(); }
  fs::path Log() const { return root_ / "var/log/pylonar/service.log"; }
  std::string LogText() const { return Sys::ReadWholeFile(Log()).value_or(""); }
  fs::path root_, app_;
};

TEST_F(ServiceRunTest, RunsUnderTheServiceManagerUntilTerminated) {
  NotifySocket notify(Tests::TestRoot() / "notify.sock");
  Tests::ChildProcess service({"unshare", "--net", "--", Installed()},
                              Tests::ServiceEnv(root_, {{"NOTIFY_SOCKET", notify.Path().string()}}));
  ASSERT_TRUE(service.Running());
  EXPECT_EQ(notify.Receive(20000), "READY=1");
  // The first turn points the LAN rule (in the namespace the service has to itself).
  ASSERT_TRUE(Tests::WaitUntil([&] { return LogText().find("] firewall-lan 0\n") != std::string::npos; }, 20000))
      << LogText();
  EXPECT_NE(LogText().find("] service-start " + std::to_string(service.Pid()) + "\n"), std::string::npos) << LogText();

  EXPECT_EQ(service.Stop(20000), 0) << service.Log();
  EXPECT_EQ(notify.Receive(1000), "STOPPING=1");
  std::string log = LogText();
  EXPECT_NE(log.find("] service-stop 0\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("orphan"), std::string::npos);
  EXPECT_TRUE(fs::exists(root_ / "etc/systemd/system/PylonarService.service")) << "an ordinary stop removes nothing";
}

TEST_F(ServiceRunTest, PrivilegedProcessIgnoresTheLogVariable) {
  fs::path elsewhere = Tests::MakeTempDir("elsewhere") / "helper.log";
  // The helper serves until it is ended: its first line tells where it logs.
  auto r = Tests::RunService(Installed(), {"helper", "3"},
                             Tests::ServiceEnv(root_, {{"PYLONAR_HELPER_LOG", elsewhere.string()}}), {},
                             Tests::Scaled(1500));
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_FALSE(fs::exists(elsewhere)) << "a root process must not append to a file the environment names";
  EXPECT_NE(LogText().find("] helper-run for session 3\n"), std::string::npos) << LogText();

  // A copy outside the admin-only folder logs nothing at all.
  r = Tests::RunService(Tests::ServiceProgram(), {"helper", "4"},
                        Tests::ServiceEnv(root_, {{"PYLONAR_HELPER_LOG", elsewhere.string()}}), {},
                        Tests::Scaled(1500));
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(LogText().find("session 4"), std::string::npos);
}

TEST_F(ServiceRunTest, UnprivilegedProcessHonoursTheLogVariable) {
  PYLONAR_REQUIRE_TOOL("setpriv");
  // Let the unprivileged run reach a folder of its own under the test root.
  ::chmod(Tests::TestRoot().c_str(), 0711);
  fs::path dir = Tests::MakeTempDir("nobody");
  ::chmod(dir.c_str(), 0777);
  const std::vector<std::string> asNobody = {*Tests::FindTool("setpriv"), "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "--"};
  struct Case {
    std::string value;
    bool used;
  };
  const std::vector<Case> cases = {
      {(dir / "a.log").string(), true},
      {"", false},
      {(dir / std::string(259 - dir.string().size() - 1, 'b')).string(), true},   // 259 characters
      {(dir / std::string(260 - dir.string().size() - 1, 'c')).string(), false},  // 260 characters
  };
  for (const auto& c : cases) {
    auto r =
        Tests::RunService(Tests::ServiceProgram(), {"helper", "5"},
                          Tests::ServiceEnv(root_, {{"PYLONAR_HELPER_LOG", c.value}}), asNobody, Tests::Scaled(1500));
    ASSERT_TRUE(r.started) << r.error;
    if (c.value.empty()) continue;
    EXPECT_EQ(fs::exists(c.value), c.used) << c.value.size() << " characters";
    if (c.used) {
      EXPECT_NE(Sys::ReadWholeFile(c.value).value_or("").find("] helper-run for session 5\n"), std::string::npos);
    }
  }
  EXPECT_EQ(LogText().find("session 5"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Service
