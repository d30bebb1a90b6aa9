/*
 * Checks the day count on fixed numbers, then drives the band's button against a test service. The
 * withdrawal runs on a worker thread and its notices are collected in a list, while the test pumps
 * the UI thread until one arrives. Where a test needs the request to be still running, the
 * service's answer waits at a gate that Release opens. Teardown opens that gate too, before it
 * joins the workers.
 */
#include "main/designs/news/deletion_band.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <QDateTime>
#include <QImage>
#include <QLayout>
#include <QPushButton>
#include <QWidget>

#include "main/base/lang.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/services/service_texts.h"
#include "main/cloud/services/services_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Designs {
namespace {

using Base::Lang;
using Cloud::AccountDeletion;
constexpr int64_t Day = DeletionBand::DayMs, Hour = 3'600'000;

TEST(DeletionBandDays, DaysLeftRoundsTheTimeLeftUpAndNeverPassesThePeriod) {
  // A fixed time keeps the cases independent of when the test runs.
  const int64_t now = 1'800'000'000'000;
  struct Case {
    int64_t start, deletes;
    int days;
  } cases[] = {
      {now - 20 * Day, now - 1, 0},                // already past
      {now - 27 * Day, now + 3 * Day + Hour, 4},   // 3 days and an hour left of 30
      {now - 28 * Day, now + 2 * Day, 2},          // exactly two days
      {now, now + 10 * Hour, 1},                   // shorter than half a day counts as one
      {now + 9 * Day, now + 3 * Day, 1},           // a start after the deletion: at most one
      {now - Day, now + 5 * Day, 5},               // a period of six days
      {now + Day, now + 3 * Day + 12 * Hour, 3},   // a period of 2.5 days rounds up to 3
      {now + Day, now + 3 * Day + 11 * Hour, 2},   // and one of 2.46 days down to 2
  };
  for (const auto& k : cases) {
    AccountDeletion d{"", true, k.start, k.deletes};
    EXPECT_EQ(DeletionBand::DaysLeft(d, now), k.days) << (k.deletes - now) / double(Day);
  }
}

// Holds an account with a data deletion pending, and the band's services wired to the real
// withdrawal code. The members are used from the UI thread, the workers and the service's handler,
// so what is torn down first matters.
struct DeletionBandTest : Cloud::ServicesTest, Tests::WithKitApp {
  void SetUp() override {
    ServicesTest::SetUp();
    // The base set-up may skip the test; the pointers then stay null, which the teardown copes
    // with.
    if (IsSkipped()) return;
    signIn = std::make_unique<Cloud::AccountSignIn>(account.get());
    deletions = std::make_unique<Cloud::AccountDeletions>(account.get(), signIn.get());
    // The spare hour keeps the count steady: 3 days and an hour round up to 4, and still do after
    // the moments the test itself takes.
    nlohmann::json held{{"name", "Mina"}, {"kind", "data"}, {"requestedAt", Sys::UnixMs() - 27 * Day},
                        {"deletesAt", Sys::UnixMs() + 3 * Day + Hour}};
    deletions->TakeDeletion(&held);
  }
  void TearDown() override {
    // The gate opens first, because a worker whose request is held there would never finish and
    // the wait below would hang. The workers use the deletions object, so it is reset only after
    // they are done.
    Release();
    for (auto& f : calls) f.wait();
    deletions.reset();
    signIn.reset();
  }
  // The account's withdrawal on a thread of its own, a failed request given as its message.
  DeletionBand::Services Services() {
    DeletionBand::Services s;
    s.cancel = [this](std::function<void(std::optional<std::string>)> done) {
      // The future is kept because one returned by std::async blocks in its destructor until the
      // task ends. Dropping it would hold up the click until the answer had come.
      calls.push_back(std::async(std::launch::async, [this, done] {
        std::optional<std::string> error;
        try {
          error = deletions->CancelDeletion();
        } catch (const std::exception& e) {
          // A request that fails outright throws; its message becomes the error text, so the band
          // sees both kinds of failure in the same way.
          error = e.what();
        }
        done(error);
      }));
    };
    s.notify = [this](const QString& text, const QString& glyph, int ms) {
      std::lock_guard lock(mu);
      notices.push_back({text, glyph, ms});
    };
    return s;
  }
  // The service answers the withdrawal with `status` once the test lets it.
  void AnswerWith(int status) {
    cloud.On("POST", "/account/deletion/cancel", [this, status](const Request&) {
      // Holds the answer back until Release; once the gate is open, later requests pass straight
      // through.
      gate.wait();
      return Answer{status, "{}"};
    });
  }
  void Release() {
    // Both a test and the teardown call this, and setting a promise twice throws.
    std::call_once(released, [this] { open.set_value(); });
  }
  size_t Notices() {
    std::lock_guard lock(mu);
    return notices.size();
  }
  static QPushButton* Cancel(QWidget* band) { return band->findChild<QPushButton*>("deletionCancel"); }

  struct Notice {
    QString text, glyph;
    int ms;
  };
  std::unique_ptr<Cloud::AccountSignIn> signIn;
  std::unique_ptr<Cloud::AccountDeletions> deletions;
  std::promise<void> open;
  // Must be declared after the promise, since members are initialised in order. It is a shared
  // future so that it can be waited on more than once.
  std::shared_future<void> gate = open.get_future().share();
  std::once_flag released;
  std::vector<std::future<void>> calls;
  std::mutex mu;
  std::vector<Notice> notices;
};

TEST_F(DeletionBandTest, TheTitleFollowsTheKindAndTheDetailCountsTheDays) {
  AccountDeletion d = *deletions->Deletion();
  std::unique_ptr<QWidget> band(DeletionBand::Build(d, 20, Services()));
  auto* title = band->findChild<UI::TextBlock*>("deletionTitle");
  auto* detail = band->findChild<UI::TextBlock*>("deletionDetail");
  ASSERT_TRUE(title && detail);
  EXPECT_EQ(title->FullText(), QString::fromStdString(Lang::Tr("클라우드 데이터가 삭제될 예정입니다")));
  EXPECT_TRUE(detail->FullText().startsWith(QString::fromStdString(Lang::TrFormat("{0}일 남음", 4))))
      << detail->FullText().toStdString();
  EXPECT_EQ(band->layout()->contentsMargins(), QMargins(0, 0, 0, 20));
  band->resize(620, band->sizeHint().height());
  band->show();
  QImage shot = Tests::Render(band.get());
  std::filesystem::create_directories("shots");
  shot.save("shots/deletion_band.png");
  // The card's fill is the danger tone, faint, with its texts on it.
  QColor fill = shot.pixelColor(8 + 2, shot.height() / 2 - 10);
  EXPECT_GT(fill.red(), fill.blue()) << fill.name().toStdString();
  // QRect's bottom is the last row inside the rectangle, hence the extra 1 beside the margin of
  // 20.
  EXPECT_EQ(band->findChild<QWidget*>("deletionCard")->geometry().bottom(), band->height() - 20 - 1)
      << "the free margin below";
  // The record is a copy, so changing it leaves the pending deletion and the band as they were.
  d.dataOnly = false;
  EXPECT_EQ(DeletionBand::Title(d), QString::fromStdString(Lang::Tr("계정이 삭제될 예정입니다")));
  // An hour past the deletion time gives 0 days left, which selects the "today" wording.
  d.deletesAt = Sys::UnixMs() - Hour;
  QString past = DeletionBand::Detail(d, Sys::UnixMs());
  EXPECT_TRUE(past.startsWith(QString::fromStdString(Lang::Tr("오늘 삭제됩니다"))));
  EXPECT_TRUE(past.contains(QDateTime::fromMSecsSinceEpoch(d.deletesAt).toLocalTime().toString("yyyy-MM-dd")))
      << "the date is still shown";
}

TEST_F(DeletionBandTest, AWithdrawalKeepsTheButtonDisabledAndSaysSo) {
  AnswerWith(200);
  std::unique_ptr<QWidget> band(DeletionBand::Build(*deletions->Deletion(), 0, Services()));
  QPushButton* cancel = Cancel(band.get());
  cancel->click();
  EXPECT_FALSE(cancel->isEnabled()) << "disabled while the request runs";
  // The gate is still shut, so this press surely falls within the running request; a disabled
  // button ignores click().
  cancel->click();
  Release();
  ASSERT_TRUE(Tests::PumpUntil([&] { return Notices() > 0; }));
  // Delivers whatever else is queued, so that a second notice would show up in the count below.
  Tests::PumpPosted();
  EXPECT_EQ(cloud.Count("POST", "/account/deletion/cancel"), 1u) << "one request for two presses";
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, QString::fromStdString(Lang::Tr("삭제를 취소했습니다")));
  EXPECT_EQ(notices[0].glyph, QString::fromUtf8(DeletionBand::SuccessGlyph));
  EXPECT_EQ(notices[0].ms, 4500);
  EXPECT_FALSE(cancel->isEnabled());
  EXPECT_FALSE(deletions->Deletion());
}

TEST_F(DeletionBandTest, AFailedWithdrawalEnablesTheButtonAgainWithTheReason) {
  struct Case {
    int status;
    std::string reason;
  } cases[] = {{409, Lang::Tr("취소할 삭제 요청이 없습니다.")}, {500, Cloud::ServiceTexts::StatusText(500)}};
  for (const auto& k : cases) {
    // No gate here: the answer comes at once, as only the outcome matters.
    cloud.On("POST", "/account/deletion/cancel", [status = k.status](const Request&) { return Answer{status, "{}"}; });
    // Emptied for each case, because the wait below ends as soon as the list holds something.
    notices.clear();
    std::unique_ptr<QWidget> band(DeletionBand::Build(*deletions->Deletion(), 0, Services()));
    Cancel(band.get())->click();
    ASSERT_TRUE(Tests::PumpUntil([&] { return Notices() > 0; }));
    // The posted answer enables the button before it raises the notice, so seeing the notice is
    // enough to check the button.
    EXPECT_TRUE(Cancel(band.get())->isEnabled()) << k.status;
    EXPECT_EQ(notices[0].text, QString::fromStdString(Lang::TrFormat("삭제를 취소하지 못했습니다: {0}", k.reason)));
    EXPECT_EQ(notices[0].glyph, QString::fromUtf8(DeletionBand::FailureGlyph));
    EXPECT_TRUE(deletions->Deletion()) << "the deletion is still pending";
  }
  // The service gone: the request's own failure is the reason.
  cloud.Stop();
  notices.clear();
  // The earlier failures left the deletion pending, so there is still a record to build from.
  std::unique_ptr<QWidget> band(DeletionBand::Build(*deletions->Deletion(), 0, Services()));
  Cancel(band.get())->click();
  ASSERT_TRUE(Tests::PumpUntil([&] { return Notices() > 0; }));
  EXPECT_TRUE(Cancel(band.get())->isEnabled());
  // The wording of a connection failure is not fixed here; the text only has to be longer than the
  // sentence with an empty reason.
  EXPECT_GT(notices[0].text.size(), QString::fromStdString(Lang::TrFormat("삭제를 취소하지 못했습니다: {0}", "")).size());
}

TEST_F(DeletionBandTest, ABandRemovedWhileItsRequestRunsIsLeftAlone) {
  // A refusal takes the path that would enable the button again, which is the one that must cope
  // with the button being gone.
  AnswerWith(409);
  // A plain pointer, because the test deletes the band itself while the request is held at the
  // gate.
  auto* band = DeletionBand::Build(*deletions->Deletion(), 0, Services());
  Cancel(band)->click();
  delete band;
  Release();
  ASSERT_TRUE(Tests::PumpUntil([&] { return Notices() > 0; }));
  EXPECT_EQ(notices[0].glyph, QString::fromUtf8(DeletionBand::FailureGlyph)) << "the notice still comes";
}

}  // namespace
}  // namespace Pylonar::Designs
