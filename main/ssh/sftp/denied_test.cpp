// The skipped-path record of a transfer: notes from many threads, the summary's names and
// ellipsis, and a record taken only once.
#include "main/ssh/sftp/denied.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/lang.h"

namespace Pylonar::Sftp {
namespace {

using Base::Lang;

TEST(Denied, NotesFromManyThreadsAndOneSummaryPerRecord) {
  int transfer = 0, other = 0, never = 0;
  std::runtime_error refused("Permission denied");
  EXPECT_EQ(Denied::Summary(&never), "");

  Denied::Note(&other, "/srv/a/one.txt", refused);
  Denied::Note(&other, "/srv/a/", refused);
  Denied::Note(&other, "plain", refused);
  EXPECT_EQ(Denied::Summary(&other), Lang::TrFormat("권한이 없어 {0}개 항목을 건너뛰었습니다: {1}", 3, "one.txt, /srv/a/, plain"));
  EXPECT_EQ(Denied::Summary(&other), "") << "taken once";

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) Denied::Note(&transfer, "/d/t" + std::to_string(t) + "-" + std::to_string(i), refused);
    });
  for (auto& t : threads) t.join();
  std::string summary = Denied::Summary(&transfer);
  EXPECT_TRUE(summary.starts_with(Lang::TrFormat("권한이 없어 {0}개 항목을 건너뛰었습니다: {1}", 200, ""))) << summary;
  EXPECT_TRUE(summary.ends_with("\u2026")) << summary;
  // A note after the summary starts a new record.
  Denied::Note(&transfer, "/x/late", refused);
  EXPECT_EQ(Denied::Summary(&transfer), Lang::TrFormat("권한이 없어 {0}개 항목을 건너뛰었습니다: {1}", 1, "late"));
}

}  // namespace
}  // namespace Pylonar::Sftp
