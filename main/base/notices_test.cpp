#include "main/base/notices.h"

#include <gtest/gtest.h>

#include <limits>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::Notice;
using Pylonar::Base::NoticeFact;
using Pylonar::Base::NoticeFile;
using Pylonar::Base::Notices;
using Pylonar::Base::Platform;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;
using Json = nlohmann::ordered_json;

constexpr int64_t Now = 1'767'225'600'000;  // the fake clock's start

fs::path File() { return Storage::DataFolder() / Notices::FileName; }
Json OnDisk() { return Json::parse(T::ReadFile(File())); }

// Counts change events and log lines; installs the fake clock before the store loads.
class NoticesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::SetLog([this](std::string_view l) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(l);
    });
    conn_ = Notices::Changed().connect([this] { ++events_; });
  }
  void TearDown() override {
    conn_.disconnect();
    Platform::SetLog(nullptr);
  }
  int TakeEvents() { return events_.exchange(0); }
  std::vector<std::string> TakeLogs() {
    std::lock_guard lock(mu_);
    return std::move(logs_);
  }
  void Post(const std::string& kind, const std::string& key = "", const std::string& title = "t") {
    Notices::Post(kind, title, "text", "open", "host-1", key);
  }

  T::ScopedFakeClock clock_{1'000'000, Now};
  std::mutex mu_;
  std::vector<std::string> logs_;
  std::atomic<int> events_{0};
  boost::signals2::connection conn_;
};

Json StoredNotice(const std::string& id, int64_t time, const std::string& kind = "k") {
  return Json{{"id", id}, {"kind", kind}, {"title", "T " + id}, {"text", "x"}, {"time", time}, {"read", false},
              {"action", ""}, {"target", ""}, {"deadline", 0}, {"tag", ""}, {"key", ""}};
}

TEST_F(NoticesTest, PostSavesAndAnnounces) {
  EXPECT_TRUE(Notices::All().empty());
  Notices::Post("session", "끝남", "body", "open", "host-1", "", Notices::MakeFacts({{"Host", "pc"}, {"Note", "  "}}),
                {NoticeFile{"a.txt", 12}}, "ended");
  EXPECT_EQ(TakeEvents(), 1);
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u);
  const Notice& n = all[0];
  EXPECT_EQ(n.Id.size(), 36u);
  EXPECT_EQ(n.Kind, "session");
  EXPECT_EQ(n.Time, Now);
  EXPECT_FALSE(n.Read);
  EXPECT_EQ(n.Deadline, 0);
  EXPECT_EQ(n.Tag, "");
  EXPECT_EQ(n.Facts, (std::vector<NoticeFact>{{"Host", "pc"}}));
  EXPECT_EQ(n.Files, (std::vector<NoticeFile>{{"a.txt", 12}}));
  EXPECT_EQ(n.Count, 1);
  EXPECT_EQ(Notices::UnreadCount(), 1);

  Json disk = OnDisk();
  ASSERT_TRUE(disk.is_array());
  std::vector<std::string> keys;
  for (auto& [k, v] : disk[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "text", "time", "read", "action", "target",
                                            "deadline", "tag", "key", "facts", "files", "icon"}));
  EXPECT_EQ(disk[0]["files"][0]["size"], 12);
  EXPECT_EQ(T::ReadFile(File()).find('\n'), std::string::npos) << "compact";
}

TEST_F(NoticesTest, EmptyListsAndIconAreLeftOutOfTheFile) {
  Notices::Post("k", "t", "x", "", "", "", Notices::MakeFacts({{"a", ""}, {"b", " \t\xE3\x80\x80"}}), {}, "");
  auto n = Notices::All().at(0);
  EXPECT_FALSE(n.Facts.has_value());
  EXPECT_FALSE(n.Files.has_value());
  Json o = OnDisk()[0];
  EXPECT_FALSE(o.contains("facts"));
  EXPECT_FALSE(o.contains("files"));
  EXPECT_FALSE(o.contains("icon"));
}

TEST_F(NoticesTest, PostWithAKeyAddsOnlyOnce) {
  Post("hub", "ask-7");
  EXPECT_EQ(TakeEvents(), 1);
  auto before = T::ReadFile(File());
  fs::remove(File());
  Post("hub", "ask-7", "again");
  EXPECT_EQ(TakeEvents(), 0) << "nothing changed, nothing announced";
  EXPECT_FALSE(fs::exists(File())) << "and nothing saved";
  EXPECT_EQ(Notices::All().size(), 1u);
  Post("hub");
  Post("hub");
  EXPECT_EQ(Notices::All().size(), 3u) << "without a key every post stays";
}

TEST_F(NoticesTest, NewestFirstAndAtMost500) {
  Json arr = Json::array();
  for (int i = 0; i < 500; ++i) arr.push_back(StoredNotice("id-" + std::to_string(i), Now - 1000 - i));
  T::WriteFile(File(), arr.dump());
  ASSERT_EQ(Notices::All().size(), 500u);
  Post("k");
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 500u);
  EXPECT_EQ(all.front().Time, Now);
  EXPECT_EQ(all[1].Id, "id-0");
  EXPECT_EQ(all.back().Id, "id-498") << "the oldest went";
  EXPECT_EQ(OnDisk().size(), 500u);
}

TEST_F(NoticesTest, ThirtyDaysOldIsDroppedAtLoadAndAtTheNextChange) {
  Json arr = Json::array();
  arr.push_back(StoredNotice("young", Now - Notices::MaxAgeMs + 1000));
  arr.push_back(StoredNotice("exactly", Now - Notices::MaxAgeMs));
  arr.push_back(StoredNotice("older", Now - Notices::MaxAgeMs - 1));
  T::WriteFile(File(), arr.dump());
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Id, "young");

  clock_->Advance(1000);
  Notices::MarkAllRead();  // a change that drops it by age
  EXPECT_TRUE(Notices::All().empty());
  EXPECT_EQ(TakeEvents(), 1);
}

// Stored times at the ends of the number range load as times of the sane range: nothing
// overflows when ages are worked out at load or at the next change.
TEST_F(NoticesTest, StoredTimesAtTheEndsOfTheRangeAreHeldToASaneRange) {
  Json arr = Json::array();
  arr.push_back(StoredNotice("ancient", std::numeric_limits<int64_t>::min(), "m"));
  arr.push_back(StoredNotice("before-1970", -1, "m"));
  arr.push_back(StoredNotice("far-future", std::numeric_limits<int64_t>::max(), "f"));
  T::WriteFile(File(), arr.dump());
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u) << "the times before 1970 are older than thirty days";
  EXPECT_EQ(all[0].Id, "far-future");
  EXPECT_EQ(all[0].Time, 253'402'300'799'999) << "the end of the year 9999";
  Post("m");
  all = Notices::All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, "far-future");
  for (const Notice& n : all) EXPECT_LE(n.Time, 253'402'300'799'999);
}

TEST_F(NoticesTest, EqualTimesKeepTheirOrder) {
  Json arr = Json::array();
  for (const char* id : {"c", "a", "b"}) arr.push_back(StoredNotice(id, Now - 5));
  arr.push_back(StoredNotice("newer", Now - 1));
  T::WriteFile(File(), arr.dump());
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Id, "newer");
  EXPECT_EQ(all[1].Id, "c");
  EXPECT_EQ(all[2].Id, "a");
  EXPECT_EQ(all[3].Id, "b");
}

TEST_F(NoticesTest, AStoredCountIsNotReadBack) {
  Json n = StoredNotice("m", Now - 10, "files");
  n["title"] = "받음 \u00d73";
  n["count"] = 3;
  T::WriteFile(File(), Json::array({n}).dump());
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Count, 1);
  EXPECT_EQ(all[0].Title, "받음 \u00d73");
}

TEST_F(NoticesTest, UpsertAndUpdateOfRequests) {
  Notices::Upsert("", "phone", Now + 1000, "t", "x");
  EXPECT_TRUE(Notices::All().empty());

  Notices::Upsert("dev-1", "phone", Now + 60'000, "승인 요청", "first");
  ASSERT_EQ(Notices::All().size(), 1u);
  Notice req = Notices::All()[0];
  EXPECT_EQ(req.Kind, Notices::PendingAction);
  EXPECT_EQ(req.Action, Notices::PendingAction);
  EXPECT_EQ(req.Target, "dev-1");
  EXPECT_EQ(req.Key, std::string(Notices::RequestKeyPrefix) + "dev-1");
  EXPECT_EQ(req.Tag, "phone");
  EXPECT_TRUE(Notices::IsPending(req, Now));
  EXPECT_FALSE(Notices::IsPending(req, Now + 60'000));
  TakeEvents();

  clock_->Advance(1000);
  Post("other");
  Notices::MarkRead(req.Id);
  TakeEvents();
  Notices::Upsert("dev-1", "pc", Now + 60'000, "t2", "equal");
  Notices::Upsert("dev-1", "pc", Now + 30'000, "t2", "earlier");
  EXPECT_EQ(TakeEvents(), 0);
  EXPECT_EQ(Notices::All()[1].Text, "first");

  clock_->Advance(1000);
  Notices::Upsert("dev-1", "pc", Now + 120'000, "t3", "later");
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Id, req.Id) << "the same notice, refreshed and moved to the front";
  EXPECT_EQ(all[0].Text, "later");
  EXPECT_EQ(all[0].Title, "t3");
  EXPECT_EQ(all[0].Tag, "pc");
  EXPECT_FALSE(all[0].Read);
  EXPECT_EQ(all[0].Time, Now + 2000);
  EXPECT_EQ(all[0].Deadline, Now + 120'000);

  Notices::Update("dev-1", "approved");
  EXPECT_EQ(Notices::All()[0].Action, Notices::ResolvedAction);
  EXPECT_EQ(Notices::All()[0].Text, "approved");
  EXPECT_FALSE(Notices::IsPending(Notices::All()[0], Now));
  TakeEvents();
  Notices::Update("dev-1", "again");
  EXPECT_EQ(TakeEvents(), 0) << "a resolved request stays as it is";
  EXPECT_EQ(Notices::All()[0].Text, "approved");

  // A resolved request whose deadline passed is revived by a later one.
  Notices::Upsert("dev-1", "pc", Now + 500'000, "t4", "revived");
  EXPECT_EQ(Notices::All()[0].Action, Notices::PendingAction);
}

TEST_F(NoticesTest, SmallEdits) {
  Post("a");
  Post(Notices::KindTransfer);
  Post(Notices::KindSession);
  Post("b");
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 4u);
  TakeEvents();

  Notices::SetRead(all[0].Id, true);
  EXPECT_TRUE(Notices::All()[0].Read);
  Notices::SetRead(all[0].Id, true);
  Notices::MarkRead(all[0].Id);
  Notices::MarkRead("no-such-id");
  EXPECT_EQ(TakeEvents(), 1);
  Notices::SetRead(all[0].Id, false);
  EXPECT_EQ(Notices::UnreadCount(), 4);

  Notices::MarkAllRead();
  EXPECT_EQ(Notices::UnreadCount(), 0);
  TakeEvents();
  fs::remove(File());
  Notices::MarkAllRead();
  EXPECT_EQ(TakeEvents(), 0) << "all read already: no event";
  EXPECT_FALSE(fs::exists(File())) << "and no save";

  Notices::Remove(all[0].Id);
  EXPECT_EQ(Notices::All().size(), 3u);
  Notices::KeepLocal();
  all = Notices::All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Kind, Notices::KindSession);
  EXPECT_EQ(all[1].Kind, Notices::KindTransfer);
  Notices::Clear();
  EXPECT_TRUE(Notices::All().empty());
  EXPECT_EQ(OnDisk(), Json::array());
}

TEST_F(NoticesTest, CopiesNeverChangeUnderTheReader) {
  Post("a");
  auto copy = Notices::All();
  Notices::MarkAllRead();
  Notices::Clear();
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_FALSE(copy[0].Read);
}

TEST_F(NoticesTest, RootThatIsNotAnArrayLoadsEmptyWithoutALog) {
  T::WriteFile(File(), R"({"id": "x"})");
  EXPECT_TRUE(Notices::All().empty());
  EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(NoticesTest, ElementThatIsNotAnObjectLoadsEmptyWithOneLog) {
  T::WriteFile(File(), Json::array({StoredNotice("ok", Now), 5}).dump());
  EXPECT_TRUE(Notices::All().empty());
  EXPECT_EQ(TakeLogs().size(), 1u);
  // The bad file is replaced at the next change.
  Post("k");
  EXPECT_EQ(OnDisk().size(), 1u);
}

TEST_F(NoticesTest, LoadReadsDefaultsAndSkipsEntriesWithoutId) {
  // A null member reads as missing, whatever its type.
  Json a = Json{{"id", "a"},
                {"time", Now - 1},
                {"files", Json::array({Json{{"name", "f"}}})},
                {"facts", Json::array()},
                {"read", nullptr},
                {"deadline", nullptr},
                {"title", nullptr}};
  Json b = Json{{"id", ""}, {"time", Now}};
  Json c = Json{{"kind", "no id"}, {"time", Now}};
  T::WriteFile(File(), Json::array({a, b, c}).dump());
  auto all = Notices::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Title, "");
  EXPECT_FALSE(all[0].Read);
  EXPECT_EQ(all[0].Deadline, 0);
  EXPECT_FALSE(all[0].Facts.has_value());
  EXPECT_EQ(all[0].Files, (std::vector<NoticeFile>{{"f", -1}}));
  EXPECT_TRUE(TakeLogs().empty());
}

class NoticesBadFile : public NoticesTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoticesBadFile, LoadsEmptyAndLogs) {
  T::WriteFile(File(), GetParam());
  EXPECT_TRUE(Notices::All().empty());
  EXPECT_EQ(TakeLogs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, NoticesBadFile,
                         ::testing::Values("not json", "[{\"id\": \"a\", \"time\": \"yesterday\"}]",
                                           "[{\"id\": \"a\", \"read\": 1}]", "[{\"id\": 7}]",
                                           "[{\"id\": \"a\", \"facts\": [1]}]", "[{\"id\": \"a\", \"files\": {}}]"));

TEST_F(NoticesTest, FailedSaveIsLoggedWhileTheChangeStaysAndIsAnnounced) {
  fs::create_directories(File());  // a folder where the file should be
  Post("k");
  EXPECT_EQ(Notices::All().size(), 1u);
  EXPECT_EQ(TakeEvents(), 1);
  auto logs = TakeLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("notices"), std::string::npos) << logs[0];
}

}  // namespace
