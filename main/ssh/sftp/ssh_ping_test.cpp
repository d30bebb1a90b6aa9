// The latency probe's binding: all or nothing against a recording transport.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "main/base/app.h"
#include "main/ssh/sftp/ssh_ping.h"

namespace Pylonar::Sftp {
namespace {

using Answer = PingTransport::Answer;

class FakeTransport : public PingTransport {
 public:
  bool canSend = true;
  std::map<Answer, bool> has{{Answer::Success, true}, {Answer::Failure, true}};
  std::optional<Answer> throwsOn;
  std::optional<Answer> removalFails;
  std::map<int, std::pair<Answer, Handler>> handlers;
  int next = 1;
  int sent = 0;

  bool CanSend() const override { return canSend; }
  bool Send() override {
    ++sent;
    return true;
  }
  std::optional<int> Subscribe(Answer a, Handler h) override {
    if (throwsOn == a) throw std::runtime_error("handler type does not fit");
    if (!has[a]) return std::nullopt;
    handlers[next] = {a, std::move(h)};
    return next++;
  }
  void Unsubscribe(Answer a, int token) override {
    if (removalFails == a) throw std::runtime_error("remove failed");
    handlers.erase(token);
  }
  void Fire(Answer a) {
    for (auto& [t, p] : handlers)
      if (p.first == a) p.second();
  }
};

size_t LogLines() {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  size_t n = 0;
  std::string line;
  while (std::getline(in, line)) n += line.find(SshPing::LogPrefix) != std::string::npos;
  return n;
}

TEST(SshPing, BindsAllOrNothing) {
  std::filesystem::create_directories(Base::App::LogFolder());
  struct Row {
    const char* name;
    std::function<void(FakeTransport&)> setup;
    bool attached;
    size_t handlersLeft;
    bool supported;
    size_t logLines;
  };
  std::vector<Row> rows = {
      {"healthy transport", [](FakeTransport&) {}, true, 2, true, 0},
      {"no send operation", [](FakeTransport& t) { t.canSend = false; }, false, 0, false, 0},
      {"only the success event", [](FakeTransport& t) { t.has[Answer::Failure] = false; }, false, 0, false, 0},
      {"only the failure event", [](FakeTransport& t) { t.has[Answer::Success] = false; }, false, 0, false, 0},
      {"a handler that does not fit", [](FakeTransport& t) { t.throwsOn = Answer::Failure; }, false, 0, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t before = LogLines();
    auto t = std::make_shared<FakeTransport>();
    row.setup(*t);
    SshPing ping;
    ping.Attach(t);
    EXPECT_EQ(ping.IsAttached(), row.attached);
    EXPECT_EQ(t->handlers.size(), row.handlersLeft);
    EXPECT_EQ(ping.Supported(), row.supported);
    EXPECT_EQ(LogLines() - before, row.logLines);
    if (!row.supported) {
      // Off for good: a later healthy transport is not touched.
      auto healthy = std::make_shared<FakeTransport>();
      ping.Attach(healthy);
      EXPECT_TRUE(healthy->handlers.empty());
      EXPECT_FALSE(ping.Send(100));
    }
  }
}

TEST(SshPing, ReattachDetachAndReadings) {
  SshPing ping;
  auto first = std::make_shared<FakeTransport>();
  auto second = std::make_shared<FakeTransport>();
  ping.Attach(first);
  EXPECT_TRUE(ping.Send(100));
  EXPECT_FALSE(ping.Send(150));  // one probe in flight
  first->Fire(Answer::Failure);  // a refusal is an answer too
  EXPECT_TRUE(ping.HasReading());
  ping.Attach(second);
  EXPECT_TRUE(first->handlers.empty());
  EXPECT_EQ(second->handlers.size(), 2u);
  EXPECT_FALSE(ping.HasReading());

  // A removal that fails does not keep the other one or the binding.
  second->removalFails = Answer::Success;
  ping.Detach();
  EXPECT_FALSE(ping.IsAttached());
  EXPECT_EQ(second->handlers.size(), 1u);
  EXPECT_TRUE(ping.Supported());
  // An answer after the detach changes nothing.
  second->Fire(Answer::Success);
  EXPECT_FALSE(ping.HasReading());

  // A client without a transport switches the probe off without a log line.
  SshPing other;
  size_t before = LogLines();
  other.Attach(nullptr);
  EXPECT_FALSE(other.Supported());
  EXPECT_EQ(LogLines(), before);
  // Detach on a probe never attached only clears.
  SshPing idle;
  idle.Detach();
  EXPECT_TRUE(idle.Supported());
}

}  // namespace
}  // namespace Pylonar::Sftp
