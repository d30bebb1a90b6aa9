// Deletions the pass holds back until its person confirms them.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

TEST_F(SyncTest, MassDeletionsWaitForConfirmation) {
  for (int i = 0; i < 6; ++i) vault->Put(NewHost("h" + std::to_string(i), "host" + std::to_string(i)));
  sync->Sync();
  std::vector<std::pair<std::string, int>> held;
  sync->Deletions().Held.connect([&](const std::string& c, int n) { held.emplace_back(c, n); });

  // The host list comes back empty (a file that did not load looks just like this).
  vault->ClearAll();
  sync->Sync();
  sync->Sync();
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(service.Deleted("docs", "h:h" + std::to_string(i)));
  EXPECT_EQ(held, (std::vector<std::pair<std::string, int>>{{"docs", 6}})) << "reported once";
  EXPECT_EQ(Versions().size(), 6u);

  sync->Deletions().Confirm();
  sync->Sync();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(service.Deleted("docs", "h:h" + std::to_string(i)));
  EXPECT_TRUE(Versions().empty());

  // A few deletions are not held.
  for (int i = 0; i < 6; ++i) vault->Put(NewHost("k" + std::to_string(i), "k" + std::to_string(i)));
  sync->Sync();
  vault->Remove("k0");
  sync->Sync();
  EXPECT_TRUE(service.Deleted("docs", "h:k0"));
}

// A pass's deletions against the threshold, each beside its near miss; what is no deletion
// always goes. Confirming lets one mass deletion through, never one of a store that did not load.
TEST_F(SyncTest, DeletionsAreHeldFromTheThresholdOn) {
  auto uploads = [](int deletions) {
    std::vector<Json> out{Json{{DocSync::IdMember, "h:kept"}, {DocSync::PayloadMember, "p"}}};
    for (int i = 0; i < deletions; ++i) {
      out.push_back(Json{{DocSync::IdMember, "h:" + std::to_string(i)}, {DocSync::DeletedMember, true},
                         {DocSync::LocalDeletion, true}});
    }
    return out;
  };
  struct Case {
    const char* name;
    int deletions;
    size_t synced;
    bool storeFailed, held;
  } cases[] = {
      {"one short of the least", HeldDeletions::MassDeleteMin - 1, HeldDeletions::MassDeleteMin - 1, false, false},
      {"the least, all synced", HeldDeletions::MassDeleteMin, HeldDeletions::MassDeleteMin, false, true},
      {"half of what is synced", 5, 10, false, false},
      {"more than half", 5, 9, false, true},
      {"one of a store that did not load", 1, 100, true, true},
      {"none of a store that did not load", 0, 100, true, false},
  };
  auto& held = sync->Deletions();
  std::vector<std::pair<std::string, int>> told;
  auto watch = held.Held.connect([&](const std::string& c, int n) { told.emplace_back(c, n); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = uploads(c.deletions);
    held.Hold(c.name, list, c.synced, c.storeFailed);
    EXPECT_EQ(list.size(), c.held ? 1u : 1u + c.deletions);
    EXPECT_EQ(told.size(), c.held ? 1u : 0u);
    told.clear();
  }

  // How many of `deletions` deletions go, with as many documents synced.
  auto sent = [&](const char* collection, int deletions, bool storeFailed) {
    auto list = uploads(deletions);
    held.Hold(collection, list, static_cast<size_t>(deletions), storeFailed);
    return list.size() - 1;
  };
  sent("docs", 6, false);
  sent("docs", 6, false);
  EXPECT_EQ(told.size(), 1u) << "the same count is told once";
  sent("docs", 7, false);
  EXPECT_EQ(told.size(), 2u) << "a new count is told again";

  held.Confirm();
  EXPECT_EQ(sent("otp", 1, true), 0u) << "a store that did not load sends no deletion, confirmed or not";
  EXPECT_EQ(sent("docs", 7, false), 7u) << "the confirmed deletions go";
  EXPECT_EQ(sent("docs", 7, false), 0u) << "a confirmation lets one pass through";
}

}  // namespace
}  // namespace Pylonar::Cloud
