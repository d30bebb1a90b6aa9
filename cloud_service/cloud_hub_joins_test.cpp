// The hub's last join of a device is the highest number it heard of, not the latest word: a
// late word of an earlier join, come after word of a later one, leaves the later one the last,
// so that a join of this instance numbered between them is the one replaced.
#include <optional>
#include <vector>

#include "cloud_service/test_support.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;

TEST(HubLastJoin, ALateWordOfAnEarlierJoinLeavesTheHighestNumberTheLast) {
  struct Peer : CloudService::HubPeer {
    void Send(std::string) override {}
    void Close(int c, const std::string&) override { code = c; }
    int code = -1;
  };
  auto peer = [] {
    auto p = std::make_shared<Peer>();
    p->account = "acc";
    p->device = "pc-a";
    return p;
  };
  auto wordOf = [](int64_t joined) {
    return json{{"k", "close"}, {"a", "acc"}, {"d", "pc-a"}, {"c", 1000}, {"r", "replaced"}, {"j", joined}};
  };
  struct Case {
    const char* what;
    std::vector<int64_t> words;  // word of other instances' joins while this one's second is numbered 7
    int code;                    // how that second join ends (-1: it stays)
  };
  const Case cases[] = {
      {"a later join's word, then an earlier join's late word", {8, 6}, 1000},
      {"an earlier join's word, then a later join's", {6, 8}, 1000},
      {"the near miss: earlier joins' words alone", {6, 4}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloudService::Hub hub;
    hub.SetRelay([](const json&) {});
    int64_t number = 5;
    const std::vector<int64_t>* meanwhile = nullptr;
    hub.NumberJoins([&] {
      if (meanwhile)
        for (int64_t w : *meanwhile) hub.Deliver(wordOf(w));
      return number;
    });
    // This instance's own join, numbered 5; then its second, numbered 7 while the words come.
    auto own = peer();
    hub.JoinReplacing(own);
    ASSERT_EQ(-1, own->code);
    number = 7;
    meanwhile = &c.words;
    auto second = peer();
    hub.JoinReplacing(second);
    EXPECT_EQ(1000, own->code) << "joined before the words and the second join";
    EXPECT_EQ(c.code, second->code);
  }
}

}  // namespace
}  // namespace Pylonar::Tests
