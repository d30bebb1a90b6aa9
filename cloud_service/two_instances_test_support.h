// Two instances of the service on one PostgreSQL database: the fixture's own, and a second one
// beside it on a port of its own; and a hold of a database connection's server process, as a
// loaded machine may hold it, to see what the instances do meanwhile.
#pragma once

#include <signal.h>

#include <memory>
#include <string>

#include "cloud_service/fanout.h"
#include "cloud_service/store_feed.h"
#include "cloud_service/test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

class TwoInstancesFixture : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    if (HasFatalFailure()) return;
    StartSecond();
  }
  void TearDown() override {
    server2_.reset();
    service2_.reset();
    CloudFixture::TearDown();
  }
  void StartSecond() {
    service2_ = std::make_unique<CloudService::Service>(MakeConfig(), CloudService::OpenStore(database_));
    server2_ = std::make_unique<CloudService::Server>(*service2_);
    std::string why;
    ASSERT_TRUE(server2_->Start(&why)) << why;
  }
  // A hub connection of `d` to `server`, once it was welcomed.
  std::unique_ptr<HubClient> HubOn(CloudService::Server& server, const TestDevice& d) {
    std::string why;
    auto h = std::make_unique<HubClient>(server.Port(), ca_.caFile.string(), d, &why);
    EXPECT_EQ("", why);
    EXPECT_TRUE(h->Next("welcome").has_value()) << "the instance's hub welcomed no device";
    return h;
  }
  // The database server's process of the connection named `applicationName`, held still until
  // the hold goes; none when no such connection is open.
  struct Hold {
    explicit Hold(pid_t held) : pid(held) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { ::kill(pid, SIGCONT); }
    const pid_t pid;
  };
  std::unique_ptr<Hold> HoldConnection(const std::string& applicationName) {
    auto admin = CloudService::OpenStore(database_, 1);
    const CloudService::Rows rows =
        admin->Query("SELECT pid FROM pg_stat_activity WHERE application_name = ?", {applicationName});
    EXPECT_EQ(1u, rows.size()) << "the connection " << applicationName;
    if (rows.size() != 1) return nullptr;
    const pid_t pid = static_cast<pid_t>(rows[0].Int(0));
    if (::kill(pid, SIGSTOP) != 0) return nullptr;
    auto hold = std::make_unique<Hold>(pid);
    // Held once the system says it is stopped: a signal reaches a busy process a moment later.
    EXPECT_TRUE(WaitUntil([&] { return PgCluster::ProcessState(pid) == 'T'; }))
        << "the connection " << applicationName << " was not held";
    return hold;
  }
  // The application names of an instance's listening and sending connections.
  static std::string ListenerOf(CloudService::Service& s) {
    return std::string(CloudService::Fanout::ListenerPrefix) + s.InstanceId();
  }
  static std::string SenderOf(CloudService::Service& s) { return ListenerOf(s) + CloudService::FeedSenderSuffix; }

  std::unique_ptr<CloudService::Service> service2_;
  std::unique_ptr<CloudService::Server> server2_;
};

}  // namespace Pylonar::Tests
