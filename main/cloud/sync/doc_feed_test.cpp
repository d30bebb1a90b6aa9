// The change feed and the uploads against the service stand-in: pages, batches, conflicts,
// oversized documents and refusals.
#include <gtest/gtest.h>

#include "main/cloud/sync/sync_test_support.h"

namespace Pylonar::Cloud {
namespace {

using namespace SyncTesting;

TEST_F(SyncTest, FeedPagesBatchesConflictsAndOversize) {
  // Three pages: all items in order, the largest version as cursor.
  for (int i = 0; i < 5; ++i) service.PutFromOther("docs", "x:" + std::to_string(i), key, "{}");
  auto [items, cursor] = sync->Feed().ChangedSince("docs", "", 0);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["id"], "x:0");
  EXPECT_EQ(cursor, 5);
  EXPECT_EQ(cloud.Count("GET", "/sync/docs/changes"), 3u);
  // An empty page leaves the cursor.
  EXPECT_EQ(sync->Feed().ChangedSince("docs", "", 5).second, 5);

  // 450 entries: 200, 200, 50, each with its batch's version.
  std::vector<Json> entries;
  for (int i = 0; i < 450; ++i)
    entries.push_back(Json{{"id", "h:" + std::to_string(i)}, {"payload", "p"}, {"localHash", "x"}});
  entries.push_back(Json{{"id", "h:big"}, {"payload", std::string(DocFeed::MaxPayload + 1, 'a')}, {"localHash", "y"}});
  Json versions = Json::object();
  sync->Feed().PushDocs("docs", entries, &versions);
  EXPECT_EQ(service.batches, (std::vector<size_t>{200, 200, 50}));
  EXPECT_EQ(versions["h:0"]["version"], versions["h:199"]["version"]);
  EXPECT_NE(versions["h:199"]["version"], versions["h:200"]["version"]);
  EXPECT_FALSE(versions.contains("h:big"));

  // Four uploads with rejections ask for another pass three times; a rejected entry keeps its
  // record. The oversized document was logged once for both uploads that held it.
  sync->Feed().PushDocs("docs", {entries.back()}, &versions);
  service.reject = {"h:1"};
  for (int i = 0; i < 4; ++i) sync->Feed().PushDocs("docs", {Json{{"id", "h:1"}, {"payload", "p"}, {"localHash", "z"}}}, &versions);
  EXPECT_EQ(versions["h:1"]["hash"], "x");
  EXPECT_EQ(LogCount("nudge: upload conflict"), 3);
  EXPECT_EQ(LogCount("too large to sync: h:big"), 1);
  // A deletion that is accepted removes its record even without a version.
  sync->Feed().PushDocs("docs", {Json{{"id", "h:2"}, {"deleted", true}, {"localDeletion", true}}}, &versions);
  EXPECT_FALSE(versions.contains("h:2"));
}

TEST_F(SyncTest, RefusedUploadsRaiseTheirFailureAndKeepAcceptedBatches) {
  struct Case {
    int status;
    const char* body;
    std::function<void(const std::function<void()>&)> expect;
  } cases[] = {
      {409, R"({"error":"key-changed"})", [](auto f) { EXPECT_THROW(f(), Rekey); }},
      {403, R"({"approvalPending":true})", [](auto f) { EXPECT_THROW(f(), ApprovalPending); }},
      {403, R"({"error":"refused"})", [](auto f) { EXPECT_THROW(f(), Refused); }},
      {500, "boom", [](auto f) { EXPECT_THROW(f(), InvalidOperation); }},
  };
  for (const auto& c : cases) {
    int calls = 0;
    cloud.On("POST", "/sync/docs", [&](const Request&) {
      return ++calls == 1 ? Answer{200, R"({"version":7})"} : Answer{c.status, c.body};
    });
    std::vector<Json> entries;
    for (int i = 0; i < 250; ++i) entries.push_back(Json{{"id", "h:" + std::to_string(i)}, {"payload", "p"}, {"localHash", "x"}});
    Json versions = Json::object();
    c.expect([&] { sync->Feed().PushDocs("docs", entries, &versions); });
    EXPECT_EQ(versions.size(), 200u) << c.status << " the first batch stays recorded";
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
