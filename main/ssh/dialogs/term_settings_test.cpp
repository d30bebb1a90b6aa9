// The terminal look dialog over an SSH view: the rows' height on small and large screens, and
// the two scopes (the view's own look, or the saved look that every open view takes), with the
// settings window's sample terminal drawn in the shown look.
#include "main/ssh/dialogs/term_settings.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/ssh/dialogs/dialogs_test_kit.h"
#include "main/ui/settings/pages/terminal_preview.h"

namespace Pylonar::Ssh {
namespace {

using namespace DialogTests;
using Base::Prefs;

TEST(TermSettings, RowsHeightFollowsTheWorkingArea) {
  const std::vector<std::pair<std::optional<int>, int>> cases = {
      {600, 120}, {640, 120}, {641, 121}, {899, 379}, {900, 380}, {1200, 380}, {std::nullopt, 380}, {0, 120}};
  for (const auto& [work, want] : cases) EXPECT_EQ(TermSettings::RowsHeight(work), want) << work.value_or(-1);
}

class TermSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogApp();
    saved_ = TermLook::Current();
    TermLook::Look look = saved_;
    look.Font = "Noto Sans Mono CJK KR";
    look.FontSize = 14;
    look.Save();
    Hosts::Host h;
    h.Name = "lab";
    h.Protocol = Hosts::Protocol::SSH;
    h.Address = "127.0.0.1";
    h.Port = 22;
    h.User = "someone";
    view_ = ViewOf(h, std::make_shared<Recorder>());
    deps_.preview = [this](const TermLook::Look& first) {
      drawn_.push_back(first);
      auto* preview = new UI::TermPreview(first);
      QPointer<UI::TermPreview> p(preview);
      return std::pair<QWidget*, std::function<void(const TermLook::Look&)>>(preview, [this, p](const TermLook::Look& l) {
        drawn_.push_back(l);
        if (p) p->SetLook(l);
      });
    };
    deps_.looksChanged = [this] { ++looksChanged_; };
  }
  void TearDown() override {
    modal_.reset();
    if (view_) view_->Close();
    view_.reset();
    saved_.Save();
  }
  UI::Modal& Open() {
    modal_.reset(TermSettings::Make(nullptr, *view_, deps_));
    return *modal_;
  }
  UI::Segment& Scope() { return *modal_->findChild<UI::Segment*>("term-scope"); }
  // Clicks a scope button as a person does.
  void PickScope(int index) { QTest::mouseClick(Scope().Item(index), Qt::LeftButton); }
  // The rows' lists in order: font, size, line height, scheme, cursor.
  QComboBox* List(int index) {
    // Rebuilt rows leave the old ones for deletion later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto lists = modal_->findChild<QScrollArea*>("term-rows")->widget()->findChildren<QComboBox*>();
    return index < lists.size() ? lists[index] : nullptr;
  }
  void Pick(QComboBox* box, const QString& key) {
    ASSERT_TRUE(box);
    const int at = box->findData(key);
    ASSERT_GE(at, 0) << key.toStdString();
    box->setCurrentIndex(at);
    Q_EMIT box->activated(at);
  }

  TermLook::Look saved_;
  std::unique_ptr<SshView> view_;
  TermSettingsNeighbours deps_;
  std::vector<TermLook::Look> drawn_;
  int looksChanged_ = 0;
  std::unique_ptr<UI::Modal> modal_;
};

TEST_F(TermSettingsDialog, ThisConnectionOnlyKeepsTheSettingsAndAllConnectionsSavesThem) {
  Open();
  EXPECT_EQ(Scope().Selected(), 1);  // no own look: all connections

  // This connection only: a changed font is the view's own and nothing is stored.
  PickScope(0);
  EXPECT_EQ(Scope().Selected(), 0);
  ASSERT_TRUE(view_->Terminal().OwnLook());
  Pick(List(0), "DejaVu Sans Mono");
  EXPECT_EQ(view_->Terminal().OwnLook()->Font, "DejaVu Sans Mono");
  EXPECT_EQ(view_->Terminal().EffectiveLook().Font, "DejaVu Sans Mono");
  EXPECT_EQ(Prefs::GetString(TermLook::FontKey, ""), "Noto Sans Mono CJK KR");
  EXPECT_EQ(TermLook::Current(), [&] {
    TermLook::Look l = saved_;
    l.Font = "Noto Sans Mono CJK KR";
    l.FontSize = 14;
    return l;
  }());
  EXPECT_EQ(looksChanged_, 0);
  ASSERT_FALSE(drawn_.empty());
  EXPECT_EQ(drawn_.back().Font, "DejaVu Sans Mono");
  modal_->show();
  Shot(modal_.get(), "term-settings-own");

  // Back to all connections: the own look goes and the settings' look is shown again.
  PickScope(1);
  EXPECT_FALSE(view_->Terminal().OwnLook());
  EXPECT_EQ(view_->Terminal().EffectiveLook().Font, "Noto Sans Mono CJK KR");
  EXPECT_EQ(drawn_.back().Font, "Noto Sans Mono CJK KR");
  EXPECT_EQ(List(0)->currentData().toString(), "Noto Sans Mono CJK KR");

  // A change for all connections is saved and every open view is told.
  Pick(List(1), "18");
  EXPECT_EQ(Prefs::GetNumber(TermLook::FontSizeKey, 0), 18);
  EXPECT_EQ(looksChanged_, 1);
  EXPECT_FALSE(view_->Terminal().OwnLook());
  EXPECT_EQ(view_->Terminal().EffectiveLook().FontSize, 18);
  EXPECT_EQ(drawn_.back().FontSize, 18);
  Pick(List(2), "1.3");
  EXPECT_EQ(Prefs::GetNumber(TermLook::LineHeightKey, 0), 1.3);
}

TEST_F(TermSettingsDialog, AViewWithItsOwnLookOpensInItsScope) {
  TermLook::Look own = view_->Terminal().EffectiveLook();
  own.Scheme = TermLook::Schemes()[1].Id;
  own.Cursor = "underline";
  view_->Terminal().SetOwnLook(own);
  Open();
  EXPECT_EQ(Scope().Selected(), 0);
  // The dialog moved to screens of another working area.
  auto* rows = modal_->findChild<QScrollArea*>("term-rows");
  for (const auto& [work, want] : {std::pair{600, 120}, std::pair{1200, 380}}) {
    modal_->Fitted(work);
    EXPECT_EQ(rows->maximumHeight(), want) << work;
  }
  // Shown, the rows are as tall as this screen's working area allows, not a strip of two.
  modal_->show();
  QApplication::processEvents();
  const int work = modal_->screen()->availableGeometry().height();
  EXPECT_EQ(rows->height(), TermSettings::RowsHeight(work)) << work;
  modal_->hide();
  EXPECT_EQ(List(3)->currentData().toString().toStdString(), own.Scheme);
  EXPECT_EQ(List(4)->currentData().toString(), "underline");
  Pick(List(4), "block");
  EXPECT_EQ(view_->Terminal().OwnLook()->Cursor, "block");
  EXPECT_EQ(view_->Terminal().OwnLook()->Scheme, own.Scheme);
  EXPECT_EQ(looksChanged_, 0);
}

}  // namespace
}  // namespace Pylonar::Ssh
