#include "main/macros/macro_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "testsupport/test_env.h"

namespace Pylonar::Macros {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

Macro Named(const std::string& id, const std::string& name) {
  Macro m;
  m.Id = id;
  m.Name = name;
  m.Steps = {MacroStep(MacroStep::Kinds::TEXT, 0, 0, 0, name, 10, false)};
  return m;
}

Json FileJson(const char* name) { return Json::parse(Tests::ReadFile(Hosts::Vault::DataFolder() / name)); }

MacroLog RunAt(int64_t t, const std::string& host) {
  return MacroLog(t, host, "m1", "Macro", MacroLog::Vias::SCHEDULE, MacroLog::Results::NOT_FOUND, 2, 5, 1234);
}

TEST(MacroStoreTest, ChangesWriteTheFileAndAnnounce) {
  MacroStore& store = MacroStore::Instance();
  std::vector<bool> events;
  store.Changed().connect([&](bool fromSync) {
    events.push_back(fromSync);
    (void)MacroStore::Instance().ForHost("h1");  // handlers may call back into the store
  });

  store.Add("h1", Named("a", "First"));
  store.Add("h1", Named("b", "Second"));
  store.Add("H1", Named("c", "Other host"));  // host ids are case-sensitive
  EXPECT_EQ(store.ForHost("h1").size(), 2u);
  EXPECT_EQ(store.ForHost("H1").size(), 1u);
  EXPECT_TRUE(store.ForHost("nobody").empty());

  Json file = FileJson(MacroStore::FileName);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["h1"].size(), 2u);
  EXPECT_EQ(Macro::FromJson(file["h1"][1]), Named("b", "Second"));

  // Replace with an unknown id changes nothing but still writes and announces.
  store.Replace("h1", Named("zz", "Ghost"));
  EXPECT_EQ(store.ForHost("h1"), (MacroStore::List{Named("a", "First"), Named("b", "Second")}));
  store.Replace("h1", Named("a", "Renamed"));
  EXPECT_EQ(store.ForHost("h1")[0].Name, "Renamed");

  // Sync: a new id is appended, a known one replaced in place, none for an unknown id keeps
  // the list; all announce with true.
  store.Apply("h1", "n", Named("n", "New"));
  store.Apply("h1", "b", Named("b", "Synced"));
  store.Apply("h1", "unknown", std::nullopt);
  auto list = store.ForHost("h1");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].Name, "Synced");
  EXPECT_EQ(list[2].Id, "n");
  store.Apply("h1", "n", std::nullopt);
  EXPECT_EQ(store.ForHost("h1").size(), 2u);

  // Removing the last macro of a host removes its member from the file.
  store.Remove("H1", "c");
  EXPECT_FALSE(FileJson(MacroStore::FileName).contains("H1"));
  EXPECT_EQ(store.Snapshot().size(), 1u);

  EXPECT_EQ(events, (std::vector<bool>{false, false, false, false, false, true, true, true, true, false}));
}

TEST(MacroStoreTest, LoadsGoodMacrosAndKeepsABadFileAside) {
  Tests::WriteFile(Hosts::Vault::DataFolder() / MacroStore::FileName, R"({
    "h1": [{"Id":"a","Name":"ok","Steps":[{"Kind":"WAIT","DelayMs":100}]}, {"Id":"b","Name":7}, 5],
    "h2": "not a list",
    "h3": []
  })");
  std::vector<std::string> logs;
  Base::Platform::SetLog([&](std::string_view line) { logs.emplace_back(line); });
  MacroStore& store = MacroStore::Instance();
  auto snap = store.Snapshot();
  ASSERT_EQ(snap.size(), 1u);
  ASSERT_EQ(snap["h1"].size(), 1u);
  EXPECT_EQ(snap["h1"][0].Steps[0].DelayMs, 100);
  // The macro that could not be read is not lost for good when the next change rewrites the file.
  fs::path aside = Hosts::Vault::DataFolder() / (std::string(MacroStore::FileName) + ".unreadable");
  EXPECT_NE(Tests::ReadFile(aside).find("\"Name\":7"), std::string::npos);
  EXPECT_EQ(logs.size(), 1u);
  store.Add("h1", Named("c", "third"));
  EXPECT_NE(Tests::ReadFile(aside).find("\"Name\":7"), std::string::npos);
  Base::Platform::SetLog(nullptr);
}

TEST(MacroStoreTest, CorruptFileLoadsEmpty) {
  Tests::WriteFile(Hosts::Vault::DataFolder() / MacroStore::FileName, "{\"h1\": [");
  EXPECT_TRUE(MacroStore::Instance().Snapshot().empty());
}

TEST(MacroStoreTest, FailedWriteIsLoggedAndKeepsMemory) {
  // A folder where the file should be makes every write fail.
  fs::create_directories(Hosts::Vault::DataFolder() / MacroStore::FileName / "x");
  std::vector<std::string> logs;
  Base::Platform::SetLog([&](std::string_view line) { logs.emplace_back(line); });
  int events = 0;
  MacroStore::Instance().Changed().connect([&](bool) { ++events; });
  MacroStore::Instance().Add("h", Named("a", "A"));
  EXPECT_EQ(MacroStore::Instance().ForHost("h").size(), 1u);
  EXPECT_EQ(events, 1);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("Macros: cannot save: ", 0), 0u);
  Base::Platform::SetLog(nullptr);
}

TEST(MacroHistoryTest, KeepsTheNewestHundred) {
  MacroHistory& h = MacroHistory::Instance();
  int events = 0;
  h.Changed().connect([&] { ++events; });
  for (int i = 1; i <= 101; ++i) h.Add(RunAt(i, i % 2 == 0 ? "even" : "odd"));
  auto all = h.Entries();
  ASSERT_EQ(all.size(), 100u);
  EXPECT_EQ(all.front().TimeMs, 101);
  EXPECT_EQ(all.back().TimeMs, 2);  // the oldest was dropped
  auto even = h.For("even");
  ASSERT_EQ(even.size(), 50u);
  EXPECT_EQ(even.front().TimeMs, 100);
  EXPECT_EQ(events, 101);

  Json file = FileJson(MacroHistory::FileName);
  ASSERT_EQ(file.size(), 100u);
  EXPECT_EQ(file[0].dump(),
            R"({"TimeMs":101,"HostId":"odd","Id":"m1","Name":"Macro","Via":"SCHEDULE","Result":"NOT_FOUND","Done":2,"Total":5,"DurationMs":1234})");
  h.RemoveFor("odd");
  EXPECT_EQ(h.Entries().size(), 50u);
  EXPECT_EQ(FileJson(MacroHistory::FileName).size(), 50u);
}

TEST(MacroHistoryTest, LoadsEntriesLeniently) {
  Tests::WriteFile(Hosts::Vault::DataFolder() / MacroHistory::FileName, R"([
    {"TimeMs":5,"HostId":"h","Id":"m","Name":"n","Via":"DECK","Result":"3","Done":1,"Total":1,"DurationMs":9},
    {"TimeMs":4,"HostId":"h","Via":"sideways","Result":"LOST"},
    {"TimeMs":3,"HostId":17},
    "junk"
  ])");
  auto all = MacroHistory::Instance().Entries();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], MacroLog(5, "h", "m", "n", MacroLog::Vias::DECK, MacroLog::Results::SKIPPED, 1, 1, 9));
  EXPECT_EQ(all[1].Via, MacroLog::Vias::DIRECT);
  EXPECT_EQ(all[1].Result, MacroLog::Results::DONE);
  EXPECT_EQ(MacroLog::FromJson(all[0].ToJson()), all[0]);
}

}  // namespace
}  // namespace Pylonar::Macros
