#include "main/activity/transfers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Activity {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Kind = Transfers::Kind;

class TransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The notice texts are checked in the source language.
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    ::setenv("TZ", "Europe/Berlin", 1);
  }
  Tests::ScopedFakeClock clock;

  static Transfers::View ViewOf(int64_t id) {
    for (auto& v : Transfers::Views()) {
      if (v.Id == id) return v;
    }
    ADD_FAILURE() << "no batch " << id;
    return {};
  }
  static const Base::Notice* FindFact(const std::vector<Base::Notice>& all) { return all.empty() ? nullptr : &all.front(); }
};

TEST_F(TransfersTest, RateWindowAndProgressRules) {
  auto b = Transfers::Start(Kind::Phone, true, "Pixel", "", {{"a.bin", -1}}, 0, 0, false);
  Transfers::Advance(b, "a.bin", 1000, -1);
  clock->Advance(200);
  EXPECT_DOUBLE_EQ(ViewOf(b->Id()).Rate, 2000.0);  // one sample: the divisor is at least 0.5 s
  clock->Advance(800);
  Transfers::Advance(b, "a.bin", 2000, 10000);
  auto v = ViewOf(b->Id());
  EXPECT_DOUBLE_EQ(v.Rate, 2000.0);  // 2000 bytes over the 1 s since the oldest sample
  EXPECT_EQ(v.Total, 10000);
  EXPECT_DOUBLE_EQ(v.Fraction(), 0.2);
  ASSERT_TRUE(v.Remaining());
  EXPECT_DOUBLE_EQ(v.Remaining()->count(), 4.0);

  // A stalled transfer shows a falling rate; samples more than 3 s old are dropped at the next
  // step (the one exactly 3 s old stays).
  clock->Advance(3000);
  EXPECT_DOUBLE_EQ(ViewOf(b->Id()).Rate, 2000.0 / 4.0);
  Transfers::Advance(b, "a.bin", 2500, 20000);  // the size stays the first one known
  v = ViewOf(b->Id());
  EXPECT_DOUBLE_EQ(v.Rate, 1500.0 / 3.0);
  EXPECT_EQ(v.Items[0].Size, 10000);
  // A lower value changes nothing and adds no sample.
  clock->Advance(1000);
  Transfers::Advance(b, "a.bin", 100, -1);
  v = ViewOf(b->Id());
  EXPECT_EQ(v.Done, 2500);
  EXPECT_DOUBLE_EQ(v.Rate, 1500.0 / 4.0);
  clock->Advance(1);
  Transfers::Advance(b, "a.bin", 2600, -1);
  EXPECT_DOUBLE_EQ(ViewOf(b->Id()).Rate, 600.0 / 1.001);

  // A rate of 1 byte per second or less gives no time left.
  auto slow = Transfers::Start(Kind::Sftp, false, "", "srv", {{"s", 100}}, 0, 0, false);
  Transfers::Advance(slow, "s", 1, -1);
  clock->Advance(2000);
  EXPECT_FALSE(ViewOf(slow->Id()).Remaining());
}

TEST_F(TransfersTest, ItemsPathsAndCounts) {
  auto b = Transfers::Start(Kind::Sftp, false, "", "", {{"\\photos\\2026\\x.jpg\\", 300}, {"/top.txt", -1}}, 5, 100, false);
  Transfers::Advance(b, "photos/2026/x.jpg", 300, -1);
  Transfers::Advance(b, "new/y.txt", 7, 7);  // an unannounced file joins the batch
  Transfers::MarkFailed(b, "/top.txt");
  Transfers::MarkFailed(b, "nothing");
  auto v = ViewOf(b->Id());
  ASSERT_EQ(v.Items.size(), 3u);
  EXPECT_EQ(v.Items[0], (Transfers::ItemView{"photos/2026/x.jpg", "x.jpg", "photos/2026", 300, 300, false}));
  EXPECT_EQ(v.Items[1], (Transfers::ItemView{"top.txt", "top.txt", "", -1, 0, true}));
  EXPECT_EQ(v.Items[2].Folder, "new");
  EXPECT_EQ(v.Files, 5);
  EXPECT_EQ(v.Total, 307);  // the sizes known outgrow the announced total
  EXPECT_EQ(v.DoneFiles(), 2);

  // Without any total, the fraction is 0 while running and 1 once finished.
  auto none = Transfers::Start(Kind::Drive, true, "", "", {}, 0, 0, false);
  EXPECT_EQ(ViewOf(none->Id()).Fraction(), 0.0);
  Transfers::Finish(none, std::nullopt, "");
  EXPECT_EQ(ViewOf(none->Id()).Fraction(), 1.0);
  EXPECT_TRUE(Base::Notices::All().empty());  // no items, no error: no notice
}

TEST_F(TransfersTest, EvictionKeepsRunningBatches) {
  std::vector<int64_t> started;
  Transfers::Started().connect([&](int64_t id) { started.push_back(id); });
  int64_t version = Transfers::Version();
  std::vector<Transfers::BatchPtr> done;
  for (int i = 0; i < 30; ++i) {
    done.push_back(Transfers::Start(Kind::Rdp, false, "", "", {}, 0, 0, false));
    Transfers::Finish(done.back(), std::nullopt, "");
  }
  EXPECT_GT(Transfers::Version(), version);
  auto extra = Transfers::Start(Kind::Rdp, false, "", "", {}, 0, 0, false);
  auto views = Transfers::Views();
  ASSERT_EQ(views.size(), 30u);
  EXPECT_EQ(views.front().Id, done[1]->Id());  // the oldest finished batch went
  EXPECT_EQ(views.back().Id, extra->Id());
  EXPECT_EQ(started.size(), 31u);
  EXPECT_EQ(started.back(), extra->Id());

  Transfers::ClearDone();
  for (int i = 0; i < 30; ++i) Transfers::Start(Kind::Phone, true, "", "", {}, 0, 0, false);
  EXPECT_EQ(Transfers::Views().size(), 31u);  // running batches are never evicted
  EXPECT_EQ(Transfers::CountRunning(Kind::Phone), 30);
  EXPECT_EQ(Transfers::CountRunning(Kind::Rdp), 1);
  EXPECT_TRUE(Transfers::AnyRunning());
  // Remove and ClearDone leave running batches alone.
  Transfers::Remove(extra->Id());
  Transfers::ClearDone();
  EXPECT_EQ(Transfers::Views().size(), 31u);
}

TEST_F(TransfersTest, ClosingNotices) {
  // Success, incoming: counted title, the sender, the folder and the size.
  auto in = Transfers::Start(Kind::Phone, false, "Pixel 8", "Phone link", {{"a.jpg", 1024}, {"b.jpg", 2048}, {"c.jpg", 1}, {"d.txt", 1}, {"  ", 0}}, 0, 0, false);
  for (auto* p : {"a.jpg", "b.jpg", "c.jpg", "d.txt"}) Transfers::Advance(in, p, 4096, -1);
  Transfers::Finish(in, std::nullopt, "/home/me/Downloads");
  Transfers::Finish(in, std::string("late"), "/elsewhere");  // the second call changes nothing
  auto all = Base::Notices::All();
  ASSERT_EQ(all.size(), 1u);
  const Base::Notice& n = all[0];
  EXPECT_EQ(n.Kind, Base::Notices::KindTransfer);
  EXPECT_EQ(n.Title, "파일 5개를 받았습니다");
  EXPECT_EQ(n.Text, "a.jpg \u00b7 b.jpg \u00b7 c.jpg 외 1개 \u00b7 16.0 KB");
  EXPECT_EQ(n.Action, "open-folder");
  EXPECT_EQ(n.Target, "/home/me/Downloads");
  EXPECT_EQ(n.Icon, "transfer-received");
  ASSERT_TRUE(n.Facts);
  EXPECT_EQ(*n.Facts, (std::vector<Base::NoticeFact>{{"보낸 곳", "Pixel 8"}, {"위치", "/home/me/Downloads"}, {"크기", "16.0 KB"}}));
  ASSERT_TRUE(n.Files);
  EXPECT_EQ(n.Files->size(), 5u);
  EXPECT_EQ((*n.Files)[4], (Base::NoticeFile{"  ", -1}));
  EXPECT_EQ(ViewOf(in->Id()).Folder, "/home/me/Downloads");
  EXPECT_EQ(ViewOf(in->Id()).Error, std::nullopt);

  // Failure, outgoing over RDP with an empty error text: no error fact, bytes "done / total".
  clock->Advance(600'001);  // outside the inbox's merge window
  auto out = Transfers::Start(Kind::Rdp, true, "", "Clipboard", {{"big.iso", 3 * 1048576}}, 0, 0, false);
  Transfers::Finish(out, std::string(""), "");
  all = Base::Notices::All();
  ASSERT_EQ(all.size(), 2u);
  const Base::Notice& f = all[0];
  EXPECT_EQ(f.Title, "파일 전송 실패");
  EXPECT_EQ(f.Text, "big.iso \u00b7  / 3.0 MB");
  EXPECT_EQ(f.Action, "");
  EXPECT_EQ(f.Icon, "transfer-failed");
  EXPECT_EQ(*f.Facts, (std::vector<Base::NoticeFact>{{"받는 곳", "Clipboard"}, {"위치", "원격 PC"}, {"보낸 양", "0 / 3.0 MB"}}));

  // Failure with an error text adds it as a fact.
  auto err = Transfers::Start(Kind::Sftp, true, "web01", "", {{"x", 2000}}, 0, 0, false);
  Transfers::Advance(err, "x", 1500, -1);
  Transfers::Finish(err, std::string("Permission denied"), "");
  all = Base::Notices::All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Text, "x \u00b7 1.5 KB / 2.0 KB");
  EXPECT_EQ(*all[0].Facts, (std::vector<Base::NoticeFact>{{"받는 곳", "web01"}, {"보낸 양", "1.5 KB / 2.0 KB"}, {"오류", "Permission denied"}}));
  EXPECT_TRUE(ViewOf(err->Id()).IsRunning() == false);

  // A silent automatic end posts nothing.
  auto autoB = Transfers::Start(Kind::Drive, false, "", "", {{"f", 10}}, 0, 0, true);
  Transfers::Advance(autoB, "f", 10, -1);
  EXPECT_FALSE(ViewOf(autoB->Id()).IsRunning());
  EXPECT_EQ(Base::Notices::All().size(), 3u);
  // Progress after the end still updates the item; the batch stays finished.
  Transfers::Advance(autoB, "g", 5, 5);
  EXPECT_EQ(ViewOf(autoB->Id()).Items.size(), 2u);
  EXPECT_FALSE(ViewOf(autoB->Id()).IsRunning());
}

TEST_F(TransfersTest, CancelRetryAndStale) {
  auto b = Transfers::Start(Kind::Phone, true, "Tab", "", {{"a", 10}}, 0, 0, false);
  bool runningWhenCancelled = false;
  Transfers::SetCancel(b, [&] { runningWhenCancelled = ViewOf(b->Id()).IsRunning(); });
  int retries = 0;
  Transfers::SetRetry(b, [&] { ++retries; });
  EXPECT_TRUE(ViewOf(b->Id()).CanCancel);
  Transfers::Cancel(b->Id());
  EXPECT_TRUE(runningWhenCancelled);
  auto v = ViewOf(b->Id());
  EXPECT_FALSE(v.IsRunning());
  EXPECT_FALSE(v.CanCancel);
  EXPECT_EQ(v.Error, std::optional<std::string>(""));
  EXPECT_FALSE(v.CanRetry);  // a cancelled batch has an empty error
  EXPECT_EQ(Base::Notices::All().front().Title, "파일 전송 실패");
  Transfers::Cancel(b->Id());  // already finished: nothing

  auto f = Transfers::Start(Kind::Sftp, true, "", "", {{"a", 10}}, 0, 0, false);
  Transfers::SetRetry(f, [&] { ++retries; });
  Transfers::Retry(f->Id());  // running: nothing
  EXPECT_EQ(retries, 0);
  Transfers::Finish(f, std::string("Connection lost"), "");
  EXPECT_TRUE(ViewOf(f->Id()).CanRetry);
  Transfers::Retry(f->Id());
  EXPECT_EQ(retries, 1);
  for (const auto& view : Transfers::Views()) EXPECT_NE(view.Id, f->Id());

  // Stale RDP batches: complete ones finish as success, the others as failed.
  auto r1 = Transfers::Start(Kind::Rdp, false, "", "", {{"x", 5}}, 0, 0, false);
  auto r2 = Transfers::Start(Kind::Rdp, false, "", "", {{"y", 5}}, 0, 0, false);
  auto p = Transfers::Start(Kind::Phone, false, "", "", {{"z", 5}}, 0, 0, false);
  Transfers::Advance(r1, "x", 5, -1);
  clock->Advance(Transfers::StaleRdpMs);
  Transfers::FinishStale(Transfers::StaleRdpMs, Kind::Rdp);
  EXPECT_TRUE(ViewOf(r1->Id()).IsRunning());  // not older than the limit yet
  clock->Advance(1);
  Transfers::Advance(r2, "y", 1, -1);  // fresh progress keeps r2 alive
  Transfers::FinishStale(Transfers::StaleRdpMs, Kind::Rdp);
  EXPECT_EQ(ViewOf(r1->Id()).Error, std::nullopt);
  EXPECT_FALSE(ViewOf(r1->Id()).IsRunning());
  EXPECT_TRUE(ViewOf(r2->Id()).IsRunning());
  clock->Advance(Transfers::StaleRdpMs + 1);
  Transfers::FinishStale(Transfers::StaleRdpMs, Kind::Rdp);
  EXPECT_EQ(ViewOf(r2->Id()).Error, std::optional<std::string>(""));
  EXPECT_TRUE(ViewOf(p->Id()).IsRunning());

  Transfers::Cancel(p->Id());
  EXPECT_FALSE(Transfers::AnyRunning());
}

TEST_F(TransfersTest, HistoryIsWrittenAfterTheQuietDelay) {
  fs::path file = Tests::TestRoot() / "data" / "transfers.json";
  Transfers::Load(file);
  auto b = Transfers::Start(Kind::Sftp, true, "web01", "SFTP", {{"dir/a.txt", 10}}, 0, 0, false);
  Transfers::SetRemote(b, "/srv/www", "host-1");
  Transfers::Advance(b, "dir/a.txt", 10, -1);
  Transfers::Finish(b, std::nullopt, "");
  auto running = Transfers::Start(Kind::Phone, false, "", "", {}, 0, 0, false);
  clock->Advance(1999);
  EXPECT_FALSE(fs::exists(file));
  Transfers::SetWaiting(running, true);  // every change pushes the write back
  clock->Advance(1999);
  EXPECT_FALSE(fs::exists(file));
  clock->Advance(1);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  Json saved = Json::parse(Tests::ReadFile(file));
  ASSERT_EQ(saved.size(), 1u);  // running batches are never written
  Json e = saved[0];
  EXPECT_EQ(e["kind"], "Sftp");
  EXPECT_EQ(e["outgoing"], true);
  EXPECT_EQ(e["remotePath"], "/srv/www");
  EXPECT_EQ(e["remoteHostId"], "host-1");
  EXPECT_EQ(e["error"], nullptr);
  // 2026-01-01 00:00 UTC is 01:00 in Berlin: the local time with its offset.
  EXPECT_EQ(e["started"], "2026-01-01T01:00:00.000+01:00");
  EXPECT_EQ(e["files"][0].dump(), R"({"path":"dir/a.txt","size":10,"done":10,"failed":false})");
  EXPECT_EQ(clock->PendingTimers(), 0u);

  // What was written comes back, finished, with the same times, in any zone.
  auto before = ViewOf(b->Id());
  Transfers::ClearDone();
  ::setenv("TZ", "America/New_York", 1);
  Transfers::Load(file);
  auto views = Transfers::Views();
  ASSERT_EQ(views.size(), 2u);
  auto back = views.back();
  EXPECT_EQ(back.Started, before.Started);
  EXPECT_EQ(back.Finished, before.Finished);
  EXPECT_EQ(back.Items, before.Items);
  EXPECT_EQ(back.Peer, "web01");
  EXPECT_EQ(back.RemoteHostId, "host-1");
  EXPECT_GT(back.Id, before.Id);
}

TEST_F(TransfersTest, HistoryLoadKeepsTheNewestThirty) {
  Json arr = Json::array();
  for (int i = 0; i < 40; ++i) {
    arr.push_back(Json{{"kind", i == 39 ? "Fax" : "Drive"}, {"peer", "p" + std::to_string(i)},
                       {"started", "2026-02-01T10:00:00.000+01:00"}, {"finished", "2026-02-01T10:00:05.250+01:00"},
                       {"error", i == 38 ? Json("disk full") : Json(nullptr)}, {"fileCount", 3}, {"total", 99},
                       {"files", Json::array({Json{{"path", "a"}}, Json{{"path", "b"}, {"size", 4}, {"done", 4}, {"failed", true}}})}});
  }
  arr.push_back(Json{{"kind", "Rdp"}, {"started", "yesterday"}, {"finished", "2026-02-01T10:00:05.000+01:00"}});
  arr.push_back(Json{{"kind", "Rdp"}, {"started", "2026-02-01T10:00:00.000+01:00"}});
  fs::path file = Tests::WriteFile(Tests::TestRoot() / "t.json", arr.dump());
  Transfers::Load(file);
  auto views = Transfers::Views();
  ASSERT_EQ(views.size(), 30u);
  EXPECT_EQ(views.front().Peer, "p10");
  EXPECT_EQ(views.back().Kind, Kind::Phone);  // unknown kind name
  EXPECT_EQ(views.back().Peer, "p39");
  EXPECT_EQ(views[28].Error, std::optional<std::string>("disk full"));
  EXPECT_EQ(views.front().Files, 3);
  EXPECT_EQ(views.front().Total, 99);
  EXPECT_EQ(views.front().Items[0].Size, -1);
  EXPECT_TRUE(views.front().Items[1].Failed);
  EXPECT_EQ(*views.front().Finished - views.front().Started, 5250);
  EXPECT_EQ(views.front().Started, 1769936400000);  // 09:00 UTC
  EXPECT_EQ(views.front().Id, 11);

  // A file that does not parse is logged and loads nothing.
  std::vector<std::string> logs;
  Base::Platform::SetLog([&](std::string_view l) { logs.emplace_back(l); });
  Transfers::ClearDone();
  Transfers::Load(Tests::WriteFile(Tests::TestRoot() / "bad.json", "[{"));
  EXPECT_TRUE(Transfers::Views().empty());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("Transfers: history (", 0), 0u);
  Base::Platform::SetLog(nullptr);
}

TEST_F(TransfersTest, FormatBytes) {
  EXPECT_EQ(Transfers::FormatBytes(0), "");
  EXPECT_EQ(Transfers::FormatBytes(-5), "");
  EXPECT_EQ(Transfers::FormatBytes(1), "1 B");
  EXPECT_EQ(Transfers::FormatBytes(1023), "1023 B");
  EXPECT_EQ(Transfers::FormatBytes(1024), "1.0 KB");
  EXPECT_EQ(Transfers::FormatBytes(1048575), "1024.0 KB");
  EXPECT_EQ(Transfers::FormatBytes(1048576), "1.0 MB");
  EXPECT_EQ(Transfers::FormatBytes(1073741824), "1.00 GB");
  EXPECT_EQ(Transfers::FormatBytes(5LL * 1073741824 + 536870912), "5.50 GB");
}

}  // namespace
}  // namespace Pylonar::Activity

namespace Pylonar::Activity {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Kind = Transfers::Kind;

// Producers on several threads while a window polls: nothing is lost, the snapshots stay
// consistent, and the history is written once things have been quiet for the delay.
TEST(TransfersThreadsTest, ProducersAndReadersRunTogether) {
  Tests::ScopedFakeClock clock;
  fs::path file = Tests::TestRoot() / "threads" / "transfers.json";
  Transfers::Load(file);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (const auto& v : Transfers::Views()) {
        EXPECT_LE(v.Fraction(), 1.0);
        EXPECT_GE(v.Total, 0);
      }
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([t] {
      for (int n = 0; n < 5; ++n) {
        auto b = Transfers::Start(Kind::Sftp, t % 2 == 0, "peer" + std::to_string(t), "", {{"f", 1000}}, 1, 1000, false);
        for (int i = 1; i <= 10; ++i) Transfers::Advance(b, "f", i * 100, 1000);
        Transfers::Finish(b, std::nullopt, "");
      }
    });
  }
  for (auto& p : producers) p.join();
  stop = true;
  reader.join();
  auto views = Transfers::Views();
  ASSERT_EQ(views.size(), 20u);
  for (const auto& v : views) EXPECT_EQ(v.Done, 1000);
  EXPECT_FALSE(fs::exists(file));
  clock->Advance(Transfers::SaveDelayMs);
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(Json::parse(Tests::ReadFile(file)).size(), 20u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

}  // namespace
}  // namespace Pylonar::Activity
