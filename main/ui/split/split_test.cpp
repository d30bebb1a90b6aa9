// The split view on an offscreen main window with fake views (docking, panes, common RDP
// size), broadcast typing into two real sshd sessions, the key combination parser against the
// dialog's names, and the dialog driven by keys.
#include "main/ui/split/split_view.h"

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/kit/modal.h"
#include "main/kit/controls.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/shell/shell_parts.h"
#include "main/ui/split/key_combo.h"
#include "main/ui/split/key_combo_dialog.h"
#include "main/ui/split/keys_menu.h"
#include "platform/clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

// One application serves all tests, created at first use and never deleted. The platform must be
// set before the constructor runs, and the arguments are static because QApplication keeps
// referring to them.
QApplication& App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_split_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A session without a connection. It has no title of its own and uses its id as the host's name,
// so the tab titles in the tests are these ids.
class FakeView : public ISessionView {
 public:
  explicit FakeView(std::string id) {
    host_.Id = id;
    host_.Name = id;
    widget_ = new QWidget;
  }
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return state; }
  QWidget* Widget() override { return widget_; }
  void Close() override {}
  int state = Connected;

 private:
  Hosts::Host host_;
  QWidget* widget_;
};

// The RDP view's size setter, recording what it is given.
class FakeRdp : public FakeView, public RdpPaneSize {
 public:
  // want is the size the pane asks for; fixed holds the last size it was given, with nullopt once
  // the common size is taken back.
  FakeRdp(std::string id, int w, int h) : FakeView(std::move(id)), want(w, h) {}
  bool HasSurface() const override { return true; }
  std::pair<int, int> WantedSize() const override { return want; }
  void SetFixedSize(std::optional<std::pair<int, int>> s) override { fixed = s, ++calls; }
  std::pair<int, int> want;
  std::optional<std::pair<int, int>> fixed;
  int calls = 0;
};

// Each test gets its own window of 1200 by 800 with a split view installed in it.
class Split : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // Without animations, geometry and visibility can be checked right after a step.
    Motion::SetEnabled(false);
    w = std::make_unique<MainWindow>(MainWindow::Neighbours{});
    w->resize(1200, 800);
    w->show();
    split = SplitView::Install(w.get(), {});  // the program's own sending into SSH views
  }
  void TearDown() override { w.reset(); }
  MainWindow::Tab* Add(std::unique_ptr<ISessionView> v) { return w->AddTab(std::move(v)); }
  MainWindow::Tab* Add(const std::string& id) { return Add(std::make_unique<FakeView>(id)); }
  // Delivers the events already queued, so that sizes and visibility are up to date when a test
  // reads them.
  void Settle() { QApplication::processEvents(); }

  std::unique_ptr<MainWindow> w;
  SplitView* split = nullptr;
};

// Fills the split up to its limit and takes it down again, checking that panes leave the split
// without their tabs being closed.
TEST_F(Split, TogglingPanesStartsWithTheCurrentTabRefusesASeventeenthAndEndsBelowTwo) {
  auto* a = Add("a");
  auto* b = Add("b");
  // Only b is toggled, yet a comes first in the set: it is the current tab.
  w->SelectTab(a);
  split->TogglePane(b);
  ASSERT_EQ(w->SplitSet, (std::vector<MainWindow::Tab*>{a, b}));
  Settle();
  EXPECT_TRUE(split->Header(a->Id) && split->Header(b->Id));
  EXPECT_EQ(split->Handles().size(), 1u);
  EXPECT_TRUE(a->Content->isVisible() && b->Content->isVisible());
  EXPECT_EQ(a->Content->y(), int(SplitView::HeaderHeight));  // the view sits below its header

  // Two panes and these fourteen make the sixteen that fit.
  for (int i = 0; i < 14; ++i) split->TogglePane(Add("t" + std::to_string(i)));
  ASSERT_EQ(w->SplitSet.size(), 16u);
  auto before = w->SplitSet;
  // The refused tab is still opened, which is why 17 tabs are counted at the end: a, b, fourteen
  // more and this one.
  split->TogglePane(Add("seventeenth"));
  EXPECT_EQ(w->SplitSet, before);

  split->ShowAll();
  split->SetBroadcast(true);
  // Leaving two panes, then one: the split ends, broadcast goes off, the tab stays open.
  while (w->SplitSet.size() > 2) split->TogglePane(w->SplitSet.back());
  // Taking one of two panes out empties the whole set; a split of one pane does not remain.
  split->TogglePane(w->SplitSet.back());
  EXPECT_TRUE(w->SplitSet.empty());
  EXPECT_FALSE(split->BroadcastOn());
  EXPECT_EQ(w->Tabs().size(), 17u);
  EXPECT_EQ(split->Header(a->Id), nullptr);
}

TEST_F(Split, TheFirstPaneFaceStandsForTheGroupAndItsCloseEndsTheSplit) {
  auto* a = Add("a");
  auto* b = Add("b");
  auto* c = Add("c");
  w->SelectTab(a);
  split->TogglePane(b);
  Settle();
  ASSERT_TRUE(a->Face->Group());
  EXPECT_TRUE(a->Face->isVisible());
  EXPECT_FALSE(b->Face->isVisible());
  EXPECT_FALSE(c->Face->Group());
  EXPECT_TRUE(a->Face->Title().startsWith("b")) << a->Face->Title().toStdString();  // named after the current pane
  EXPECT_NE(a->Face->toolTip().indexOf("b"), -1);  // every pane's title
  // The group's own close button ends the split; the tabs stay and get their own faces back.
  QToolButton* close = nullptr;
  // The close button is recognised by being visible among the face's tool buttons.
  for (auto* btn : a->Face->findChildren<QToolButton*>())
    if (btn->isVisible()) close = btn;
  ASSERT_NE(close, nullptr);
  close->click();
  Settle();
  EXPECT_TRUE(w->SplitSet.empty());
  // c was never part of the split; it is counted here to show that ending the split closes no tab.
  EXPECT_EQ(w->Tabs().size(), 3u);
  EXPECT_FALSE(a->Face->Group());
  EXPECT_TRUE(b->Face->isVisible());
}

// Drives a drag through the three header calls, without real mouse events. Points are in the
// coordinates of the content area, the same as the rectangles from SplitTree::Layout.
TEST_F(Split, HeaderDragsDockAtTheEdgeSwapInTheMiddleAndStayPutWithinTheDeadZone) {
  auto* a = Add("a");
  auto* b = Add("b");
  auto* c = Add("c");
  w->SelectTab(a);
  split->TogglePane(b);
  split->TogglePane(c);
  Settle();
  auto [W, H] = split->AreaSize();
  auto rects = SplitTree::Layout(split->PaneTree(), {0, 0, W, H}, SplitView::Gap);
  QWidget* hc = split->Header(c->Id);
  ASSERT_TRUE(hc);
  // The grab point lies 40 px right of and 10 px below the corner of c's pane.
  QPointF start(rects[c->Id].x + 40, rects[c->Id].y + 10);

  // Within 8 px: no move.
  auto tree = split->PaneTree();
  split->HeaderPressed(c, hc, start);
  split->HeaderMoved(c, hc, start + QPointF(5, 0));
  split->HeaderReleased(c, hc);
  EXPECT_EQ(SplitNode::Leaves(split->PaneTree()), SplitNode::Leaves(tree));

  // Another window becomes active in the middle of a drag (it took the pointer): the hint goes
  // and the release drops nothing.
  hc = split->Header(c->Id);
  split->HeaderPressed(c, hc, start);
  split->HeaderMoved(c, hc, QPointF(10, H / 2));
  ASSERT_TRUE(split->DropHint() && split->DropHint()->isVisible());
  QEvent away(QEvent::WindowDeactivate);
  // sendEvent delivers the event before it returns, so the hint can be checked on the next line.
  QCoreApplication::sendEvent(hc, &away);
  EXPECT_FALSE(split->DropHint()->isVisible());
  split->HeaderReleased(c, hc);
  Settle();
  // Equal leaves mean the same panes in the same order; ratios are not compared.
  EXPECT_EQ(SplitNode::Leaves(split->PaneTree()), SplitNode::Leaves(tree));

  // Near the left edge: the hint covers the left 45 % at full height, the drop docks there.
  hc = split->Header(c->Id);
  split->HeaderPressed(c, hc, start);
  // x = 10 is close to the left edge, while half the height keeps the point away from the top and
  // bottom edges.
  split->HeaderMoved(c, hc, QPointF(10, H / 2));
  ASSERT_TRUE(split->DropHint() && split->DropHint()->isVisible());
  // The tolerance of 1.5 leaves room for rounding to whole pixels.
  EXPECT_NEAR(split->DropHint()->width(), 0.45 * W, 1.5);
  EXPECT_NEAR(split->DropHint()->height(), H, 1.5);
  EXPECT_FALSE(split->DropHintText().isEmpty());
  split->HeaderReleased(c, hc);
  EXPECT_FALSE(split->DropHint()->isVisible());
  Settle();
  rects = SplitTree::Layout(split->PaneTree(), {0, 0, W, H}, SplitView::Gap);
  // Starting at 0 with the full height shows that c was docked beside the whole split, not inside
  // one pane.
  EXPECT_EQ(rects[c->Id].x, 0);
  EXPECT_NEAR(rects[c->Id].height, H, 0.5);

  // Into the middle of another pane: the two swap places.
  PaneRect ra = rects[a->Id], rc = rects[c->Id];
  // The header is fetched again before each drag, since LayoutPanes replaces the header widgets.
  hc = split->Header(c->Id);
  split->HeaderPressed(c, hc, QPointF(rc.x + 40, rc.y + 10));
  split->HeaderMoved(c, hc, QPointF(ra.x + ra.width / 2, ra.y + ra.height / 2));
  split->HeaderReleased(c, hc);
  Settle();
  rects = SplitTree::Layout(split->PaneTree(), {0, 0, W, H}, SplitView::Gap);
  // The rectangles are exchanged exactly: a swap trades the two panes and leaves the sizes of the
  // places alone.
  EXPECT_EQ(rects[c->Id], ra);
  EXPECT_EQ(rects[a->Id], rc);
}

// Both points lie far outside the window, so the raw ratio is negative first and above 1
// afterwards. The branch is side by side and y is ignored: a y of 10 could not lead to the largest
// ratio.
TEST_F(Split, HandlesClampTheRatio) {
  auto* a = Add("a");
  auto* b = Add("b");
  w->SelectTab(a);
  split->TogglePane(b);
  Settle();
  split->ResizeSplit("", QPointF(-500, 10));
  EXPECT_DOUBLE_EQ(split->PaneTree()->AsBranch()->Ratio, SplitTree::MinRatio);
  split->ResizeSplit("", QPointF(5000, 10));
  EXPECT_DOUBLE_EQ(split->PaneTree()->AsBranch()->Ratio, SplitTree::MaxRatio);
}

TEST_F(Split, RdpPanesShareTheLargestSizeRoundedAndLeftOutOrLonePanesAreCleared) {
  auto r1 = std::make_unique<FakeRdp>("r1", 1366, 768);
  auto r2 = std::make_unique<FakeRdp>("r2", 1280, 1025);
  // The tabs take over the views below, so plain pointers are kept for reading the results.
  FakeRdp *p1 = r1.get(), *p2 = r2.get();
  auto* a = Add(std::move(r1));
  auto* b = Add(std::move(r2));
  Add("ssh-like");
  w->SelectTab(a);
  split->TogglePane(b);
  split->SetBroadcast(true);
  // Called directly, so the test does not wait for the timer that PlacePanes starts.
  split->ShareRdpSize();
  // Width and height are chosen separately: 1366 from the first pane and 1025 from the second.
  // Both then go down to a multiple of four, 1364 and 1024, a size neither pane asked for.
  EXPECT_EQ(p1->fixed, std::make_pair(1364, 1024));
  EXPECT_EQ(p2->fixed, std::make_pair(1364, 1024));
  split->ToggleBroadcastPane(b);  // left out: fewer than two candidates
  split->ShareRdpSize();
  // The pane still taking part is cleared too, because a single candidate has no one to share a
  // size with.
  EXPECT_EQ(p1->fixed, std::nullopt);
  EXPECT_EQ(p2->fixed, std::nullopt);
  EXPECT_EQ(split->Frame(b->Id)->property("border").toString().left(3), "1px");
}

// Goes the full circle for each key of the dialog: the Qt key gives a name, the name goes into a
// text with all four modifiers, and parsing that text must give the virtual key code again.
TEST(KeyCombos, EveryDialogKeyNameParsesBackToItsKey) {
  for (auto [qtKey, vk] : KeyCombos::DialogKeys()) {
    auto name = KeyCombos::KeyName(qtKey);
    ASSERT_TRUE(name) << qtKey;
    KeyCombo k = KeyCombos::Parse(KeyCombos::ComboText(true, true, true, true, *name));
    EXPECT_TRUE(k.HasValue && k.Key == vk && k.Ctrl && k.Alt && k.Shift && k.Win) << *name;
  }
  // A key the dialog does not offer has no name.
  EXPECT_EQ(KeyCombos::KeyName(Qt::Key_VolumeUp), std::nullopt);
}

// The codes are Windows virtual keys. F1 is 112, so f13 is 112 + 12 = 124, while f0 and F25 fall
// outside the range. A lone f is the letter, a modifier by itself is no combination, and in
// "a+Tab" the last key wins. Case and spaces around the parts do not matter.
TEST(KeyCombos, ParseCases) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t key;
  } cases[] = {{"Ctrl+Alt+End", true, 35}, {"ctrl", false, 0},    {"f13", true, 124}, {"f0", false, 0},
               {"F25", false, 0},          {"f", true, 70},       {"a", true, 65},    {"a+Tab", true, 9},
               {" Shift + 7 ", true, 55},  {"Ctrl+Nope", false, 0}, {"PgDn", true, 34}};
  for (const auto& c : cases) {
    KeyCombo k = KeyCombos::Parse(c.text);
    EXPECT_EQ(k.HasValue, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(k.Key, c.key) << c.text;
    }
  }
  // A line is cut at its first bar, so "a|b|c" is named a and holds "b|c". The line without a bar
  // is skipped, and the spaces around both halves go.
  auto list = KeyCombos::FromText("a|b|c\nno bar here\n  x  |  Ctrl+X ");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], std::make_pair(std::string("a"), std::string("b|c")));
  EXPECT_EQ(list[1], std::make_pair(std::string("x"), std::string("Ctrl+X")));
  // Writing the list and reading it back keeps the second bar of the first entry intact.
  EXPECT_EQ(KeyCombos::FromText(KeyCombos::ToText(list)), list);
}

// Stands in for the RDP session and keeps the combinations it is asked to send, in order.
struct Sender : RdpComboSender {
  void SendCombo(uint32_t key, bool ctrl, bool alt, bool shift, bool win) override {
    got.push_back({true, key, ctrl, alt, shift, win});
  }
  std::vector<KeyCombo> got;
};

// The warning and both questions are answered by lambdas, so no dialog opens and the parent can be
// null.
TEST(KeysMenu, InvalidCombinationsWarnAndAreNeverSentAndAddingSavesTheDialogsText) {
  App();
  Sender s;
  std::vector<QString> warned;
  KeysMenu::Neighbours h;
  h.warn = [&](const QString& t) { warned.push_back(t); };
  EXPECT_FALSE(KeysMenu::SendComboTo(&s, "Ctrl+Nope", h));
  EXPECT_TRUE(s.got.empty());
  EXPECT_EQ(warned.size(), 1u);
  EXPECT_TRUE(KeysMenu::SendComboTo(&s, "Ctrl+Alt+Delete", h));
  ASSERT_EQ(s.got.size(), 1u);
  // 46 is the virtual key code of Delete.
  EXPECT_EQ(s.got[0].Key, 46u);
  h.askCombo = [](QWidget*) { return std::make_pair(true, std::make_pair(std::string("Lock"), std::string("Win+L"))); };
  // Counts are compared with what was stored before, so the test does not depend on an empty list.
  // Removing the entry at the end brings the count back.
  size_t n = KeyCombos::Load().size();
  KeysMenu::AddCombo(nullptr, h);
  ASSERT_EQ(KeyCombos::Load().size(), n + 1);
  h.askRemove = [](QWidget*, const std::string&) { return true; };
  KeysMenu::RemoveCombo(nullptr, "Lock", "Win+L", h);
  EXPECT_EQ(KeyCombos::Load().size(), n);
}

// The toggles are addressed by index: 0 is Ctrl, 1 is Alt and 2 is Shift. Their state carries over
// from one capture to the next.
TEST(KeyComboDialog, CapturesKeysWithTogglesAndEscapeIsAKeyWhileCapturing) {
  App();
  KeyComboDialog d(nullptr, true);
  d.Dialog()->show();
  d.Toggle(0)->setChecked(true);
  d.Toggle(1)->setChecked(true);
  QTest::mouseClick(d.KeyButton(), Qt::LeftButton);
  ASSERT_TRUE(d.Capturing());
  QTest::keyClick(d.KeyButton(), Qt::Key_Delete);
  EXPECT_EQ(d.Combo(), "Ctrl+Alt+Delete");
  // The combination is put together from the toggles as they stand, so switching Alt off changes
  // it without a new capture.
  d.Toggle(1)->setChecked(false);
  EXPECT_EQ(d.Combo(), "Ctrl+Delete");
  EXPECT_TRUE(d.Preview().contains("Ctrl + Delete"));

  QTest::mouseClick(d.KeyButton(), Qt::LeftButton);
  // A modifier pressed during a capture switches its toggle on and the capture goes on waiting for
  // a real key.
  QTest::keyClick(d.KeyButton(), Qt::Key_Shift);
  EXPECT_TRUE(d.Capturing());
  EXPECT_TRUE(d.Toggle(2)->isChecked());
  // Escape would normally close a dialog. Here it ends the capture as the chosen key, with Ctrl
  // still on from the start and Shift from the step before.
  QTest::keyClick(d.KeyButton(), Qt::Key_Escape);
  EXPECT_FALSE(d.Capturing());
  EXPECT_TRUE(d.Dialog()->isVisible());
  EXPECT_EQ(d.Combo(), "Ctrl+Shift+Escape");
  QTest::mouseClick(d.KeyButton(), Qt::LeftButton);
  // A digit on the number pad is named like the one in the top row.
  QTest::keyClick(d.KeyButton(), Qt::Key_5, Qt::KeypadModifier);
  EXPECT_EQ(d.Combo(), "Ctrl+Shift+5");
  QTest::mouseClick(d.Primary(), Qt::LeftButton);
  ASSERT_TRUE(d.Outcome().Ok);
  EXPECT_EQ(*d.Outcome().Name, "Ctrl + Shift + 5");  // an empty name becomes the combination
}

TEST(KeyComboDialog, ConfirmingWithoutAKeyShowsTheErrorAndStays) {
  App();
  KeyComboDialog d(nullptr, false);
  d.Dialog()->show();
  QTest::mouseClick(d.Primary(), Qt::LeftButton);
  EXPECT_FALSE(d.Outcome().Ok);
  EXPECT_FALSE(d.Error().isEmpty());
  EXPECT_TRUE(d.Dialog()->isVisible());
}

// Broadcast typing against two real sshd sessions: the text reaches only the SSH panes that
// are not left out, and nothing leaves an excluded pane.
class Recorder : public Ssh::TermOutput {
 public:
  // Session output may arrive on another thread while the test reads, so writing and reading both
  // take the lock, and Text returns a copy.
  void Write(const std::string& b) override {
    std::lock_guard g(mu);
    text += b;
  }
  void Status(const std::string& l) override { Write(l); }
  // Clearing is ignored: the checks at the end of the test need everything that was ever written.
  void Clear() override {}
  std::string Text() {
    std::lock_guard g(mu);
    return text;
  }
  std::mutex mu;
  std::string text;
};

TEST_F(Split, BroadcastTypingReachesOnlyTheSshPanesThatAreNotLeftOut) {
  Ssh::Tests::SshServer s1, s2, s3;
  std::string why;
  if (!s1.Start(&why) || !s2.Start(&why) || !s3.Start(&why)) GTEST_SKIP() << why;
  std::vector<std::shared_ptr<Recorder>> rec;
  std::vector<Ssh::SshView*> views;
  std::vector<MainWindow::Tab*> tabs;
  for (auto* s : {&s1, &s2, &s3}) {
    Hosts::Host h;
    h.Id = "ssh" + std::to_string(views.size());
    h.Name = h.Id;
    h.Protocol = Hosts::Protocol::SSH;
    h.Address = "127.0.0.1";
    h.Port = s->Port();
    h.User = s->User();
    h.PrivateKey = s->BootKey();
    rec.push_back(std::make_shared<Recorder>());
    Ssh::SshView::Neighbours d;
    d.output = rec.back();
    // Accepts the host key of each freshly started server.
    d.ask = [](const Ssh::KnownHosts::Question&) { return true; };
    auto v = std::make_unique<Ssh::SshView>(h, [](const Hosts::Host&, const std::function<bool()>&) {
      return std::optional<std::string>(std::string());
    }, d);
    // The pointer is taken before the view moves into its tab; OnTyped needs it later to say where
    // the typing came from.
    views.push_back(v.get());
    v->Terminal().OnReady();
    tabs.push_back(Add(std::move(v)));
  }
  auto* plain = Add("not-ssh");
  // All three sessions must be connected before the first typing, or a missing text would prove
  // nothing.
  ASSERT_TRUE(Tests::PumpUntil([&] { return std::all_of(views.begin(), views.end(), [](auto* v) { return v->State() == 1; }); }));
  w->SelectTab(tabs[0]);
  for (auto* t : {tabs[1], tabs[2], plain}) split->TogglePane(t);
  split->SetBroadcast(true);
  split->OnTyped(views[0], "echo first-$((6*7))\r");  // typing not switched on: nothing goes
  split->SetBroadcastTyping(true);
  split->ToggleBroadcastPane(tabs[2]);
  // The shell does the sum, and that shows the command ran: the echo of the typed line contains
  // "$((40+2))", and only the output contains "sum-42-done".
  split->OnTyped(views[0], "echo sum-$((40+2))-done\r");
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec[1]->Text().find("sum-42-done") != std::string::npos; }));
  split->OnTyped(views[2], "echo from-left-out-$((1+1))\r");  // an excluded pane sends nothing
  split->OnTyped(views[1], "echo second-$((3*3))\r");
  // Typing in the second pane reaches the first, so the broadcast works in both directions.
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec[0]->Text().find("second-9") != std::string::npos; }));

  // The toolbar's broadcast tool and the bar above the split: a line goes to the SSH panes
  // that are not left out, with Enter; the switch stops the typing.
  auto tool = split->BroadcastTool();
  ASSERT_TRUE(tool.has_value());
  EXPECT_TRUE(tool->active);
  Settle();
  ASSERT_TRUE(w->Panels().TopPanelHost()->isVisible());
  auto* count = w->Panels().TopPanelHost()->findChild<TextBlock*>("BroadcastCount");
  ASSERT_NE(count, nullptr);
  // Four panes are in the split, but one SSH pane is left out and one is no SSH pane, which leaves
  // two.
  EXPECT_NE(count->FullText().indexOf("2"), -1) << count->FullText().toStdString();
  QLineEdit* input = split->BroadcastInput();
  ASSERT_NE(input, nullptr);
  input->setText("echo line-$((5*5))-end");
  QTest::keyClick(input, Qt::Key_Return);
  // The field is emptied after sending, ready for the next line.
  EXPECT_TRUE(input->text().isEmpty());
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return rec[0]->Text().find("line-25-end") != std::string::npos && rec[1]->Text().find("line-25-end") != std::string::npos;
  }));
  auto* typing = w->Panels().TopPanelHost()->findChild<Switch*>("BroadcastTyping");
  ASSERT_NE(typing, nullptr);
  // Stops the sharing of keystrokes only; broadcast itself stays on, as checked below.
  typing->SetOn(false);
  ASSERT_TRUE(Tests::PumpUntil([&] { return !split->BroadcastTyping(); }));
  EXPECT_TRUE(split->BroadcastOn());
  // The condition never holds, so this simply runs events for 500 ms. Text sent to the wrong pane
  // gets time to show up before the checks for its absence.
  Tests::PumpUntil([] { return false; }, 500);
  EXPECT_EQ(rec[1]->Text().find("first-42"), std::string::npos);
  EXPECT_EQ(rec[2]->Text().find("sum-42"), std::string::npos);
  EXPECT_EQ(rec[2]->Text().find("second-9"), std::string::npos);
  EXPECT_EQ(rec[2]->Text().find("line-25"), std::string::npos);
  EXPECT_EQ(rec[0]->Text().find("from-left-out-2"), std::string::npos);
  EXPECT_EQ(rec[1]->Text().find("from-left-out-2"), std::string::npos);
  // The sessions are closed while their servers still run. The servers are locals and are gone
  // before TearDown destroys the window.
  for (auto* t : tabs) w->CloseTab(t);
}

}  // namespace
}  // namespace Pylonar::UI
