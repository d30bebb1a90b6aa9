// The phone files window offscreen against this PC's own file server at the far end of a
// loopback link (the phone's side of the exchange): one window per phone, the single root
// entered at once, the pin and up rules, quiet loads on the fake clock, failures in words,
// transfers and their stop, and the side pane's breakpoint, watcher, clean-up and folder
// upload. Screenshots are kept in the build folder.
#include "main/ui/phone/phone_files_window.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/phone/files/phone_files.h"
#include "main/phone/files/phone_files_test_support.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "platform/paths.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
namespace PL = Link::PylonarLink;
using Calls = Link::PhoneFileCalls;
using Client = Link::PhoneFilesClient;
using Tests::PhoneFiles::Served;
using Tests::PhoneFiles::Write;
using W = PhoneFilesWindow;

// A gate the phone's route waits at while it is closed.
struct Gate {
  // Guards `open`, which the test thread changes while a worker thread may be waiting on it in
  // Wait.
  std::mutex mu;
  std::condition_variable cv;
  // Starts open, so a test that never touches the gate is not held by it.
  bool open = true;
  void Close() {
    std::lock_guard l(mu);
    open = false;
  }
  void Open() {
    {
      std::lock_guard l(mu);
      open = true;
    }
    // Woken after the lock is given up, so a waiter does not run straight into a mutex that is
    // still held. All waiters are woken, since more than one worker may stand here.
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock l(mu);
    // The predicate makes Wait return at once when the gate is already open and go back to waiting
    // after a wakeup that found it closed.
    cv.wait(l, [this] { return open; });
  }
};

// Each test gets a served folder (`far`), one phone and a Calls object whose only working route is
// `reach`. The window's workers go through that route on their own threads, so a test steers them
// with `gate` (hold) and `fails` (throw) while it drives the widgets on the UI thread.
class PhoneFilesTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    // Switched off for the whole process, not for one window, which is why TearDown switches it on
    // again.
    Motion::SetEnabled(false);
    Base::Prefs::SetDownloadFolder((Sys::HomeDir() / "Received").string());
    Calls::Routes r;
    r.onLan = [](const std::string&) { return false; };
    r.linkId = [] { return std::string(); };  // the call path alone
    r.warmLine = [](const std::string&) { return false; };
    // Runs on a worker thread. The gate comes before the look at `fails`, so a call held there
    // sees the value `fails` has when it is let through. On a failure no link is opened; otherwise
    // each call gets a link of its own, disposed once the call returns.
    r.reach = [this](const Link::Peer&, const Calls::Call& call) {
      gate.Wait();
      if (fails) throw Calls::FilesLinkFailed(Calls::UnreachableReason, nullptr);
      auto link = far.OpenPtr();
      call(link);
      link->Dispose();
    };
    r.relaysKnown = [] { return true; };
    r.networkUp = [] { return true; };
    calls = std::make_shared<Calls>(std::move(r));
    auto& s = services;
    s.calls = calls;
    s.displayName = [](const Link::Peer& p) { return p.Name; };
    // Starts no program: it notes the path in `opened` and reports success, so tests can check
    // what would have been opened.
    s.openFile = [this](const std::string& p) {
      opened.push_back(p);
      return true;
    };
    s.recycle = [](const std::string& p) { return Link::PhoneFiles::Recycle(p); };
    s.openFolderForPhoneFiles = [] { return (Sys::HomeDir() / "open").string(); };
  }
  // The order matters. A worker still held at the gate could not finish, so the gate opens first;
  // then the windows close and the loop runs until none is left. The routes and services capture
  // `this`, so they must not be called after the fixture is gone.
  void TearDown() override {
    gate.Open();
    // topLevelWidgets returns a list of its own, so closing windows does not disturb the walk over
    // it.
    for (auto* w : QApplication::topLevelWidgets()) w->close();
    Tests::PumpUntil([] { return W::OpenCount() == 0; }, 5000);
    Tests::PumpPosted();
    Motion::SetEnabled(true);
  }
  // Returns after the first load has ended, whether it succeeded or failed, so callers can read
  // rows, place and status at once. EXPECT is used because a fatal ASSERT cannot stand in a
  // function that returns a value.
  W* Open() {
    auto* w = W::Show(phone, services);
    EXPECT_TRUE(Idle(w));
    return w;
  }
  // Runs the event loop until no job is busy, or gives false after 20 seconds. It works right
  // after an operation because the window is already busy when that operation returns; were the
  // job marked later, this would report idle before the work began.
  static bool Idle(W* w) { return Tests::PumpUntil([w] { return !w->Jobs().Busy(); }, 20000); }
  // Names come in the order shown, so comparing them checks the sorting as well as the content.
  static std::vector<std::string> Names(W* w) {
    std::vector<std::string> out;
    for (const auto& r : w->Rows()) out.push_back(r.Name);
    return out;
  }
  // Checks that the rendered picture has the widget's size and is not blank before saving it, so
  // an empty window fails the test even though nobody looks at the image.
  void Shot(QWidget* w, const std::string& name) {
    QImage img = Tests::Render(w);
    EXPECT_EQ(img.size(), w->size());
    EXPECT_TRUE(Tests::NotBlank(img)) << name;
    fs::create_directories(PYLONAR_SHOTS);
    img.save(QString::fromStdString(std::string(PYLONAR_SHOTS) + "/" + name + ".png"));
  }

  // Declared before `calls` and `services`: members are destroyed in reverse order, so the folder,
  // the gate and the flag outlive the functions that use them.
  Served far;
  Gate gate;
  // Atomic because the test sets it on the UI thread while a worker reads it in the `reach` route.
  std::atomic<bool> fails{false};
  std::shared_ptr<Calls> calls;
  W::Services services;
  // The id is also the ending of this phone's pins key, so the pin test has to write its list
  // under ".phone-1".
  Link::Peer phone{"phone-1", "Pixel"};
  std::vector<std::string> opened;
};

TEST_F(PhoneFilesTest, OneWindowPerPhoneOpensInTheOnlyRootAndGoesNoHigher) {
  Write(far.share / "b.txt", "bb");
  Write(far.share / "a.txt", "a");
  fs::create_directories(far.share / "Photos");
  W* w = Open();
  EXPECT_EQ(W::Show(phone, services), w);
  EXPECT_EQ(W::OpenCount(), 1u);
  ASSERT_TRUE(w->Places().Current());
  const std::string root = *w->Places().Current();
  // The files were written b before a and the folder last, so this order can only come from
  // sorting: folders first, then names.
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Photos", "a.txt", "b.txt"}));
  w->resize(1000, 620);
  Tests::PumpPosted();
  Shot(w, "phone_files_root");
  // At the only root there is nothing above to show, so going up must neither start a load nor
  // change the place.
  w->GoUp();
  Tests::PumpPosted();
  EXPECT_FALSE(w->Jobs().Busy());
  EXPECT_EQ(w->Places().Current(), root);

  // The size order (folders first) and the filter typed into the search box.
  Base::Prefs::SetString(W::SortKey, "size");
  // b.txt holds two bytes and a.txt one, so the larger file now comes first, the reverse of the
  // name order, while the folder stays ahead of both.
  w->findChild<QComboBox*>()->setCurrentIndex(2);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Photos", "b.txt", "a.txt"}));
  // Matching ignores case: "A." finds a.txt, while b.txt and Photos do not contain it. No wait is
  // needed, since the filter works on the rows already loaded.
  QTest::keyClicks(w->SearchBox(), "A.");
  EXPECT_EQ(Names(w), (std::vector<std::string>{"a.txt"}));
  // Backspace in the box edits the text; elsewhere with a search it clears the search first.
  w->activateWindow();
  w->SearchBox()->setFocus();
  QTest::keyClick(w->SearchBox(), Qt::Key_Backspace);
  EXPECT_EQ(w->SearchBox()->text(), "A");
  // With "A" still in the box, this step up only clears the text. All three rows return and the
  // folder stays the same; a further step would be needed to move.
  w->GoUp();
  EXPECT_TRUE(w->SearchBox()->text().isEmpty());
  EXPECT_EQ(Names(w).size(), 3u);
  EXPECT_EQ(w->Places().Current(), root);
}

TEST_F(PhoneFilesTest, APinnedFolderIsTheTopOfItsSubtree) {
  fs::create_directories(far.share / "DCIM" / "Camera");
  fs::create_directories(far.share / "Music");
  const std::string root = far.share.string();
  const std::string pinned = root + "/DCIM", camera = pinned + "/Camera";
  // Written before the window opens, so its first listing already has both pins: one inside the
  // served folder and one whose storage root does not exist.
  Base::Prefs::SetStringList(std::string(PhoneFilesPlaces::PinsKey) + ".phone-1", {pinned, "/gone/Docs"});
  W* w = Open();
  // With a pinned folder the places view stays.
  EXPECT_FALSE(w->Places().Current());
  // Two pinned folders and the one storage root, with the pins first.
  ASSERT_EQ(w->Rows().size(), 3u);
  EXPECT_TRUE(w->Rows()[0].Pinned);
  EXPECT_TRUE(w->Rows()[0].Available);
  EXPECT_EQ(w->Rows()[0].Name, "DCIM");
  EXPECT_FALSE(w->Rows()[1].Available) << "its storage root is not there";
  EXPECT_NE(w->Rows()[1].Note->find(Base::Lang::Tr("지금은 열 수 없음")), std::string::npos);
  // A row marked unavailable starts no job when opened.
  w->OpenRow(w->Rows()[1]);
  EXPECT_FALSE(w->Jobs().Busy());

  w->Navigate(pinned);
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(w->Places().PinBase(), pinned);
  w->Navigate(camera);
  ASSERT_TRUE(Idle(w));
  // Going deeper keeps the base at the pinned folder itself, not at the folder now shown; that is
  // how the later steps up know where to end.
  EXPECT_EQ(w->Places().PinBase(), pinned);
  w->GoUp();
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(w->Places().Current(), pinned);
  // On disk the parent of DCIM is the root, but the pin base makes DCIM the top, so this step
  // leads to the places view instead.
  w->GoUp();
  ASSERT_TRUE(Idle(w));
  EXPECT_FALSE(w->Places().Current()) << "up from the pinned folder is the places view";

  // Leaving the subtree forgets the pin base; up then climbs to the root.
  w->Navigate(pinned);
  ASSERT_TRUE(Idle(w));
  // Music lies outside DCIM, so the base is dropped and the next step up goes to the real parent
  // folder.
  w->Navigate(root + "/Music");
  ASSERT_TRUE(Idle(w));
  EXPECT_FALSE(w->Places().PinBase());
  w->GoUp();
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(w->Places().Current(), root);

  // Unpinning from the tool row.
  w->Navigate(pinned);
  ASSERT_TRUE(Idle(w));
  // The folder is pinned already, so the toggle removes it. The unreachable pin stays: not being
  // available does not unpin a folder.
  w->TogglePin(pinned);
  EXPECT_EQ(w->Places().Pins(), (std::vector<std::string>{"/gone/Docs"}));
}

TEST_F(PhoneFilesTest, ALoadShowsItsLabelOnlyAfter700MsAndTheSlowLinkNoteAfterward) {
  // Set up before the window opens. From here the label's delay passes only through Advance, which
  // lets the test stop exactly at 699 ms and then at 700.
  Tests::ScopedFakeClock clock;
  W* w = Open();
  clock->Advance(Calls::IdleLeaseMs);  // the next load reaches the phone anew
  // Closed before the load starts, so the worker stays in the `reach` route and the window stays
  // busy however long the checks take.
  gate.Close();
  w->Load();
  ASSERT_TRUE(w->Jobs().Busy());
  clock->Advance(699);
  Tests::PumpPosted();
  EXPECT_TRUE(w->Jobs().StatusText().isEmpty());
  clock->Advance(1);
  Tests::PumpPosted();
  EXPECT_EQ(w->Jobs().StatusText(), Tr("불러오는 중…"));
  // A link that took more than three seconds through a relay leaves its note.
  w->Jobs().OnStage({phone.Id, Calls::ReadyStep, Calls::RelayLabel, 4200, ""});
  w->Jobs().OnStage({"other-phone", Calls::RelayLabel, "", 0, ""});
  gate.Open();
  ASSERT_TRUE(Idle(w));
  ASSERT_TRUE(w->Jobs().SlowNote());
  EXPECT_NE(w->Jobs().StatusText().toStdString().find("4.2"), std::string::npos) << w->Jobs().StatusText().toStdString();

  // A quick ready step (the LAN) leaves none.
  clock->Advance(Calls::IdleLeaseMs);
  gate.Close();
  // Starts with the note of the previous load still set. That it is gone at the end shows that a
  // new load does not carry the old note along.
  w->Load();
  w->Jobs().OnStage({phone.Id, Calls::ReadyStep, Calls::LanLabel, 40, ""});
  gate.Open();
  ASSERT_TRUE(Idle(w));
  EXPECT_FALSE(w->Jobs().SlowNote());
  EXPECT_TRUE(w->Jobs().StatusText().isEmpty());
}

TEST_F(PhoneFilesTest, FailuresAreSaidInWords) {
  using E = std::exception_ptr;
  struct Case {
    E error;
    std::string text;
  };
  // Link failures get a fixed sentence by their reason, while a Failed and a logic_error show
  // their own message, and the runtime_error is wrapped as a general problem. The third entry must
  // stay the unreachable one: the window checks below read cases[2], which is what the `reach`
  // route throws.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(Calls::FilesLinkFailed(Calls::NetworkReason, nullptr)),
       Base::Lang::Tr("네트워크에 연결되어 있지 않습니다. 연결을 확인해 주세요.")},
      {std::make_exception_ptr(Calls::FilesLinkFailed(Calls::RelayLabel, nullptr)),
       Base::Lang::Tr("중계 서버를 쓸 수 없어 휴대폰에 닿지 못했습니다.")},
      {std::make_exception_ptr(Calls::FilesLinkFailed(Calls::UnreachableReason, nullptr)),
       Base::Lang::Tr("휴대폰에 연결하지 못했습니다. 휴대폰 앱이 켜져 있는지 확인해 주세요.")},
      {std::make_exception_ptr(Client::Outdated()), Base::Lang::Tr("휴대폰 앱이 오래되었습니다. 앱을 업데이트해 주세요.")},
      {std::make_exception_ptr(Client::Stopped()), Base::Lang::Tr("멈췄습니다.")},
      {std::make_exception_ptr(Client::Failed("not-found", "No such folder.")), "No such folder."},
      {std::make_exception_ptr(std::logic_error("Not now.")), "Not now."},
      {std::make_exception_ptr(std::runtime_error("disk full")), Base::Lang::TrFormat("문제가 생겼습니다: {0}", std::string("disk full"))},
  };
  for (const auto& c : cases) EXPECT_EQ(PhoneFilesRows::ErrorText(c.error), c.text);

  // A failed load in an empty window: the error is the overlay's title, with the reload button.
  fails = true;
  W* w = Open();
  EXPECT_TRUE(w->Jobs().OverlayShown());
  EXPECT_EQ(w->Jobs().OverlayTitle().toStdString(), cases[2].text);
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), cases[2].text) << "the status line keeps the failure";
  auto* reload = w->findChild<QPushButton*>("phoneFilesReload");
  ASSERT_TRUE(reload);
  // isHidden reads the button's own state, so the answer does not depend on whether its parents
  // are on screen.
  EXPECT_FALSE(reload->isHidden());
  fails = false;
  reload->click();
  ASSERT_TRUE(Idle(w));
  EXPECT_TRUE(w->Places().Current());
  // The overlay itself stays, because the served folder is empty; only its title changes and the
  // reload button goes.
  EXPECT_EQ(w->Jobs().OverlayTitle(), Tr("빈 폴더입니다."));
  EXPECT_TRUE(reload->isHidden()) << "in a folder that loaded";
}

TEST_F(PhoneFilesTest, DownloadsUploadsAndDeletesGoThroughThePhonesFiles) {
  // Each file holds its own name, so content saved under the wrong name would be noticed.
  for (const char* n : {"one.txt", "two.txt", "three.txt"}) Write(far.share / n, n);
  W* w = Open();
  const std::string root = *w->Places().Current();
  w->SelectRows({root + "/one.txt", root + "/two.txt", root + "/three.txt"});
  w->Download();
  ASSERT_TRUE(Idle(w));
  const fs::path received = Base::Prefs::DownloadFolder();
  EXPECT_EQ(Tests::PhoneFiles::Read(received / "two.txt"), "two.txt");
  // Three files were saved: the first is named and the others are counted, so the number is 2, not
  // 3.
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), Base::LangCount::Tr("{1} 외 {0}개 파일을 저장했습니다.", 2, std::string("one.txt")));

  // Uploading a local file into the shown folder, then deleting it after the question.
  Write(Sys::HomeDir() / "local" / "up.bin", std::string(1000, 'u'));
  w->Upload({(Sys::HomeDir() / "local" / "up.bin").string()});
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(Tests::PhoneFiles::Read(far.share / "up.bin"), std::string(1000, 'u'));
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), Base::LangCount::Tr("파일 {0}개를 올렸습니다.", 1));
  w->SelectRows({root + "/up.bin"});
  // Registered before Delete, because the question is answered while Delete is still running. When
  // declined no job starts, so the file can be checked without waiting.
  Tests::OnNextDialog([](Modal* m) { m->Close(false); });
  w->Delete();
  EXPECT_TRUE(fs::exists(far.share / "up.bin")) << "declined: nothing changes";
  Tests::OnNextDialog([](Modal* m) { m->Close(true); });
  w->Delete();
  ASSERT_TRUE(Idle(w));
  EXPECT_FALSE(fs::exists(far.share / "up.bin"));
  // The far end runs on this PC too, so a file deleted "on the phone" lands in this user's data
  // folder.
  EXPECT_TRUE(fs::exists(Sys::DataHome() / "Trash" / "files" / "up.bin")) << "it went to the trash";
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), Base::LangCount::Tr("항목 {0}개를 지웠습니다.", 1));

  // A stopped transfer ends with the stopped text and no follow-up.
  gate.Close();
  w->Upload({(Sys::HomeDir() / "local" / "up.bin").string()});
  w->findChild<QPushButton*>("phoneFilesCancel")->click();
  gate.Open();
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), Base::Lang::Tr("멈췄습니다."));
  EXPECT_FALSE(fs::exists(far.share / "up.bin"));

  // A phone file opened here is saved to the open folder first.
  w->OpenRow(w->Rows()[0]);
  ASSERT_TRUE(Idle(w));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(fs::path(opened[0]).parent_path(), Sys::HomeDir() / "open");
}

// A phone file that can run a program (by its name, or a script by its first line) is opened
// only when the person says so; declined, it is shown in its folder.
TEST_F(PhoneFilesTest, FilesThatCanRunProgramsAreOpenedOnlyWhenAsked) {
  // `asks` is true for the names that can run a program and for notes.txt, whose name is harmless
  // but whose first line begins with "#!". Only photo.jpg passes both looks and opens without a
  // question.
  struct Case {
    const char* name;
    const char* content;
    bool asks;
  } cases[] = {{"tool.jar", "PK", true}, {"run.py", "print(1)", true}, {"notes.txt", "#!/bin/sh\nrm -rf ~", true},
               {"setup.apk", "PK", true}, {"photo.jpg", "\xff\xd8", false}};
  for (const auto& c : cases) Write(far.share / c.name, c.content);
  W* w = Open();
  for (const auto& c : cases) {
    opened.clear();
    bool asked = false;
    // Whatever question opens while the file is fetched and opened is declined.
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [&] {
      if (auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget())) {
        asked = true;
        m->Close(false);
      }
    });
    decline.start(5);
    // A copy, so the row handed to OpenRow stays valid even if the window replaces its rows
    // meanwhile.
    auto rows = w->Rows();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.Name == c.name; });
    ASSERT_NE(row, rows.end()) << c.name;
    w->OpenRow(*row);
    ASSERT_TRUE(Idle(w));
    Tests::PumpPosted();
    EXPECT_EQ(asked, c.asks) << c.name;
    // Every question was declined, so a file is opened exactly when nothing was asked.
    EXPECT_EQ(opened.empty(), c.asks) << c.name;
  }
}

TEST_F(PhoneFilesTest, TheSidePaneFollowsTheWidthAndTheToggle) {
  W* w = Open();
  // One pixel below the breakpoint the pane is hidden and its toggle offered; at 820 the two
  // change places.
  w->resize(819, 600);
  Tests::PumpPosted();
  EXPECT_FALSE(w->Side().Shown());
  EXPECT_TRUE(w->Side().ToggleShown());
  w->resize(820, 600);
  Tests::PumpPosted();
  EXPECT_TRUE(w->Side().Shown());
  EXPECT_FALSE(w->Side().ToggleShown());
  Shot(w, "phone_files_side_places");
  w->resize(600, 500);
  Tests::PumpPosted();
  EXPECT_FALSE(w->Side().Shown());
  EXPECT_FALSE(w->Side().ReceivedSelected());
  // The click opens the pane although 600 is below the breakpoint, switches to the received files
  // and stores that tab in the preferences.
  w->findChild<QToolButton*>("phoneFilesSideToggle")->click();
  EXPECT_TRUE(w->Side().Shown());
  EXPECT_TRUE(w->Side().ReceivedSelected()) << "forced open in a narrow window it shows the received files";
  EXPECT_EQ(Base::Prefs::GetString(PhoneFilesSide::SideTabKey, ""), PhoneFilesSide::ReceivedTab);
}

class ReceivedTest : public PhoneFilesTest {
 protected:
  fs::path Received() { return Base::Prefs::DownloadFolder(); }
  // A width of 1000 is past the pane's breakpoint of 820, so the side pane is shown without its
  // toggle.
  W* OpenWide() {
    W* w = Open();
    w->resize(1000, 620);
    Tests::PumpPosted();
    return w;
  }
};

TEST_F(ReceivedTest, AFileArrivingMarksTheTabAndABurstGivesOneRefresh) {
  Tests::ScopedFakeClock clock;
  W* w = OpenWide();
  ASSERT_FALSE(w->Side().ReceivedSelected());
  // Written after the window opened, so only the folder watcher can bring it to notice. The
  // watcher works in real time, hence the wait, although the timers follow the fake clock.
  Write(Received() / "new.txt", "n");
  ASSERT_TRUE(Tests::PumpUntil([w] { return w->Side().ReceivedMarked(); }, 10000));
  w->Side().SelectTab(true);
  EXPECT_FALSE(w->Side().ReceivedMarked());
  Tests::PumpPosted();
  ASSERT_TRUE(w->Side().Received().Row((Received() / "new.txt").string()));

  // Taken after the tab's own rendering, so the difference counts only what the burst causes.
  const int before = w->Side().Renders();
  for (int i = 0; i < 10; ++i) Write(Received() / ("burst" + std::to_string(i) + ".txt"), "b");
  // Wait until the watcher has reported every file of the burst (its one refresh is then
  // pending on the timer).
  ASSERT_TRUE(Tests::PumpUntil([&] {
    for (int i = 0; i < 10; ++i)
      if (!w->Side().Received().WatcherSaw((Received() / ("burst" + std::to_string(i) + ".txt")).string())) return false;
    return true;
  }, 10000));
  EXPECT_TRUE(clock->TimerDueIn(ReceivedFiles::ReceivedRefreshMs));
  EXPECT_EQ(w->Side().Renders(), before);
  // Ten reports have led to one pending timer: nothing is rendered until its last millisecond,
  // then exactly once, and that single pass already shows burst9.txt.
  clock->Advance(ReceivedFiles::ReceivedRefreshMs - 1);
  EXPECT_EQ(w->Side().Renders(), before);
  clock->Advance(1);
  EXPECT_EQ(w->Side().Renders(), before + 1);
  EXPECT_TRUE(w->Side().Received().Row((Received() / "burst9.txt").string()));
  Tests::PumpPosted();
  Shot(w, "phone_files_side_received");
}

TEST_F(ReceivedTest, ClicksSelectAndTheDragCarriesTheSelection) {
  Write(Received() / "a.txt", "a");
  Write(Received() / "b.txt", "b");
  W* w = OpenWide();
  w->Side().SelectTab(true);
  const std::string a = (Received() / "a.txt").string(), b = (Received() / "b.txt").string();
  QTest::mouseClick(w->Side().Received().Row(a), Qt::LeftButton);
  EXPECT_EQ(w->Side().Received().Selection(), std::vector<std::string>{a});
  // Control adds b to the selection and, in the next step, takes a out again; a plain click
  // replaces the whole selection with the clicked row.
  QTest::mouseClick(w->Side().Received().Row(b), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(w->Side().Received().Selection(), (std::vector<std::string>{a, b}));
  QTest::mouseClick(w->Side().Received().Row(a), Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(w->Side().Received().Selection(), std::vector<std::string>{b});
  QTest::mouseClick(w->Side().Received().Row(a), Qt::LeftButton);
  EXPECT_EQ(w->Side().Received().Selection(), std::vector<std::string>{a});
  // Dragging a selected row carries the whole selection, one path per line. Dragging a row outside
  // the selection carries that row alone and ignores the rest.
  EXPECT_EQ(ReceivedFiles::DragText({a, b}, b), a + "\n" + b);
  EXPECT_EQ(ReceivedFiles::DragText({a}, b), b);
  EXPECT_EQ(ReceivedFiles::DragText({a, b}, "/elsewhere"), "/elsewhere");
  // A file that went away leaves the selection at the next render.
  fs::remove(a);
  // Rendered directly instead of waiting for the watcher. The selection is checked against the
  // files that still exist, so a, its only entry, drops out.
  w->Side().Render();
  EXPECT_TRUE(w->Side().Received().Selection().empty());
  // A name that looks like markup is shown as it is.
  Write(Received() / "<b>bold.txt", "m");
  w->Side().Render();
  // The tooltip must hold the escaped form, or the name's <b> would be taken as bold text and
  // vanish from view.
  EXPECT_TRUE(w->Side().Received().Row((Received() / "<b>bold.txt").string())->toolTip().contains("&lt;b&gt;bold.txt"));
}

TEST_F(ReceivedTest, ThumbnailsOnlyForPicturesTheyCanDecode) {
  // The extension is matched without regard to case and the size limit is inclusive: exactly the
  // maximum still gets a thumbnail, one byte more does not.
  EXPECT_TRUE(ReceivedFiles::ThumbnailWanted("p.JPG", ReceivedFiles::MaxThumbnailBytes));
  EXPECT_FALSE(ReceivedFiles::ThumbnailWanted("p.jpg", ReceivedFiles::MaxThumbnailBytes + 1));
  EXPECT_FALSE(ReceivedFiles::ThumbnailWanted("notes.txt", 10));
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::red);
  fs::create_directories(Received());
  img.save(QString::fromStdString((Received() / "red.png").string()));
  Write(Received() / "broken.png", "not a picture");
  W* w = OpenWide();
  w->Side().SelectTab(true);
  // Looks the row up anew on each call, since a render may have replaced it. The result is null
  // when the row has no thumbnail child.
  auto thumbOf = [&](const char* name) { return w->Side().Received().Row((Received() / name).string())->findChild<QWidget*>("thumbnail"); };
  ASSERT_TRUE(thumbOf("red.png"));
  // Decoding ends some time after the row appears, so the thumbnail is rendered again and again
  // until a pixel inside it has the picture's red.
  ASSERT_TRUE(Tests::PumpUntil([&] {
    QImage shot = Tests::Render(thumbOf("red.png"));
    return QColor(shot.pixel(13, 13)) == QColor(Qt::red);
  }, 10000));
  // The picture that cannot be decoded keeps its glyph box once the decode has failed.
  Tests::PumpUntil([&] {
    w->Side().Render();
    return !thumbOf("broken.png");
  }, 10000);
  EXPECT_FALSE(thumbOf("broken.png"));
  EXPECT_TRUE(w->Side().Received().Row((Received() / "broken.png").string())->findChild<QWidget*>("glyphBox"));
}

TEST_F(ReceivedTest, TheCleanUpOffersFilesOlderThanThirtyDaysForTheTrash) {
  Write(Received() / "fresh.txt", "f");
  W* w = OpenWide();
  QString said;
  // With only a fresh file there is nothing to offer, so the dialog merely informs and its title
  // is noted.
  Tests::OnNextDialog([&](Modal* m) { said = m->windowTitle(); });
  w->Side().Received().Clean();
  EXPECT_FALSE(said.isEmpty()) << "only told the total";
  EXPECT_TRUE(fs::exists(Received() / "fresh.txt"));

  Write(Received() / "sub" / "old.txt", "o");
  // Write leaves the current time on the file, so it is set back afterwards: 24 × 31 = 744 hours,
  // one day past the thirty. Lying in "sub", the file also shows that the clean-up looks into
  // subfolders.
  fs::last_write_time(Received() / "sub" / "old.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
  Tests::OnNextDialog([](Modal* m) { m->Close(true); });
  w->Side().Received().Clean();
  EXPECT_FALSE(fs::exists(Received() / "sub" / "old.txt"));
  EXPECT_TRUE(fs::exists(Received() / "fresh.txt"));
  EXPECT_TRUE(fs::exists(Sys::DataHome() / "Trash" / "files" / "old.txt"));
}

TEST_F(ReceivedTest, AFolderIsSentAsATreeAndSendingItAgainReusesTheFolders) {
  Write(Received() / "Trip" / "a.txt", "a");
  Write(Received() / "Trip" / "day1" / "b.txt", "b");
  Write(Received() / "Trip" / "day1" / "night" / "c.txt", "c");
  W* w = OpenWide();
  ASSERT_TRUE(w->Places().Current());
  w->UploadReceivedFolder((Received() / "Trip").string());
  ASSERT_TRUE(Idle(w));
  EXPECT_EQ(Tests::PhoneFiles::Read(far.share / "Trip" / "a.txt"), "a");
  EXPECT_EQ(Tests::PhoneFiles::Read(far.share / "Trip" / "day1" / "b.txt"), "b");
  EXPECT_EQ(Tests::PhoneFiles::Read(far.share / "Trip" / "day1" / "night" / "c.txt"), "c");
  // The count covers files only: three were sent, and the folders Trip, day1 and night are not
  // included.
  EXPECT_EQ(w->Jobs().StatusText().toStdString(), Base::LangCount::Tr("파일 {0}개를 올렸습니다.", 3));
  // Existing folders are entered and filled, while an existing file is never overwritten: the
  // second c.txt arrives as "c (2).txt" in the same night folder, and no "Trip (2)" appears.
  w->UploadReceivedFolder((Received() / "Trip").string());
  ASSERT_TRUE(Idle(w));
  EXPECT_TRUE(fs::exists(far.share / "Trip" / "day1" / "night" / "c (2).txt")) << w->Jobs().StatusText().toStdString();
  EXPECT_FALSE(fs::exists(far.share / "Trip (2)"));
}

}  // namespace
}  // namespace Pylonar::UI
