// The program's hub client against the service: a note stored for a device reaches the
// device's live hub as an addressed message that carries the note as the mailbox lists it when
// the note is short, and names it alone when it is long, for the mailbox to give.
#include <atomic>
#include <mutex>
#include <thread>

#include "cloud_service/test_support.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/hub/live_hub.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

class ProgramHub : public CloudFixture {};

TEST_P(ProgramHub, AShortNoteComesWholeInItsMessageAndALongOneIsLeftToTheMailbox) {
  TestDevice a = Register("ha@example.test", "pc-a");
  TestDevice b = Register("ha@example.test", "pc-b");
  ASSERT_EQ(200, Approve(a, "pc-b").status);

  // The second PC's account as the program keeps it, signed in with the service's tokens.
  Hosts::Vault vault;
  Hosts::ForwardStore forwards;
  Cloud::Account account(&vault, &forwards, [] { return int64_t{0}; });
  WriteSignIn(account,
              {.account = b.account, .device = b.id, .secret = b.secret, .tokenMs = 3'000'000, .token = b.idToken});
  Cloud::LiveHub::Options o;
  o.url = "wss://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/hub";
  o.caFile = ca_.caFile.string();
  Cloud::LiveHub hub(account, o);
  std::mutex mu;
  std::vector<std::map<std::string, std::string>> heard;
  EventCount addressed;
  Cloud::StopFlag stop;
  std::thread watcher([&] {
    hub.WatchHub(
        b.id,
        [&](const std::optional<std::string>&, const std::optional<std::map<std::string, std::string>>& payload) {
          {
            std::lock_guard lock(mu);
            heard.push_back(payload.value_or(std::map<std::string, std::string>{}));
          }
          addressed.Add();
        },
        nullptr, stop);
  });
  struct Joined {
    Cloud::StopFlag& stop;
    std::thread& watcher;
    ~Joined() {
      stop.Request();
      watcher.join();
    }
  } joined{stop, watcher};
  ASSERT_TRUE(WaitUntil([&] { return service_->hub().Online(b.account, b.id); }));

  struct Case {
    const char* name;
    size_t offer;
    bool carried;
  } cases[] = {{"short", 200, true}, {"long", 7000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json note = {{"kind", "line"}, {"callerId", a.id}, {"targetId", b.id}, {"offer", std::string(c.offer, 'o')}};
    const size_t before = [&] {
      std::lock_guard lock(mu);
      return heard.size();
    }();
    ASSERT_EQ(200, As(a, "PUT", std::string("/notes/") + c.name, {{"json", note.dump()}}).status);
    ASSERT_TRUE(addressed.WaitUntil([&] {
      std::lock_guard lock(mu);
      return heard.size() > before;
    }));
    std::map<std::string, std::string> payload;
    {
      std::lock_guard lock(mu);
      payload = heard[before];
    }
    EXPECT_EQ(c.name, payload["note"]);
    json listed;
    for (const json& entry : As(b, "GET", "/notes?owner=" + b.id).Json())
      if (entry.value("id", "") == c.name) listed = entry;
    ASSERT_TRUE(listed.is_object());
    const auto carried = Cloud::LiveHub::CarriedNote(payload);
    ASSERT_EQ(c.carried, carried.has_value());
    if (!carried) continue;
    EXPECT_EQ(c.name, carried->first);
    EXPECT_EQ(listed, carried->second);
    EXPECT_EQ(a.id, carried->second.value("writer", ""));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, ProgramHub, ::testing::Values("sqlite", "postgres"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
