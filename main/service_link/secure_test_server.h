// Test support: the service's real Secure socket server, run in the test process at the
// socket path of a temporary service root, with recording input and scripted features.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/service_link/console_session.h"
#include "main/service_link/secure_service.h"
#include "main/service_link/secure_source.h"
#include "service/secure_pipe.h"
// After the socket server, which declares what the table of sessions uses.
#include "service/helper_test_sessions.h"
#include "service/test_screen.h"
#include "testsupport/events.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

// A gate a feature waits at (Pass) until the test opens it; the test can see that it waits.
class PassGate {
 public:
  void Close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock lock(mu_);
    waiting_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    waiting_ = false;
  }
  bool Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  // Waits until a feature waits at the gate or `timeoutMs` (before the suite's time scale)
  // passes; true when one does.
  bool WaitForWaiter(int64_t timeoutMs) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(Scaled(timeoutMs)), [&] { return waiting_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  bool waiting_ = false;
};

class SecureServerFixture : public testing::Test {
 protected:
  static constexpr uint32_t App = 5;

  void SetUp() override {
    namespace fs = std::filesystem;
    ::chmod(TestRoot().c_str(), 0755);
    root_ = TestRoot() / "root";
    fs::create_directories(root_ / "run/pylonar");
    ::chmod(root_.c_str(), 0755);
    ::chmod((root_ / "run/pylonar").c_str(), 0755);
    ::setenv("PYLONAR_SERVICE_ROOT", root_.c_str(), 1);
    sessions_.sessions[App] = {Service::SessionActive, "root", 0};
    sessions_.console = App;
    sessions_.SetProcessSession(::getpid(), App);
    // The helper's service is installed for this program.
    fs::create_directories(ServiceLink::SecureService::InstalledPath().parent_path());
    WriteFile(ServiceLink::SecureService::InstalledPath(), "service");
    WriteFile(root_ / "etc/systemd/system/PylonarService.service",
              "[Service]\nExecStart=" + ServiceLink::SecureService::InstalledPath().string() + " \n");
    features_.shadowStart = [this](uint16_t port, bool) {
      Record("shadow " + std::to_string(port));
      return 'Y';
    };
    features_.shadowStop = [this](const char* why) { Record(std::string("shadow-stop ") + why); };
    features_.vddOff = [this] {
      offGate_.Pass();
      Record("off");
    };
    features_.frame = [this] {
      std::unique_lock lock(mu_);
      if (frames_.empty()) return std::string(8, '\0');
      std::string f = frames_.front();
      if (frames_.size() > 1) frames_.pop_front();
      lock.unlock();
      frameGate_.Pass();
      return f;
    };
  }

  void TearDown() override {
    offGate_.Open();
    frameGate_.Open();
    if (server_) server_->Stop();
    server_.reset();
  }

  void StartServer() {
    Service::SecurePipeConfig c;
    c.appSession = App;
    c.privileged = true;
    c.sessionUid = 0;
    c.installingUid = 0;
    c.socketPath = ServiceLink::SecureSource::PipePath();
    c.socketOwner = 0;
    input_ = std::make_unique<Service::SecureInput>(target_, log_.Fn());
    moves_ = std::make_unique<Service::ConsoleMoves>(sessions_, log_.Fn());
    server_ = std::make_unique<Service::SecurePipeServer>(c, sessions_, *input_, *moves_, features_, log_.Fn());
    server_->SetLockLater([](uint32_t) {});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  // The reply of F for a picture of w x h whose pixel i carries the byte `seed + i`.
  static std::string FrameOf(int32_t w, int32_t h, uint8_t seed) {
    std::string out;
    for (int32_t v : {w, h}) {
      for (int i = 0; i < 4; ++i) out += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
    }
    for (int32_t i = 0; i < w * h; ++i) out += std::string(4, static_cast<char>(seed + i));
    return out;
  }
  void QueueFrames(std::vector<std::string> frames) {
    std::lock_guard lock(mu_);
    frames_.assign(frames.begin(), frames.end());
  }

  void Record(std::string what) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(what));
    }
    recordedCalls_.Add();
  }
  bool Recorded(const std::string& what) {
    std::lock_guard lock(mu_);
    return std::find(calls_.begin(), calls_.end(), what) != calls_.end();
  }

  std::filesystem::path root_;
  TableSessions sessions_;
  LogRecord log_;
  RecordingInput target_;
  Service::SecureFeatures features_;
  PassGate offGate_, frameGate_;
  std::mutex mu_;
  std::deque<std::string> frames_;
  std::vector<std::string> calls_;
  EventCount recordedCalls_;  // raised after each call of a feature is recorded
  std::unique_ptr<Service::SecureInput> input_;
  std::unique_ptr<Service::ConsoleMoves> moves_;
  std::unique_ptr<Service::SecurePipeServer> server_;
};

}  // namespace Pylonar::Tests
