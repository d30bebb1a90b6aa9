// The SSH view's test fixture: Debian's sshd on loopback and a recording output in place of
// the terminal page, the host-key question answered yes and the password source counted.
#pragma once

#include <QApplication>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/hosts/port_forward.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/testdata/ssh_server.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh::Tests {

using Hosts::Host;

inline QApplication& App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char arg0[] = "ssh_session_tests";
    static char* argv[] = {arg0, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// What the view wrote to the terminal.
class Recorder : public TermOutput {
 public:
  void Write(const std::string& bytes) override { Add(bytes); }
  void Status(const std::string& line) override {
    Add(line);
    std::lock_guard<std::mutex> g(mu_);
    statuses_.push_back(line);
  }
  void Clear() override {
    std::lock_guard<std::mutex> g(mu_);
    ++clears_;
  }
  std::string Text() const {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }
  std::vector<std::string> Statuses() const {
    std::lock_guard<std::mutex> g(mu_);
    return statuses_;
  }

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu_);
    text_ += s;
  }
  mutable std::mutex mu_;
  std::string text_;
  std::vector<std::string> statuses_;
  int clears_ = 0;
};

class SshViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
  }
  Host MakeHost(const SshServer& s) {
    Host h;
    h.Name = "lab";
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = s.Port();
    h.User = s.User();
    return h;
  }
  // A view whose host-key question says yes and whose password source counts its calls.
  std::unique_ptr<SshView> MakeView(const Host& h, std::optional<std::string> password,
                                    std::function<std::optional<Host>(const std::string&)> find = {}) {
    SshView::Neighbours d;
    d.output = rec_;
    d.ask = [this](const KnownHosts::Question& q) {
      questions_.push_back(q);
      return answer_;
    };
    if (find) d.findHost = std::move(find);
    d.phrase = phrase_;
    if (routes_) d.routes = routes_;
    d.forwards = [this] { return store_; };
    if (neighbours_) neighbours_(d);
    auto passwords = [this, password](const Host& asked, const std::function<bool()>&) {
      std::lock_guard<std::mutex> g(mu_);
      asked_.push_back(asked);
      return password;
    };
    return std::make_unique<SshView>(h, passwords, d);
  }
  bool Shows(const std::string& needle, int64_t ms = 15000) {
    return Pylonar::Tests::PumpUntil([&] { return rec_->Text().find(needle) != std::string::npos; }, ms);
  }
  // sshd's per-connection processes serving the test user.
  int SessionProcesses() {
    auto r = Sys::RunProcess({"pgrep", "-f", server_.SessionPattern()}, {.timeoutMs = 5000});
    int n = 0;
    for (char c : r.out) n += c == '\n';
    return n;
  }

  SshServer server_;
  // Fills in further neighbours of the views MakeView makes.
  std::function<void(SshView::Neighbours&)> neighbours_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::vector<KnownHosts::Question> questions_;
  bool answer_ = true;
  std::mutex mu_;
  std::vector<Host> asked_;
  Hosts::ForwardStore* store_ = nullptr;
  SshView::KeyPhrase phrase_;  // none: the view's own dialog
  Sftp::FileHost::RouteResolver routes_;  // none: direct
};

}  // namespace Pylonar::Ssh::Tests
