// The play-together window against a recording web remote, offscreen on the fake clock: the
// share choices, the stages from pick to session, the invite's countdown and QR code, the
// participant lines, the key picker and its sets.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include "main/base/prefs.h"
#include "main/cloud/account/endpoints.h"
#include "main/text/friend_keys.h"
#include "main/kit/controls.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/whole_text_test_support.h"
#include "main/ui/play_together/play_friend_extras.h"
#include "main/ui/play_together/play_friend_window.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

using Json = nlohmann::json;
using Stage = PlayFriendWindow::Stage;

// Stands in for the service: most actions are noted in calls as short strings, and the answers
// come from plain fields a test can set. It sends no statuses by itself; tests hand them to
// HandleStatus through the fixture.
struct Recording : Web::PlayTogether {
  bool enabled = true;
  std::optional<std::string> block;
  std::vector<std::string> calls;
  std::vector<Web::FriendRoster::Row> rows;
  // Two keys at the start are what the key line's counts build on: 2 before a question is allowed
  // and 3 after.
  std::set<std::string> keys{"KeyW", "KeyA"};
  bool point = false;
  Web::VoiceStatus voice;
  Status status;
  bool Enabled() override { return enabled; }
  std::optional<std::string> BlockReason() override { return block; }
  void StartInvite(int screen, uint64_t window, Status s) override {
    calls.push_back("start " + std::to_string(screen) + " " + std::to_string(window));
    status = std::move(s);
  }
  void NewInvite(Status s) override {
    calls.push_back("new");
    status = std::move(s);
  }
  void Decide(bool accept) override { calls.push_back(accept ? "accept" : "decline"); }
  void CancelInvite() override { calls.push_back("cancel"); }
  void EndSession() override { calls.push_back("end"); }
  void SetStatusCallback(Status) override {}
  // One or two participants leave room for another, so the session view offers a further invite
  // with one row and not with three.
  bool CanInvite() override { return !rows.empty() && rows.size() < 3; }
  std::vector<Web::FriendRoster::Row> Rows() override { return rows; }
  void RemoveParticipant(int n) override { calls.push_back("remove " + std::to_string(n)); }
  std::set<std::string> AllowedKeys() override { return keys; }
  void SetAllowedKeys(const std::set<std::string>& k) override { keys = k; }
  void AnswerKey(const std::string& key, bool allow) override {
    calls.push_back(std::string(allow ? "allow " : "deny ") + key);
    // An allowed key joins the set, so the count the window reads back really grows. A denied one
    // is just noted.
    if (allow) keys.insert(key);
  }
  bool FriendsMayPoint() override { return point; }
  void SetFriendsMayPoint(bool on) override { point = on; }
  Web::VoiceStatus Voice() override { return voice; }
  // Notes the call and leaves voice as it is, so a test can tell the owner's click from a change
  // of state.
  void SetVoice(bool on) override { calls.push_back(on ? "voice on" : "voice off"); }
  int SessionRate() override { return 4500; }
};

// The handle is typed uint64_t so that the JSON number is stored as unsigned. A plain int would be
// stored as signed, and Choices would skip the window.
Json Window(const std::string& title, const std::string& process, const std::string& path, uint64_t handle) {
  return Json{{"title", title}, {"process", process}, {"path", path}, {"handle", handle}};
}

QString Shots() { return QString(PYLONAR_SHOTS); }

// Gives each test a fresh window over the recording service, with two screens, one game window and
// one other window to share. The window is not opened here, so a test can change the service
// first.
class PlayTogetherTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    Motion::SetEnabled(false);
    // Sets saved by an earlier test would otherwise be counted in the key set test, which expects
    // exact numbers.
    Base::Prefs::SetString(PlayFriendKeys::SetsSetting, "");
    PlayFriendWindow::Sources s;
    s.screens = [] { return 2; };
    s.windows = [] {
      // The first path lies in the game folder below, so handle 11 is the entry selected at the
      // start, after the two screens.
      return Json::array({Window("Racer", "racer", "/games/racer/bin/racer", 11), Window("Notes", "notes", "/usr/bin/notes", 12)});
    };
    s.gameFolders = [] { return std::vector<std::string>{"/games/racer"}; };
    s.copy = [this](const QString& t) { copied = t; };
    window = std::make_unique<PlayFriendWindow>(service, s);
  }
  void TearDown() override {
    // The window goes while the service and the clock still exist, and the event round then lets
    // posted steps run out.
    window.reset();
    QApplication::processEvents();
  }
  QPushButton* Button(const QString& text) { return Tests::ButtonNamed(window->Window(), text, false); }
  template <class W>
  W* Child(const char* name) {
    // Without this a replaced body could still be in the tree with the same object names, and
    // findChild might return its widget instead of the current one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // bodies replaced before
    return window->Window() ? window->Window()->findChild<W*>(name) : nullptr;
  }
  void Status(const Json& m) { window->HandleStatus(m); }
  // Saves a picture of the window for people to look at. The one thing checked is a width above
  // 400 pixels, so a layout that has collapsed fails.
  void Shot(const char* name) {
    QDir().mkpath(Shots());
    auto* w = window->Window();
    QApplication::processEvents();  // widgets added to a shown window appear on the next turn
    w->adjustSize();
    QImage img = Tests::Render(w);
    img.save(Shots() + "/" + name + ".png");
    EXPECT_GT(img.width(), 400);
  }

  // Declared first, so the fake clock is there before the window with its timer is made and is
  // destroyed after it.
  Tests::ScopedFakeClock clock;
  Recording service;
  std::unique_ptr<PlayFriendWindow> window;
  QString copied;
};

TEST_F(PlayTogetherTest, ShareChoicesListScreensThenTheGameThenOtherWindows) {
  // Covers three rules at once: two windows with the same process and title, a game path that
  // differs from its folder in case, and a title of 50 characters without a process name.
  Json windows = Json::array({Window("Notes", "notes", "/usr/bin/notes", 1), Window("Notes", "notes", "/usr/bin/notes", 2),
                              Window("Racer", "racer", "/GAMES/Racer/racer.exe", 3),
                              Window(std::string(50, 'x'), "", "/usr/bin/long", 4)});
  // With these 14 there are 16 other windows after duplicates are dropped, 4 more than the list
  // takes.
  for (int i = 0; i < 14; ++i) windows.push_back(Window("W" + std::to_string(i), "p", "/usr/bin/p", 100 + i));
  // The game folder already ends in a separator and must not get a second one; "/ab" has three
  // characters and is too short to count.
  auto [choices, selected] = PlayFriendWindow::Choices(2, windows, {"/games/racer/", "/ab"});
  ASSERT_EQ(choices.size(), 2u + 1u + 12u);
  EXPECT_EQ(choices[0].screen, 0);
  EXPECT_EQ(choices[1].screen, 1);
  EXPECT_TRUE(choices[2].game);
  EXPECT_EQ(choices[2].window, 3u);
  EXPECT_EQ(selected, 2);
  EXPECT_EQ(choices[3].label, "창: Notes (notes)");  // once for two windows of one process and title
  // The title is cut to 46 characters before the ellipsis, and no brackets follow because the
  // process name is empty.
  EXPECT_EQ(choices[4].label, "창: " + QString(46, 'x') + "…");
  // No game: the first screen, and at least one screen.
  auto none = PlayFriendWindow::Choices(0, Json::array(), {});
  ASSERT_EQ(none.first.size(), 1u);
  EXPECT_EQ(none.second, 0);
}

// The two refusals differ: a disabled service opens no window at all, while a blocked one opens
// with the reason and a close button.
TEST_F(PlayTogetherTest, SwitchedOffShowsNothingAndSignedOutOnlyCloses) {
  service.enabled = false;
  window->Show(nullptr);
  EXPECT_FALSE(window->Window());
  service.enabled = true;
  service.block = Web::PlayTogether::SignedOut;
  window->Show(nullptr);
  ASSERT_TRUE(window->Window());
  EXPECT_TRUE(Child<QWidget>("playBlocked"));
  EXPECT_FALSE(Child<QComboBox>("playShare"));
  EXPECT_TRUE(Button("닫기"));
  EXPECT_FALSE(Button("초대 만들기"));
}

// A window that cannot invite says the one reason that holds, and nothing of the others (the
// web remote on, the account's own browser on the desk, another browser's connection).
TEST_F(PlayTogetherTest, ABlockedWindowSaysOnlyTheReasonThatHolds) {
  struct Case {
    const char* reason;
    const char* text;
  };
  // The last reason has no branch of its own in RenderPick and is reached as the remaining case.
  for (const Case& c : {Case{Web::PlayTogether::SignedOut, "친구를 초대하려면 먼저 로그인하세요."},
                        Case{Web::PlayTogether::SwitchedOff, "친구를 초대하려면 설정에서 웹 원격을 켜세요."},
                        Case{Web::PlayTogether::GameModeOff,
                             "브라우저 세션에서 게임 모드를 켜면 친구가 그 세션에서 함께 놀 수 있습니다. 친구는 직접 연결로만 참여합니다."},
                        Case{Web::PlayTogether::OtherSession,
                             "다른 브라우저 연결이 있는 동안에는 친구를 초대할 수 없습니다. 그 연결을 끝낸 뒤 다시 해 보세요."}}) {
    SCOPED_TRACE(c.reason);
    service.block = c.reason;
    window->Show(nullptr);
    ASSERT_TRUE(window->Window());
    auto* said = Child<TextBlock>("playBlocked");
    ASSERT_TRUE(said);
    // The expected text goes through the same translation as the window's, so the check does not
    // depend on the language in use.
    EXPECT_EQ(said->FullText().toStdString(), Base::Lang::Tr(c.text));
    EXPECT_FALSE(Child<QComboBox>("playShare"));
    // The window has to be gone before the next round, or Show would just raise it and the old
    // reason would still be there.
    window->Window()->Close(std::nullopt);
    QApplication::processEvents();
  }
}

TEST_F(PlayTogetherTest, FromPickThroughTheInviteToTheFriendsQuestion) {
  // Signed in to a service of its own, the invite leads to that service's friend's page.
  Base::Prefs::SetString(Cloud::Endpoints::ApiBaseSetting, "https://cloud.example.test:8443/v1");
  window->Show(nullptr);
  auto* share = Child<QComboBox>("playShare");
  ASSERT_TRUE(share);
  EXPECT_EQ(share->currentText(), "게임: Racer");
  Shot("pick");
  Button("초대 만들기")->click();
  EXPECT_EQ(window->CurrentStage(), Stage::Creating);
  // Screen 0 and handle 11 belong to the preselected game, so the button sends what the combo box
  // shows.
  EXPECT_EQ(service.calls, std::vector<std::string>{"start 0 11"});

  // A code that is not 9 characters long is a failure.
  Status(Json{{"type", "invite"}, {"state", "ready"}, {"join", "ABC"}, {"lifetime", 75}});
  // The short code leads back to the choices with a note, from where a second try must work.
  EXPECT_EQ(window->CurrentStage(), Stage::Pick);
  ASSERT_TRUE(Child<TextBlock>("playMessage"));
  Button("초대 만들기")->click();
  Status(Json{{"type", "invite"}, {"state", "ready"}, {"join", "ABC123XYZ"}, {"lifetime", 75}});
  ASSERT_EQ(window->CurrentStage(), Stage::Invite);
  EXPECT_EQ(Child<TextBlock>("playCode")->FullText(), "ABC 123 XYZ");
  auto* countdown = Child<TextBlock>("playCountdown");
  EXPECT_EQ(countdown->FullText(), "1분 15초 남음");
  clock->Advance(1000);
  EXPECT_EQ(countdown->FullText(), "1분 14초 남음");
  // Together with the first second this is 81 seconds, past the lifetime of 75, so the countdown
  // must stop at zero and not turn negative.
  clock->Advance(80'000);
  EXPECT_EQ(countdown->FullText(), "0분 0초 남음");
  Shot("invite");

  // The QR code reads back as the link.
  auto* qr = Child<QrView>("playQr");
  ASSERT_TRUE(qr);
  // The modules share 124 of the 132 units asked for, as an exact fraction, without rounding to
  // whole pixels.
  EXPECT_DOUBLE_EQ(qr->ModuleSize(), 124.0 / qr->Modules());
  // The parent row is drawn so that the code has background around it, as a reader needs. Grey
  // values fit the one-byte Lum format used below.
  QImage img = Tests::Render(qr->parentWidget()).convertToFormat(QImage::Format_Grayscale8);
  // The view points into img, which must stay alive until the code is read. QImage may pad its
  // rows, hence the explicit bytes per line.
  ZXing::ImageView view(img.constBits(), img.width(), img.height(), ZXing::ImageFormat::Lum, static_cast<int>(img.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  auto read = ZXing::ReadBarcode(view, hints);
  ASSERT_TRUE(read.isValid());
  EXPECT_EQ(ZXing::TextUtfEncoding::ToUtf8(read.text()), window->Link());
  // The link is the service address set above with the join page and the ungrouped code added; the
  // spaces shown to the owner are not in it.
  EXPECT_EQ(window->Link(), "https://cloud.example.test:8443/v1/join?code=ABC123XYZ");

  Button("초대 글 복사")->click();
  EXPECT_TRUE(copied.contains("ABC 123 XYZ"));
  EXPECT_TRUE(copied.contains("1분"));  // rounded up, at least one minute

  // The name ends in a control character, as a name from the other side may contain anything.
  Status(Json{{"type", "friend"}, {"state", "asking"}, {"name", "Mina\x01"}});
  ASSERT_EQ(window->CurrentStage(), Stage::Asking);
  Button("거절")->click();
  EXPECT_EQ(service.calls.back(), "decline");
  EXPECT_EQ(window->CurrentStage(), Stage::Pick);
  // No status has been sent after the click: the note comes from the button itself.
  EXPECT_EQ(Child<TextBlock>("playMessage")->FullText(), "친구를 들여보내지 않았습니다.");
}

TEST_F(PlayTogetherTest, ClosingWhileAFriendAsksCancelsTheInvite) {
  window->Show(nullptr);
  Button("초대 만들기")->click();
  // An empty name is allowed and gets a general word in its place. The question may also come
  // straight after Creating, without the invite having been shown.
  Status(Json{{"type", "friend"}, {"state", "asking"}, {"name", ""}});
  window->Window()->Close(std::nullopt);
  QApplication::processEvents();
  // Asking is one of the stages in which closing gives up the invite, so the cancel must be the
  // last call.
  EXPECT_EQ(service.calls.back(), "cancel");
  EXPECT_FALSE(window->Window());
  // A status for a closed window is ignored.
  Status(Json{{"type", "friend"}, {"state", "joined"}});
}

// Follows a session from one participant to two and back. The rows are changed before each status
// because the window redraws from Rows(), not from the message.
TEST_F(PlayTogetherTest, SessionRowsRemoveButtonsAndDepartures) {
  service.rows = {{0, "Jun", Web::FriendRoster::Report{60, 12, 0.5, 0, true}, true}};
  window->Show(nullptr);
  ASSERT_EQ(window->CurrentStage(), Stage::Session);  // a running session shows at once
  EXPECT_FALSE(Button("모두 끝내기"));
  EXPECT_TRUE(Button("내보내기"));
  // With a single participant the button at the bottom carries the remove label and ends the
  // session, so the row has none.
  EXPECT_FALSE(Child<QPushButton>("playRemove-0"));
  Button("내보내기")->click();
  EXPECT_EQ(service.calls.back(), "end");

  service.rows.push_back({1, "Mina", std::nullopt, false});
  Status(Json{{"type", "friend"}, {"state", "joined"}, {"name", "Mina"}, {"running", true}});
  ASSERT_TRUE(Child<QPushButton>("playRemove-1"));
  EXPECT_TRUE(Button("모두 끝내기"));
  Shot("session");
  Child<QPushButton>("playRemove-1")->click();
  EXPECT_EQ(service.calls.back(), "remove 1");
  service.rows.pop_back();
  Status(Json{{"type", "friend"}, {"state", "ended"}, {"name", "Mina"}, {"reason", "removed"}, {"running", true}});
  EXPECT_EQ(Child<TextBlock>("playMessage")->FullText(), "Mina 님을 내보냈습니다");
  // One participant is left, so CanInvite holds and the button is there. It asks for a new invite
  // without choosing a screen again.
  Button("다른 친구 초대")->click();
  EXPECT_EQ(service.calls.back(), "new");
  EXPECT_EQ(window->CurrentStage(), Stage::Creating);
}

// A player's name is shown whole wherever the window names the player: the title, the player's
// line beside its Remove button and the note that the player lost the connection, for the
// name a browser gives itself ("Chromium on Linux x86_64").
TEST_F(PlayTogetherTest, ALongPlayersNameIsShownWhole) {
  const std::string name = "Chromium on Linux x86_64";
  // Every text that names the player, once the window is laid out as a screenshot shows it.
  auto shownWhole = [&](const char* shot) {
    // Taking the picture also lays the window out, which has to happen before the texts are
    // measured.
    Shot(shot);
    int named = 0;
    for (auto* b : window->Window()->findChildren<TextBlock*>()) {
      if (!b->isVisible() || b->FullText().indexOf(QString::fromStdString(name)) < 0) continue;
      // The count is returned and compared by the caller, so a name that is missing altogether
      // fails too instead of passing an empty loop.
      ++named;
      EXPECT_TRUE(Tests::ShownWhole(b, window->Window())) << shot;
    }
    return named;
  };
  // With two participants the title gives their number, so the long name appears once, in its row.
  service.rows = {{0, "Mina", Web::FriendRoster::Report{60, 12, 0.5, 0, true}, true}, {1, name, std::nullopt, false}};
  window->Show(nullptr);
  ASSERT_EQ(window->CurrentStage(), Stage::Session);
  EXPECT_EQ(shownWhole("long-name-rows"), 1) << "the player's line";
  // The long name leaves the list and the title names Mina, so the note about the lost connection
  // is the one place left for it.
  service.rows.pop_back();
  Status(Json{{"type", "friend"}, {"state", "ended"}, {"name", name}, {"reason", "lost"}, {"running", true}});
  ASSERT_TRUE(Child<TextBlock>("playMessage"));
  EXPECT_EQ(Child<TextBlock>("playMessage")->FullText().toStdString(), Base::Lang::TrFormat("{0} 님의 연결이 끊겼습니다", {name}));
  EXPECT_EQ(shownWhole("long-name-lost"), 1) << "the note";
  service.rows = {{0, name, std::nullopt, false}};
  // The note names Mina here, so the long name is counted in the title and in its row, and not a
  // third time.
  Status(Json{{"type", "friend"}, {"state", "joined"}, {"name", "Mina"}, {"running", true}});
  EXPECT_EQ(shownWhole("long-name-title"), 2) << "the title and the player's line";
}

TEST_F(PlayTogetherTest, TheVoiceSwitchFollowsTheStateWithoutSwitchingItBack) {
  service.rows = {{0, "Jun", std::nullopt, false}};
  window->Show(nullptr);
  auto* sw = Child<Switch>("playVoice");
  ASSERT_TRUE(sw);
  EXPECT_FALSE(sw->IsOn());
  service.voice = {std::string(Web::FriendRoster::FailedState), true, false};
  // The signal makes the open window read the voice state again without being redrawn by a status.
  service.VoiceChanged();
  EXPECT_TRUE(sw->IsOn());
  EXPECT_EQ(Child<TextBlock>("playVoiceState")->FullText(), "음성 연결에 실패했습니다");
  EXPECT_TRUE(service.calls.empty());  // the refresh is not the owner's toggle
  QTest::mouseClick(sw, Qt::LeftButton);
  // The switch was shown as on, so the click must ask for off. The failed state does not turn it
  // into a new attempt.
  EXPECT_EQ(service.calls, std::vector<std::string>{"voice off"});
}

// Checks the text and the warning apart from the window. A value of -1 is one that is not known:
// it must appear as a dash, not as a number.
TEST_F(PlayTogetherTest, StatusLinesWarnOnlyOnPoorLinks) {
  using Report = Web::FriendRoster::Report;
  struct Case {
    std::optional<Report> status;
    bool danger;
    QString contains;
  };
  // The loss cases enclose the limit: 2.5% is still fine and 3.0% warns. The rate of 4500 is shown
  // as 4.5 Mbps.
  const std::vector<Case> cases = {
      {std::nullopt, false, "기다리는"},
      {Report{0, 10, 1, 0, true}, false, "지연 10 ms"},
      {Report{25, -1, 0, 0, true}, true, "지연 –"},
      {Report{60, 5, 3.0, 0, true}, true, "4.5 Mbps"},
      {Report{60, 5, 2.5, 0, true}, false, "손실 2.5%"},
      // A page that counts no losses: the share is not known, not nothing.
      {Report{60, 40, -1, 0, true}, false, "손실 –"},
  };
  for (const auto& c : cases) {
    auto line = PlayFriendExtras::StatsText(c.status, 4500, false);
    EXPECT_EQ(line.danger, c.danger) << line.text.toStdString();
    EXPECT_TRUE(line.text.contains(c.contains)) << line.text.toStdString();
  }
  EXPECT_TRUE(PlayFriendExtras::StatsText(std::nullopt, 0, true).text.endsWith("음성 켬"));
}

TEST_F(PlayTogetherTest, TheKeyPickerTogglesKeysAndQuestionsWaitTheirTurn) {
  window->Show(nullptr);
  Child<QPushButton>("playKeysButton")->click();
  auto* picker = window->Keys().Picker();
  ASSERT_TRUE(picker);
  double right = 0;
  // The widest row decides: the largest right edge over all keys must be 19.5 key units, keypad
  // included.
  for (const auto& k : PlayFriendKeys::Layout()) right = std::max(right, k.x + k.width);
  EXPECT_EQ(right, 19.5);
  auto* cap = picker->findChild<QWidget*>("key-KeyE");
  ASSERT_TRUE(cap);
  QTest::mouseClick(cap, Qt::LeftButton);
  EXPECT_TRUE(service.keys.count("KeyE"));
  // The second click takes the key away again, leaving the starting set, so the line in the window
  // behind must be back at two.
  QTest::mouseClick(cap, Qt::LeftButton);
  EXPECT_EQ(service.keys, (std::set<std::string>{"KeyW", "KeyA"}));
  EXPECT_EQ(Child<TextBlock>("playKeysLine")->FullText(), "친구가 누를 수 있는 키 2개");
  QApplication::processEvents();
  picker->adjustSize();
  QDir().mkpath(Shots());
  Tests::Render(picker).save(Shots() + "/keys.png");

  auto& keys = window->Keys();
  // Eight questions with seven different keys: the second KeyE is a repeat and KeyO finds six
  // already waiting.
  for (const char* k : {"KeyE", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO"}) keys.Ask("Jun", k);
  EXPECT_EQ(keys.Pending(), PlayFriendKeys::MaxAsks);  // a repeat and the seventh are dropped
  ASSERT_TRUE(keys.Question());
  EXPECT_TRUE(Tests::ButtonNamed(keys.Question(), "허용", false));
  Tests::ButtonNamed(keys.Question(), "허용", false)->click();
  QApplication::processEvents();
  EXPECT_EQ(service.calls.back(), "allow KeyE");
  EXPECT_EQ(Child<TextBlock>("playKeysLine")->FullText(), "친구가 누를 수 있는 키 3개");
  // The question on show counts as pending until it is answered, so allowing the first of six
  // leaves five.
  EXPECT_EQ(keys.Pending(), PlayFriendKeys::MaxAsks - 1);
  keys.CancelAsks();
  QApplication::processEvents();
  EXPECT_FALSE(keys.Question());
}

// Works on the panel alone, with two local sets standing in for the picker: one is read when
// saving, the other receives what choosing a set applies.
TEST_F(PlayTogetherTest, KeySetsKeepTheirPlaceTheLimitAndUniqueNames) {
  std::set<std::string> current{"KeyW"};
  std::set<std::string> applied;
  std::unique_ptr<QWidget> panel(PlayFriendKeys::BuildSets([&] { return current; }, [&](const std::set<std::string>& k) { applied = k; }));
  auto* name = panel->findChild<QLineEdit*>("keySetName");
  auto* combo = panel->findChild<QComboBox*>("keySetCombo");
  auto* status = panel->findChild<TextBlock*>("keySetStatus");
  auto click = [&](const char* n) { panel->findChild<QPushButton*>(n)->click(); };
  name->setText("Racing");
  click("keySetSave");
  name->setText("Shooter");
  click("keySetSave");
  current = {"KeyA"};
  // Names are compared without regard to case, so this replaces the first saved set with KeyA and
  // adds no new one.
  name->setText("RACING");
  click("keySetSave");
  // The two sets every person starts with, then the two saved here.
  ASSERT_EQ(combo->count(), 4);
  EXPECT_EQ(combo->itemText(2), "RACING");  // replaced in place, named as now typed
  combo->setCurrentIndex(3);
  // Entry 3 is Shooter, saved while the picker held KeyW. Getting KeyA here would mean that the
  // replacement hit the wrong set.
  EXPECT_EQ(applied, std::set<std::string>{"KeyW"});
  name->setText("racing");
  click("keySetRename");
  // Shooter is selected, and its new name differs from RACING in case alone, so the rename must be
  // refused.
  EXPECT_EQ(status->FullText(), "같은 이름의 묶음이 이미 있습니다");
  // The 4 sets there and these 26 make exactly 30, so the last of them must still be saved and the
  // next one refused.
  for (int i = 0; i < 26; ++i) {
    name->setText(QString("Set %1").arg(i));
    click("keySetSave");
  }
  EXPECT_EQ(combo->count(), 30);
  name->setText("One more");
  click("keySetSave");
  EXPECT_EQ(combo->count(), 30);
  EXPECT_EQ(status->FullText(), "묶음은 30개까지 저장됩니다");
  name->clear();
  combo->setCurrentIndex(-1);
  click("keySetSave");
  // The list is still full, yet the message is about the name: the empty name is checked before
  // the limit.
  EXPECT_EQ(status->FullText(), "묶음 이름을 적으세요");
}

}  // namespace
}  // namespace Pylonar::UI
