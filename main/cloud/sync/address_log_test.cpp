// The addresses synced documents changed: kept newest first up to the log's length, undone while
// the host still has the new address.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

// Without end-to-end protection a synced document that moves a saved host elsewhere is kept
// for the sync history, where undo puts the old address back and syncs it.
TEST_F(SyncTest, AMovedHostAddressIsKeptForTheHistoryAndCanBeUndone) {
  vault->Put(NewHost("h1", "alpha"));
  sync->Sync();
  auto fromOther = [&](const std::string& id, const std::string& name, const std::string& address) {
    Host h = NewHost(id, name);
    h.Address = address;
    service.PutFromOther("docs", "h:" + id, key, DocSync::HostSyncText(h));
    sync->Sync();
  };
  fromOther("h1", "alpha", "evil.example.net");
  EXPECT_EQ(vault->Find("h1")->Address, "evil.example.net");
  auto changes = sync->Addresses().Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].HostId, "h1");
  EXPECT_EQ(changes[0].Name, "alpha");
  EXPECT_EQ(changes[0].From, "alpha.example.org");
  EXPECT_EQ(changes[0].To, "evil.example.net");
  // A new host and a rename are no moves.
  fromOther("h2", "beta", "beta.example.org");
  fromOther("h1", "alpha 2", "evil.example.net");
  EXPECT_EQ(sync->Addresses().Changes().size(), 1u);

  EXPECT_EQ(sync->Addresses().Undo(changes[0]), std::nullopt);
  EXPECT_EQ(vault->Find("h1")->Address, "alpha.example.org");
  EXPECT_TRUE(sync->Addresses().Changes().empty());
  sync->Sync();
  EXPECT_EQ(Json::parse(*service.Open("docs", "h:h1", key))["address"], "alpha.example.org") << "the undo is synced";

  // A host moved on since is left alone by an undo.
  fromOther("h1", "alpha", "x.example.net");
  ASSERT_EQ(sync->Addresses().Changes().size(), 1u);
  Host local = *vault->Find("h1");
  local.Address = "mine.example.org";
  vault->Put(local);
  EXPECT_EQ(sync->Addresses().Undo(sync->Addresses().Changes()[0]), std::string(AddressLog::MovedText));
  EXPECT_EQ(vault->Find("h1")->Address, "mine.example.org");
  EXPECT_TRUE(sync->Addresses().Changes().empty());

  // The list keeps the newest moves only.
  for (size_t i = 0; i <= AddressLog::MaxChanges; ++i) fromOther("h2", "beta", "b" + std::to_string(i) + ".example.org");
  changes = sync->Addresses().Changes();
  ASSERT_EQ(changes.size(), AddressLog::MaxChanges);
  EXPECT_EQ(changes.front().To, "b" + std::to_string(AddressLog::MaxChanges) + ".example.org");
}

}  // namespace
}  // namespace Pylonar::Cloud
