// The settings window over small pages of its own and the real settings store (a file in the
// test's private data folder): opening and page switching, the layout at 719 and 720 px, the
// pinned header, row keys and marks, reset, undo on the fake clock, search with Korean being
// composed, the refresh of results, the helpers and the notices page.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "main/ui/settings/settings_search.h"
#include "main/ui/settings/settings_window.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;

// Sends press and release straight to the widget's own handlers, so the effect is there when the
// call returns. The point is the centre of the current size, so tests that click a widget which
// may not be laid out yet size it first.
void Click(QWidget* w) {
  QPoint at(w->width() / 2, w->height() / 2);
  for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
    QApplication::sendEvent(w, &e);
  }
}

// The kit's painted controls have no meta-object of their own: found by their C++ type.
template <class T>
std::vector<T*> All(QWidget* in) {
  // Walks descendants at any depth but leaves out `in` itself. With T = QWidget the cast keeps
  // each of them.
  std::vector<T*> out;
  for (auto* w : in->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) out.push_back(t);
  return out;
}
template <class T>
T* First(QWidget* in) {
  // Null when there is none, so callers also use it to check that a kind of control is absent.
  auto all = All<T>(in);
  return all.empty() ? nullptr : all.front();
}
template <class T>
T* Named(QWidget* in, const QString& name) {
  // Rows are found by their label here, which works only while a row's control carries that label
  // as its accessible name. The first match wins when several controls share a name.
  for (auto* w : All<T>(in))
    if (w->accessibleName() == name) return w;
  return nullptr;
}

// Whether a control is shown inside its window (every ancestor up to `top` not hidden).
bool ShownIn(QWidget* w, QWidget* top) {
  // Asks isHidden rather than isVisible, so the answer does not depend on `top` itself being on
  // screen. A widget that is not under `top` ends the walk at null and counts as not shown.
  for (; w && w != top; w = w->parentWidget())
    if (w->isHidden()) return false;
  return w == top;
}

// A page of toggles and a choice over keys of the test's own; counts its handler calls.
struct Calls {
  int alpha = 0, beta = 0, twin = 0;
};
Calls g_calls;
// Unlike g_calls, this and the flag below are not reset by SetUp and carry over from test to test,
// so a test compares the count with a reading it took itself.
int g_builds = 0;
bool g_lastForSearch = false;

// The main page of most tests: two switches with opposite defaults, a choice, and a switch with a
// Korean label for the composition test. It reads the store on every build, so a rebuilt page
// shows the stored values.
SettingsPage WindowPage(const std::string& id = "general") {
  return {id, "G", [] { return QString("General"); }, [](const SettingsPageContext& c) {
            ++g_builds;
            g_lastForSearch = c.forSearch;
            QWidget* page = SettingRows::PageHead("General", "Window and sound");
            QWidget* s = SettingRows::Section(page, "Window");
            // Read after Section and just before its row: a row looks for its key among the reads
            // made since its section began, and a read above the section would leave it without
            // one.
            bool a = Prefs::GetBool("tAlpha", true);
            SettingRows::ToggleRow(s, "Alpha switch", "First hint", a, [](bool v) {
              ++g_calls.alpha;
              Prefs::SetBool("tAlpha", v);
            });
            // Read only after Alpha's row is made. The latest read that fits the shown state is
            // taken first, so with both values read up front and equal, Alpha's row would be
            // matched to tBeta.
            bool b = Prefs::GetBool("tBeta", false);
            SettingRows::ToggleRow(s, "Beta switch", {}, b, [](bool v) {
              ++g_calls.beta;
              Prefs::SetBool("tBeta", v);
            });
            QWidget* sound = SettingRows::Section(page, "Sound");
            std::string level = Prefs::GetString("tLevel", "loud");
            SettingRows::ChoiceRow(sound, "Level", "How loud", {{"loud", "Loud"}, {"quiet", "Quiet"}}, level,
                                   [](const std::string& k) { Prefs::SetString("tLevel", k); });
            SettingRows::ToggleRow(sound, "알림 소리", {}, Prefs::GetBool("tChime", true),
                                   [](bool v) { Prefs::SetBool("tChime", v); });
            return page;
          }, {}};
}

SettingsPage PlainPage(const std::string& id, const QString& label) {
  // The label is captured by value because both functions run long after this call has returned.
  // Pages made here share the key tGamma, so a change on one shows on all of them once rebuilt.
  return {id, "P", [label] { return label; }, [label](const SettingsPageContext&) {
            QWidget* page = SettingRows::PageHead(label);
            QWidget* s = SettingRows::Section(page, label + " things");
            SettingRows::ToggleRow(s, "Gamma switch", {}, Prefs::GetBool("tGamma", true),
                                   [](bool v) { Prefs::SetBool("tGamma", v); });
            return page;
          }, {}};
}

class SettingsTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    // Motion is switched for the whole process, so TearDown has to turn it on again.
    Motion::SetEnabled(false);
    g_calls = {};
    // The store outlives a single test, so each key is written back. The values equal the defaults
    // the small pages read them with, so a test starts with nothing marked as changed.
    Prefs::SetBool("tAlpha", true);
    Prefs::SetBool("tBeta", false);
    Prefs::SetBool("tChime", true);
    Prefs::SetBool("tGamma", true);
    Prefs::SetString("tLevel", "loud");
  }
  void TearDown() override { Motion::SetEnabled(true); }
  std::unique_ptr<SettingsWindow> Make(const std::string& id = "general", bool single = false,
                                       std::vector<SettingsPage> pages = {}) {
    // An empty list would make the window take the registered pages, so it is replaced by three
    // small ones. A test that wants the registered pages builds the window itself.
    if (pages.empty()) pages = {WindowPage(), PlainPage("alerts", "Alerts"), PlainPage("about", "About")};
    auto w = std::make_unique<SettingsWindow>(nullptr, id, single, std::move(pages));
    // Shown without Run, so the test keeps control while the window is up and closes it by
    // dropping the pointer.
    w->Dialog()->show();
    return w;
  }
  void Type(SettingsWindow& w, const QString& text) { w.Search()->setText(text); }
  // A fixture member, so the clock is in place before the test body makes a window and is still
  // there when that window is destroyed.
  Tests::ScopedFakeClock clock;
};

// ---- Frame ----

TEST_F(SettingsTest, OpensTheRequestedPageElseGeneral) {
  // Pairs of the id asked for and the page shown. The empty id and the unknown one both fall back
  // to general, and the mark in the page list has to follow the page shown, not the id asked for.
  for (auto [asked, shown] : {std::pair{"alerts", "alerts"}, {"", "general"}, {"nope", "general"}}) {
    auto w = Make(asked);
    EXPECT_EQ(w->CurrentPage(), shown) << asked;
    for (auto& [id, item] : w->NavItems()) EXPECT_EQ(item->IsCurrent(), id == shown) << asked << " " << id;
  }
}

TEST_F(SettingsTest, SinglePageHasNoNavigationAndIsNarrower) {
  auto wide = Make("alerts");
  int wideWidth = wide->Dialog()->sizeHint().width();
  wide.reset();
  auto single = Make("alerts", true);
  EXPECT_TRUE(single->NavColumn()->isHidden());
  EXPECT_FALSE(ShownIn(single->Search(), single->Dialog()));
  // Compares the difference, 920 - 760 = 160, so whatever the dialog adds around the content
  // cancels out.
  EXPECT_EQ(wideWidth - single->Dialog()->sizeHint().width(),
            SettingsWindow::Width - SettingsWindow::SinglePageWidth);
  single->Root()->resize(600, 400);  // the layout stays as it is
  EXPECT_FALSE(single->Compact());
}

// The label of the page the open dialog shows.
QString CurrentLabel(Modal* m) {
  // While search results are shown no entry is current, and the label comes back empty.
  for (auto* item : All<NavItem>(m))
    if (item->IsCurrent()) return item->Label()->text();
  return {};
}

TEST_F(SettingsTest, TheOpenerShowsPagesInItsOpenWindowAndOpensNothingWhileLocked) {
  QWidget owner;
  int brought = 0;
  // Only this one owner counts as locked, so the null owner used further down passes the check.
  SettingsOpener opener({[&](QWidget* o) { return o == &owner; }, [&](QWidget*) { ++brought; }});
  // A refused Open gives nullopt, which differs from a dialog closed with false, and brings the
  // owner to the front once.
  EXPECT_EQ(opener.Open(&owner, "general"), std::nullopt);
  EXPECT_EQ(brought, 1);
  EXPECT_FALSE(opener.GoTo("alerts")) << "nothing opened while locked";

  // Another owner is not locked: the window opens, and a page asked for while it is open shows
  // in it; once it has closed, nothing is shown.
  QString before, after, alerts;
  // The opener builds its window over the registered pages, not the fixture's. The expected label
  // is taken from the list because the dialog is compared by the text it shows.
  for (const auto& p : SettingsPages::List())
    if (p.id == SettingsPages::Alerts) alerts = p.label();
  bool went = false;
  // Has to be set up before Open, which returns only once the dialog has closed. The callback runs
  // while Open is waiting, and its Close(true) becomes Open's result.
  Tests::OnNextDialog([&](Modal* m) {
    before = CurrentLabel(m);
    went = opener.GoTo(SettingsPages::Alerts);
    after = CurrentLabel(m);
    m->Close(true);
  }, 20);
  EXPECT_EQ(opener.Open(nullptr, "general"), std::optional<bool>(true));
  EXPECT_TRUE(went);
  EXPECT_NE(before, alerts);
  EXPECT_EQ(after, alerts);
  EXPECT_EQ(brought, 1);
  EXPECT_FALSE(opener.GoTo(SettingsPages::Alerts));
}

TEST_F(SettingsTest, NarrowWindowShowsIconsAndMovesTheSearchBox) {
  auto w = Make();
  QWidget* nav = w->NavColumn();
  // The order crosses the limit in both directions: compact at 719, wide at 720, compact again at
  // 500, wide at 900. It ends wide because the check after the loop needs the box back in the page
  // list.
  for (int width : {719, 720, 500, 900}) {
    // The dialog keeps its width, so the content width is given as the layout would get it.
    w->Arrange(width);
    bool compact = width < 720;
    EXPECT_EQ(w->Compact(), compact) << width;
    // The wide list may grow up to 260 for a long label; these short labels leave it at its base
    // width of 190.
    EXPECT_EQ(nav->width(), compact ? 56 : 190) << width;
    QWidget* navPanel = static_cast<QScrollArea*>(nav)->widget();
    // The box sits in a holder and the holder is what moves between the two places, so its place
    // is two parents up.
    EXPECT_EQ(w->Search()->parentWidget()->parentWidget(), compact ? w->CompactSearchHost() : navPanel) << width;
    for (auto& [id, item] : w->NavItems()) {
      EXPECT_EQ(item->Label()->isHidden(), compact) << width;
      EXPECT_FALSE(item->toolTip().isEmpty());
    }
  }
  // Wide again: the box is the first thing of the page list.
  QWidget* holder = w->Search()->parentWidget();
  EXPECT_EQ(holder->parentWidget()->layout()->indexOf(holder), 0);
}

TEST_F(SettingsTest, ContentHeightFollowsTheWorkingArea) {
  auto w = Make();
  // The height is the working area less 220, kept between 240 and 660: 1000 gives 780 and is cut
  // to 660, 600 gives 380, and 300 gives 80 and is raised to 240.
  for (auto [area, height] : {std::pair{1000, 660}, {600, 380}, {300, 240}}) {
    w->Dialog()->Fitted(area);
    EXPECT_EQ(w->Root()->maximumHeight(), height) << area;
  }
}

TEST_F(SettingsTest, PinnedHeaderStaysAboveThePageAndPagesRebuild) {
  SettingsPage pinned{"about", "A", [] { return QString("About"); }, [](const SettingsPageContext&) {
                        QWidget* page = SettingRows::PageHead("About");
                        auto* head = Ui::Text("Pinned", 12);
                        // The page only marks the widget with this property. The window then takes
                        // it out of the page and puts it in the header host, where it stays above
                        // the scrolled content.
                        head->setProperty(SettingsRole::Property, SettingsRole::PinnedHeader);
                        page->layout()->addWidget(head);
                        return page;
                      }, {}};
  auto w = Make("about", false, {WindowPage(), pinned});
  ASSERT_EQ(w->HeaderHost()->layout()->count(), 1);
  EXPECT_EQ(static_cast<TextBlock*>(w->HeaderHost()->layout()->itemAt(0)->widget())->FullText(), "Pinned");
  w->ShowPage("general");
  // The host has to be emptied on a page change, or the header of the page just left would stay
  // above the new one.
  EXPECT_EQ(w->HeaderHost()->layout()->count(), 0);
  // The same page again is built anew, at the top.
  QWidget* before = w->Content();
  int builds = g_builds;
  // The fixed size gives Click a point inside the item.
  w->NavItems().front().second->setFixedSize(100, 30);
  Click(w->NavItems().front().second);
  EXPECT_EQ(g_builds, builds + 1);
  EXPECT_NE(w->Content(), before);
  EXPECT_EQ(w->Scroller()->verticalScrollBar()->value(), 0);
}

TEST_F(SettingsTest, APageThatFailsShowsAnErrorAndStopsCollectingKeys) {
  SettingsPage broken{"about", "A", [] { return QString("About"); },
                      [](const SettingsPageContext&) -> QWidget* {
                        // Reads a key before it throws, so the failure comes while the window is
                        // collecting the keys the page reads.
                        Prefs::GetBool("tGamma", true);
                        throw std::runtime_error("no page today");
                      }, {}};
  auto w = Make("about", false, {WindowPage(), broken});
  EXPECT_EQ(w->CurrentPage(), "about");
  ASSERT_NE(w->Content(), nullptr);
  // If collecting were still on after the failure, this read would turn up in TakeReadKeys below.
  Prefs::GetBool("tGamma", true);
  EXPECT_TRUE(Prefs::TakeReadKeys().empty()) << "collecting stopped";
  // Search leaves the page out and still finds the others.
  Type(*w, "Alpha");
  EXPECT_TRUE(w->ResultsShown());
}

// A change handler that throws (a settings file that cannot be written) is logged; the
// control's event handler never sees the exception.
TEST_F(SettingsTest, AFailingChangeHandlerIsCaughtAtTheRow) {
  QWidget section;
  section.setLayout(new QVBoxLayout);
  // The generic parameter lets one lambda serve as the handler of the switch, which gets a bool,
  // and of the choice, which gets a string key.
  auto fail = [](auto) { throw std::runtime_error("disk full"); };
  Switch* sw = SettingRows::ToggleRow(&section, "Throwing switch", {}, false, fail);
  QComboBox* combo = SettingRows::ChoiceRow(&section, "Throwing choice", {}, {{"a", "A"}, {"b", "B"}}, "a", fail);
  QPushButton* button = SettingRows::ButtonRow(&section, "Throwing button", {}, [] { throw std::runtime_error("no"); });
  EXPECT_NO_THROW(sw->SetOn(true));
  EXPECT_NO_THROW(combo->setCurrentIndex(1));
  EXPECT_NO_THROW(button->click());
}

// ---- Rows, marks, reset ----

TEST_F(SettingsTest, RowsFindTheirKeyAmongTheKeysRead) {
  Prefs::Remember("tNum", 0.0);
  // One stored value serves both number cases: a choice standing at "1" fits 1.15 by its integer,
  // and one standing at "1.15" fits by its text.
  Prefs::SetNumber("tNum", 1.15);
  // Each case builds rows on an empty page and names the key its row should end up with. The reads
  // come from the store as SetUp left it: tAlpha true, tBeta false.
  struct Case {
    const char* what;
    std::function<void(QWidget* page)> build;
    std::string key;  // empty: untracked
  } cases[] = {
      {"bool matches the shown state, the later read first",
       [](QWidget* p) {
         // The row shows false. tBeta was read last and holds false, so it is taken before tAlpha
         // is looked at.
         QWidget* s = SettingRows::Section(p, "S");
         Prefs::GetBool("tAlpha", true);
         bool b = Prefs::GetBool("tBeta", false);
         SettingRows::ToggleRow(s, "x", {}, b, {});
       }, "tBeta"},
      {"bool falls back to an earlier read",
       [](QWidget* p) {
         // The row shows true. The later read, tBeta, holds false and does not fit, so the search
         // goes back to tAlpha.
         QWidget* s = SettingRows::Section(p, "S");
         bool a = Prefs::GetBool("tAlpha", true);
         Prefs::GetBool("tBeta", false);
         SettingRows::ToggleRow(s, "x", {}, a, {});
       }, "tAlpha"},
      {"number matches its integer", [](QWidget* p) {
         QWidget* s = SettingRows::Section(p, "S");
         Prefs::GetNumber("tNum", 0);
         SettingRows::ChoiceRow(s, "x", {}, {{"0", "zero"}, {"1", "one"}}, "1", {});
       }, "tNum"},
      {"number matches its number text", [](QWidget* p) {
         QWidget* s = SettingRows::Section(p, "S");
         Prefs::GetNumber("tNum", 0);
         SettingRows::ChoiceRow(s, "x", {}, {{"0", "zero"}, {"1.15", "more"}}, "1.15", {});
       }, "tNum"},
      {"a read before the section belongs to no row", [](QWidget* p) {
         // The value would fit the row, but Section is called after the read, and only reads from
         // there on count.
         Prefs::GetBool("tAlpha", true);
         SettingRows::ToggleRow(SettingRows::Section(p, "S"), "x", {}, true, {});
       }, ""},
      {"an untracked label", [](QWidget* p) {
         // The value fits here too; the label alone keeps the row untracked.
         QWidget* s = SettingRows::Section(p, "S");
         Prefs::GetBool("tAlpha", true);
         SettingRows::ToggleRow(s, SettingRows::UntrackedRowLabels().front(), {}, true, {});
       }, ""},
      {"a row of the untracked section", [](QWidget* p) {
         QWidget* s = SettingRows::Section(p, SettingRows::UntrackedSectionTitle());
         Prefs::GetBool("tAlpha", true);
         SettingRows::ToggleRow(s, "x", {}, true, {});
       }, ""},
      {"no key fits", [](QWidget* p) {
         // tAlpha holds true while the row shows false. The row stays without a key rather than
         // taking one that does not fit.
         QWidget* s = SettingRows::Section(p, "S");
         Prefs::GetBool("tAlpha", true);
         SettingRows::ToggleRow(s, "x", {}, false, {});
       }, ""},
  };
  for (auto& c : cases) {
    // The order a tracked page is built in: BeginPage, collecting on, the rows, collecting off,
    // and EndPage, which hands over the rows that found a key. The page has no parent, so the test
    // deletes it.
    SettingRows::BeginPage(true);
    Prefs::CollectReadKeys(true);
    QWidget* page = SettingRows::PageHead("P");
    c.build(page);
    Prefs::CollectReadKeys(false);
    auto rows = SettingRows::EndPage();
    if (c.key.empty()) {
      EXPECT_TRUE(rows.empty()) << c.what;
    } else {
      ASSERT_EQ(rows.size(), 1u) << c.what;
      EXPECT_EQ(rows[0].Key, c.key) << c.what;
    }
    delete page;
  }
  // Rows on an untracked page register nothing.
  SettingRows::BeginPage(false);
  Prefs::CollectReadKeys(true);
  QWidget* page = SettingRows::PageHead("P");
  QWidget* s = SettingRows::Section(page, "S");
  // The read fits the row, so it is only BeginPage(false) that keeps it from registering. Such a
  // row has no mark at all, while a tracked row at its default has a hidden one.
  SettingRows::ToggleRow(s, "x", {}, Prefs::GetBool("tAlpha", true), {});
  Prefs::CollectReadKeys(false);
  EXPECT_TRUE(SettingRows::EndPage().empty());
  EXPECT_FALSE(First<ChangedMark>(page));
  delete page;
}

TEST_F(SettingsTest, MarkAndResetCountFollowTheDefaults) {
  // Set before Make, because the page reads the store while it is built.
  Prefs::SetBool("tBeta", true);  // differs from its default
  auto w = Make();
  auto* beta = Named<Switch>(w->Content(), "Beta switch");
  auto* alpha = Named<Switch>(w->Content(), "Alpha switch");
  // The mark sits beside the switch under the same parent, so each switch leads to its own mark.
  auto markOf = [](Switch* s) { return First<ChangedMark>(s->parentWidget()); };
  ASSERT_TRUE(markOf(beta) && markOf(alpha));
  EXPECT_FALSE(markOf(beta)->isHidden());
  EXPECT_TRUE(markOf(alpha)->isHidden());
  auto resetButton = [&] { return w->Content()->findChild<QPushButton*>(SettingRows::ResetButtonName); };
  ASSERT_TRUE(resetButton());
  EXPECT_FALSE(resetButton()->isHidden());
  alpha->SetOn(false);
  EXPECT_FALSE(markOf(alpha)->isHidden());
  // Beta differed from the start and Alpha is the second, so the button counts 2. Only the digit
  // is checked, not the wording around it.
  EXPECT_TRUE(resetButton()->text().contains("2")) << resetButton()->text().toStdString();
  beta->SetOn(false);
  alpha->SetOn(true);
  EXPECT_TRUE(markOf(beta)->isHidden());
  EXPECT_TRUE(resetButton()->isHidden()) << "nothing differs";
}

TEST_F(SettingsTest, TwoRowsOnOneKeyResetOnce) {
  // Two rows read and write the same key, so a reset that went row by row would call the handler
  // twice and count two changes.
  SettingsPage twins{"general", "G", [] { return QString("General"); }, [](const SettingsPageContext&) {
                       QWidget* page = SettingRows::PageHead("General");
                       QWidget* s = SettingRows::Section(page, "S");
                       for (const char* label : {"One", "Two"})
                         SettingRows::ToggleRow(s, label, {}, Prefs::GetBool("tAlpha", true), [](bool v) {
                           ++g_calls.twin;
                           Prefs::SetBool("tAlpha", v);
                         });
                       return page;
                     }, {}};
  Prefs::SetBool("tAlpha", false);
  auto w = Make("general", false, {twins});
  auto* reset = w->Content()->findChild<QPushButton*>(SettingRows::ResetButtonName);
  ASSERT_TRUE(reset && !reset->isHidden());
  EXPECT_TRUE(reset->text().contains("1")) << "one key counted once: " << reset->text().toStdString();
  // The reset opens a dialog first. Its answer has to be set up before the click, which does not
  // return until that dialog is closed.
  Tests::OnNextDialog([](Modal* m) { m->Close(true); });
  reset->click();
  EXPECT_EQ(g_calls.twin, 1);
  EXPECT_TRUE(Prefs::GetBool("tAlpha", true));
  EXPECT_FALSE(w->UndoBar()->isHidden());
  // Its undo puts the value back through the rebuilt page.
  w->RunUndo();
  EXPECT_FALSE(Prefs::GetBool("tAlpha", true));
  EXPECT_TRUE(w->UndoBar()->isHidden()) << "the undo offers no undo of its own";
}

TEST_F(SettingsTest, TheMarkResetsOneRowAndOffersItsUndo) {
  Prefs::SetString("tLevel", "quiet");
  auto w = Make();
  auto* combo = Named<QComboBox>(w->Content(), "Level");
  ASSERT_TRUE(combo);
  auto* mark = First<ChangedMark>(combo->parentWidget());
  ASSERT_TRUE(mark && !mark->isHidden());
  mark->pressed();
  // The popup is a window of its own and not part of the page, so it is fetched from the
  // application.
  auto* pop = qobject_cast<QWidget*>(QApplication::activePopupWidget());
  ASSERT_TRUE(pop);
  EXPECT_TRUE(SettingsSearch::Matches(pop, [](std::string_view t) { return t.find("Loud") != t.npos; }))
      << "names the default";
  pop->findChild<QPushButton*>()->click();
  // Read with a default other than the expected value, so the check passes only if "loud" was
  // really stored.
  EXPECT_EQ(Prefs::GetString("tLevel", ""), "loud");
  // This is the same mark object as before the reset, so the row updates in place without the page
  // being rebuilt.
  EXPECT_TRUE(mark->isHidden());
  EXPECT_FALSE(w->UndoBar()->isHidden());
  w->RunUndo();
  EXPECT_EQ(Prefs::GetString("tLevel", ""), "quiet");
}

// ---- Undo ----

TEST_F(SettingsTest, UndoGoesBackBeforeARunOfChangesOfOneSetting) {
  auto w = Make();
  auto* alpha = Named<Switch>(w->Content(), "Alpha switch");
  auto* beta = Named<Switch>(w->Content(), "Beta switch");
  // Alpha goes true, false, true, false. The clicks are 1000 ms apart, well inside the 5000 ms the
  // undo is offered, so they count as one run and share one undo.
  for (int i = 0; i < 3; ++i) {
    Click(alpha);
    clock->Advance(1000);
  }
  EXPECT_FALSE(Prefs::GetBool("tAlpha", true));
  w->RunUndo();
  EXPECT_TRUE(Prefs::GetBool("tAlpha", false)) << "the value before the first change";
  EXPECT_TRUE(w->UndoBar()->isHidden()) << "the undo's own flip offers nothing";

  // Two settings: only the second one is undone.
  Click(alpha);
  // An offer for another key replaces the pending one. Undo puts Beta back to false, and Alpha
  // keeps the false it got from its click.
  Click(beta);
  w->RunUndo();
  EXPECT_FALSE(Prefs::GetBool("tAlpha", true));
  EXPECT_FALSE(Prefs::GetBool("tBeta", true));
}

TEST_F(SettingsTest, TheUndoBarHides5SecondsAfterTheLastOffer) {
  auto w = Make();
  auto* alpha = Named<Switch>(w->Content(), "Alpha switch");
  Click(alpha);
  // The second click at 4000 ms starts the 5000 ms again, so the bar is still up at 8999 ms and
  // gone at 9000 ms.
  clock->Advance(4000);
  Click(alpha);
  clock->Advance(4999);
  EXPECT_FALSE(w->UndoBar()->isHidden());
  clock->Advance(1);
  EXPECT_TRUE(w->UndoBar()->isHidden());
  w->RunUndo();
  EXPECT_TRUE(Prefs::GetBool("tAlpha", false)) << "nothing left to undo";
}

TEST_F(SettingsTest, UndoAfterThePageWasLeftStillRestores) {
  auto w = Make();
  Click(Named<Switch>(w->Content(), "Alpha switch"));
  EXPECT_FALSE(Prefs::GetBool("tAlpha", true));
  w->ShowPage("alerts");
  // The page that was left is deleted later, through the event queue. Flushing that here makes
  // sure its switch is gone, so the undo has to work without the widget.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  w->RunUndo();
  EXPECT_TRUE(Prefs::GetBool("tAlpha", false));
}

// ---- Search ----

TEST_F(SettingsTest, SearchShowsMatchingCardsAndRows) {
  auto w = Make();
  // False both for a row hidden in the results and for one that is not there at all, so the hidden
  // lists below may name either.
  auto shownRow = [&](const char* name) {
    auto* c = Named<QWidget>(w->Content(), name);
    return c && ShownIn(c, w->Content());
  };
  // A hit on a card's title shows all rows of the card; a hit on a label, a hint or an item of a
  // choice shows just that row. Letter case does not matter. The text under the page title does
  // not count: it contains "Window" too, yet Level stays hidden.
  struct Case {
    QString query;
    std::vector<const char*> shown, hidden;
  } cases[] = {
      {"window", {"Alpha switch", "Beta switch"}, {"Level", "Gamma switch"}},
      {"Beta", {"Beta switch"}, {"Alpha switch", "Level"}},
      {"quiet", {"Level"}, {"Alpha switch", "알림 소리"}},  // an item that is not selected
      {"first hint", {"Alpha switch"}, {"Beta switch"}},
      {"gamma", {"Gamma switch"}, {"Alpha switch"}},
  };
  for (auto& c : cases) {
    Type(*w, c.query);
    ASSERT_TRUE(w->ResultsShown()) << c.query.toStdString();
    for (auto* n : c.shown) EXPECT_TRUE(shownRow(n)) << c.query.toStdString() << ": " << n;
    for (auto* n : c.hidden) EXPECT_FALSE(shownRow(n)) << c.query.toStdString() << ": " << n;
    EXPECT_TRUE(g_lastForSearch || g_builds == 0);
    for (auto& [id, item] : w->NavItems()) EXPECT_FALSE(item->IsCurrent());
  }
  // The only row shown loses its top margin; the box emptied brings the page back.
  Type(*w, "Beta");
  // Two parents up from the switch is the widget whose layout holds the row's top margin, 14 on an
  // ordinary page. The search sets it to 0 on the widgets it shows, so the page has to be built
  // anew when navigation returns.
  QWidget* row = Named<Switch>(w->Content(), "Beta switch")->parentWidget()->parentWidget();
  EXPECT_EQ(row->layout()->contentsMargins().top(), 0);
  Type(*w, "");
  EXPECT_FALSE(w->ResultsShown());
  EXPECT_EQ(w->CurrentPage(), "general");
  EXPECT_TRUE(w->NavItems().front().second->IsCurrent());
  EXPECT_EQ(Named<Switch>(w->Content(), "Beta switch")->parentWidget()->parentWidget()->layout()->contentsMargins().top(), 14)
      << "the page shown by navigation is a fresh one";
}

TEST_F(SettingsTest, KoreanBeingComposedFindsItsWords) {
  auto w = Make();
  struct Case {
    // `commit` is the text already entered and `preedit` the part still being composed, which an
    // edit box keeps out of its text().
    QString commit, preedit;
    bool found;
  } cases[] = {
      {"", "아", true},      // a syllable without its final consonant yet
      {"알", "ㄹ", true},    // a leading consonant of the next syllable
      {"알", "ㅁ", false},
      {"", "ㅇㄹ", true},    // initials only
      {"알리", "", true},
  };
  for (auto& c : cases) {
    w->Search()->clear();
    QInputMethodEvent commit(QString(), {});
    commit.setCommitString(c.commit);
    QApplication::sendEvent(w->Search(), &commit);
    QInputMethodEvent compose(c.preedit, {});
    QApplication::sendEvent(w->Search(), &compose);
    EXPECT_EQ(w->Search()->TextWithPreedit(), c.commit + c.preedit);
    // The wait matters for the case that is not found: the committed "알" already showed the row,
    // and those results stay until the delay is over.
    clock->Advance(SettingsWindow::SearchDelayMs);
    auto* chime = Named<Switch>(w->Content(), "알림 소리");
    // ResultsShown is asked as well, because the general page behind an empty box contains this
    // row too.
    EXPECT_EQ(w->ResultsShown() && chime && ShownIn(chime, w->Content()), c.found)
        << (c.commit + "|" + c.preedit).toStdString();
  }
  // A lone letter at the end and the space after it are dropped, while the finished syllable
  // stays.
  EXPECT_EQ(SettingsSearch::TrimPending("알ㅣ "), "알");
}

TEST_F(SettingsTest, NoResultsWaitsAndKeepsTheLastResults) {
  auto w = Make();
  Type(*w, "Beta");
  ASSERT_TRUE(w->ResultsShown());
  // Fits nothing, so the results for "Beta" stay for 600 ms before the empty answer replaces them.
  // This keeps the view from flickering while a word is being typed.
  Type(*w, "Betaz");
  auto noResults = [&] {
    for (auto* t : All<TextBlock>(w->Content()))
      if (t->property("settingsNoResults").toBool()) return true;
    return false;
  };
  EXPECT_FALSE(noResults());
  EXPECT_TRUE(ShownIn(Named<Switch>(w->Content(), "Beta switch"), w->Content())) << "still the last results";
  clock->Advance(599);
  EXPECT_FALSE(noResults());
  clock->Advance(1);
  EXPECT_TRUE(noResults());
  EXPECT_EQ(w->LastShownQuery(), "Betaz");

  // Without earlier results the page stays until the delay is over.
  auto fresh = Make();
  Type(*fresh, "zzz");
  EXPECT_FALSE(fresh->ResultsShown());
  EXPECT_EQ(fresh->CurrentPage(), "general");
  clock->Advance(600);
  EXPECT_TRUE(fresh->ResultsShown());
}

TEST_F(SettingsTest, ResultsRebuild3SecondsAfterAChangeAtTheSameOffset) {
  std::vector<SettingsPage> pages;
  // Six pages with one matching row each make the results taller than the 300 px set below, so
  // there is something to scroll.
  for (const char* id : {"general", "looks", "alerts", "rdp", "ssh", "phone"}) pages.push_back(PlainPage(id, id));
  auto w = Make("general", false, pages);
  w->Dialog()->resize(900, 500);
  w->Root()->setFixedHeight(300);
  Type(*w, "gamma");
  ASSERT_TRUE(w->ResultsShown());
  // Lets the layout settle first; until then the scroll bar has no proper range.
  QApplication::processEvents();
  auto* bar = w->Scroller()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 40) << "the results scroll";
  bar->setValue(40);
  QWidget* before = w->Content();
  Switch* gamma = All<Switch>(w->Content()).back();
  // Turns the shared key from true to false and starts the 3000 ms wait. Until that is over the
  // same content stays in place, so the control just pressed does not vanish under the pointer.
  Click(gamma);  // a press inside the results, and a change
  EXPECT_FALSE(Prefs::GetBool("tGamma", true));
  clock->Advance(2999);
  EXPECT_EQ(w->Content(), before);
  clock->Advance(1);
  ASSERT_NE(w->Content(), before);
  // The new content has to be laid out before the scroll offset can be checked.
  QApplication::processEvents();
  EXPECT_EQ(bar->value(), 40);
  // Only one switch was clicked, but all six pages read tGamma, so each rebuilt switch shows
  // false.
  for (Switch* s : All<Switch>(w->Content())) EXPECT_FALSE(s->IsOn()) << "rebuilt from the stored value";
  // A heading of the results opens its page.
  TextBlock* heading = nullptr;
  // A heading of the results carries the id of its page in this property.
  for (auto* t : All<TextBlock>(w->Content()))
    if (t->property("settingsPageHeading").toString() == "rdp") heading = t;
  ASSERT_TRUE(heading);
  heading->resize(100, 20);
  Click(heading);
  EXPECT_EQ(w->CurrentPage(), "rdp");
  EXPECT_FALSE(w->ResultsShown());
}

// ---- Helpers ----

TEST(SettingsHelpersTest, PagerAndHangulAndDeviceLabels) {
  // These tests have no fixture, so they set up the application themselves before making a widget.
  Tests::KitApp();
  struct PagerCase {
    // A page holds ten entries and the index counts from 0. Ten entries fit on one page and the
    // pager hides; eleven make pages 0 and 1; with thirty, index 1 is the middle page and both
    // buttons work.
    int index, count;
    bool shown, prev, next;
  } pagers[] = {{0, 0, false, false, false}, {0, 10, false, false, false}, {0, 11, true, false, true},
                {1, 11, true, true, false}, {1, 30, true, true, true}};
  for (auto& c : pagers) {
    int asked = -1;
    std::unique_ptr<QWidget> p(SettingsHelpers::Pager(c.index, c.count, [&](int i) { asked = i; }));
    auto buttons = p->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(!p->isHidden(), c.shown) << c.count;
    EXPECT_EQ(buttons[0]->isEnabled(), c.prev) << c.index << "/" << c.count;
    EXPECT_EQ(buttons[1]->isEnabled(), c.next) << c.index << "/" << c.count;
    if (c.next) {
      buttons[1]->click();
      EXPECT_EQ(asked, c.index + 1);
    }
  }
  // Tests both ends of the two ranges and the code point just outside each: 0x3131 to 0x318E for
  // single letters and 0xAC00 to 0xD7A3 for whole syllables.
  for (auto [c, hangul] : {std::pair<char32_t, bool>{0x3130, false}, {0x3131, true}, {0x318E, true}, {0x318F, false},
                           {0xABFF, false}, {0xAC00, true}, {0xD7A3, true}, {0xD7A4, false}, {U'a', false}})
    EXPECT_EQ(SettingsHelpers::IsHangul(c), hangul) << std::hex << uint32_t(c);

  std::vector<Cloud::CloudDevice> devices(3);
  devices[0].Id = "aaaa-1111", devices[0].Name = "Phone";
  devices[1].Id = "bbbb-2222", devices[1].Name = "Phone";
  devices[2].Id = "cccc-3333", devices[2].Name = "Desk";
  // Two devices are called Phone, so the last four characters of the id tell them apart. A name
  // used once stands alone, and an id that is not in the list is shown by its first eight
  // characters, or whole when shorter.
  EXPECT_EQ(SettingsHelpers::DeviceLabel("bbbb-2222", devices), "Phone (2222)");
  EXPECT_EQ(SettingsHelpers::DeviceLabel("cccc-3333", devices), "Desk");
  EXPECT_EQ(SettingsHelpers::DeviceLabel("abcde", devices), "abcde");
  EXPECT_EQ(SettingsHelpers::DeviceLabel("0123456789", devices), "01234567");
}

TEST(SettingsHelpersTest, ALookChangeRebuildsTheShownPageOnly) {
  Tests::KitApp();
  QWidget window;
  QScrollArea scroller;
  std::string current;
  std::vector<std::string> shown;
  SettingsHelpers::RebuildOnLookChange(&window, [&] { return current; }, [&](const std::string& id) { shown.push_back(id); },
                                       &scroller);
  // The current page is asked for at the moment of the change. It is still empty here, which means
  // no page is shown, so nothing is rebuilt.
  Look::Changed()();
  EXPECT_TRUE(shown.empty());
  current = "alerts";
  Look::Changed()();
  EXPECT_EQ(shown, std::vector<std::string>{"alerts"});
}

// ---- The notices page ----

TEST_F(SettingsTest, NoticesPageStoresEachSwitchAndIsUntracked) {
  // Made without a page list, so this is the registered notices page and not the fixture's small
  // one.
  auto w = std::make_unique<SettingsWindow>(nullptr, "alerts", false);
  w->Dialog()->show();
  auto switches = All<Switch>(w->Content());
  ASSERT_EQ(switches.size(), 6u);
  // In the order of the switches on the page, since they are matched by index. A switch added or
  // moved there needs the same change here.
  const char* keys[] = {"toastHostOnline", "toastTransfers", "toastAccount", "toastWebRemote", "toastSsh", "toastWake"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(switches[i]->IsOn()) << keys[i] << ": every notice shows on a fresh file";
    // After each flip the key is read with the opposite value as the default, so a switch that
    // wrote nothing, or wrote another key, fails the check.
    switches[i]->SetOn(false);
    EXPECT_FALSE(Prefs::GetBool(keys[i], true)) << keys[i];
    switches[i]->SetOn(true);
    EXPECT_TRUE(Prefs::GetBool(keys[i], false)) << keys[i];
  }
  // Twelve changes have been made by now, and still there is no mark and no undo offer.
  EXPECT_FALSE(First<ChangedMark>(w->Content()));
  EXPECT_TRUE(w->UndoBar()->isHidden());
  EXPECT_EQ(SettingsPages::List().front().id, "general");
}

}  // namespace
}  // namespace Pylonar::UI
