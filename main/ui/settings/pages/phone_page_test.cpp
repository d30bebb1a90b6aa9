// The phone page over the real settings store in a temp HOME: the shared-folder list (the
// profile row, adding, drives confirmed, the all-drives entry), the port and address inputs
// applied 1500 ms after the last key with the fake clock, the OBS password sealed by a real
// vault, switching remote window control on only after the person is checked, and the virtual
// display whose failed driver installation leaves the switch off.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/phone/folders/phone_folders.h"
#include "main/phone/link/phone_link_prefs.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/panels/obs_client.h"
#include "main/serve/panels/pc_manage.h"
#include "main/ui/dialogs/presence_check.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "main/ui/settings/pages/phone_page.h"
#include "main/ui/settings/setting_rows.h"
#include "testsupport/fake_clock.h"
#include "testsupport/picture_check.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Base::Prefs;
using Link::PhoneFolders;
using namespace Pylonar::Tests;
using Lines = std::vector<std::string>;

void Type(QLineEdit* box, const QString& text) {
  for (QChar c : text) {
    QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(box, &e);
  }
}
void Press(QWidget* w, Qt::Key key) {
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
void Clear(QLineEdit* box) {
  box->selectAll();
  Press(box, Qt::Key_Backspace);
}
void Leave(QLineEdit* box) {
  QFocusEvent e(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(box, &e);
}

class PhonePageTest : public ::testing::Test, public WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
    auto& p = services_->phone;
    p.restartLink = [this] { ++restarts; };
    p.linkStatus = [] { return std::string("listening on the fixed port"); };
    p.pickFolders = [this](QWidget*, const QString&, bool, const std::string&) { return picked; };
  }
  void TearDown() override {
    delete page_;
    PumpPosted();
  }
  void Build() {
    delete page_;
    page_ = PhonePage::Build(With(services_));
    page_->resize(900, 3000);
    page_->show();
  }
  std::vector<QString> FolderRows() {
    std::vector<QString> out;
    for (auto* t : AllOf<TextBlock>(page_))
      if (t->objectName() == "phoneFolderText" && !t->isHidden()) out.push_back(t->text().remove(QChar(0x2060)));
    return out;
  }
  std::vector<QToolButton*> Shown(const char* name) {
    std::vector<QToolButton*> out;
    for (auto* b : page_->findChildren<QToolButton*>(name))
      if (!b->isHidden()) out.push_back(b);
    return out;
  }
  template <class T>
  T* Live(const char* name) {
    for (auto* w : page_->findChildren<T*>(name))
      if (!w->isHidden()) return w;
    return nullptr;
  }
  std::atomic<int> restarts{0};
  std::vector<std::string> picked;
  QWidget* page_ = nullptr;
};

TEST_F(PhonePageTest, TheFolderListStartsWithTheProfileAndAddsFoldersDrivesAndAllDrives) {
  const std::string profile = PhoneFolders::Profile();
  fs::path photos = fs::temp_directory_path() / "phone-page-photos";
  fs::create_directories(photos);
  Build();
  ASSERT_TRUE(page_->findChild<QWidget*>("phoneFolderPanel")->isVisible());
  ASSERT_EQ(FolderRows().size(), 1u);
  EXPECT_EQ(FolderRows()[0].toStdString(), profile);
  EXPECT_TRUE(Shown("phoneFolderRemove").empty()) << "the profile row of an empty list has no remove";

  picked = {photos.string(), "smb://nas/share"};
  ClickOn(Live<QPushButton>("phoneAddFolder"));
  PumpPosted();
  EXPECT_EQ(Prefs::GetString(PhoneFolders::FoldersKey, ""), profile + "\n" + photos.string())
      << "the profile stays and a place without a local path is left out";
  EXPECT_EQ(Shown("phoneFolderRemove").size(), 2u);

  // A drive root is shared only after the confirmation.
  picked = {"/"};
  OnNextDialog([](Modal* m) { m->Close(false); });
  ClickOn(Live<QPushButton>("phoneAddFolder"));
  PumpPosted();
  EXPECT_EQ(PhoneFolders::Stored(), (Lines{profile, photos.string()}));
  EXPECT_EQ(Live<TextBlock>("phoneDriveWarning"), nullptr);

  // All drives: refused, the box goes back; confirmed, the entry follows the folders; unchecked,
  // only the entry goes.
  OnNextDialog([](Modal* m) { m->Close(false); });
  Live<QCheckBox>("phoneAllDrives")->click();
  PumpPosted();
  EXPECT_FALSE(Live<QCheckBox>("phoneAllDrives")->isChecked());
  EXPECT_EQ(PhoneFolders::Stored().size(), 2u);
  OnNextDialog([](Modal* m) { m->Close(true); });
  Live<QCheckBox>("phoneAllDrives")->click();
  PumpPosted();
  EXPECT_EQ(PhoneFolders::Stored(), (Lines{profile, photos.string(), PhoneFolders::AllDrivesEntry}));
  EXPECT_EQ(FolderRows().size(), 2u) << "the entry is no row";
  EXPECT_NE(Live<TextBlock>("phoneDriveWarning"), nullptr);
  EXPECT_NE(Live<QCheckBox>("phoneHideCovered"), nullptr);
  Live<QCheckBox>("phoneAllDrives")->click();
  PumpPosted();
  EXPECT_EQ(PhoneFolders::Stored(), (Lines{profile, photos.string()}));

  // Removing a folder; a folder that is gone shows as not available.
  fs::remove_all(photos);
  Build();
  auto rows = FolderRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[1].endsWith(Tr("(지금은 쓸 수 없음)"))) << rows[1].toStdString();
  ClickOn(Shown("phoneFolderRemove")[0]);
  PumpPosted();
  EXPECT_EQ(FolderRows().size(), 1u);
  ClickOn(Shown("phoneFolderRemove").at(0));
  PumpPosted();
  EXPECT_EQ(Prefs::GetString(PhoneFolders::FoldersKey, "x"), "") << "removing the last folder shares the profile again";
  EXPECT_EQ(FolderRows().size(), 1u);

  // Switching sharing off hides the panel and keeps the list.
  PhoneFolders::Store({"/srv"});
  Build();
  NamedIn<Switch>(page_, Tr("휴대폰이 이 PC의 폴더 보기"))->SetOn(false);
  EXPECT_TRUE(page_->findChild<QWidget*>("phoneFolderPanel")->isHidden());
  EXPECT_EQ(PhoneFolders::Stored(), Lines{"/srv"});
}

// The sections in their order, with paired devices and decided devices shown; the picture of
// the whole page is kept in the build folder.
TEST_F(PhonePageTest, ThePageShowsItsSectionsInOrder) {
  auto& p = services_->phone;
  p.paired = [] { return std::vector<std::pair<std::string, std::string>>{{"tab-1", "<b>Tablet</b>"}}; };
  p.connected = [](const std::string& id) { return id == "tab-1"; };
  p.serviceUsable = [] { return true; };
  Prefs::SetListB({"old-laptop-99"});
  Build();
  std::vector<QString> headings;
  for (auto* w : page_->findChildren<QWidget*>())
    if (w->property(SettingsRole::Property).toString() == SettingsRole::Heading) {
      // A heading with a badge or help is a row whose first text is the title.
      auto* t = dynamic_cast<QLabel*>(w) ? dynamic_cast<QLabel*>(w) : w->findChild<QLabel*>();
      if (t) headings.push_back(t->text().remove(QChar(0x2060)));
    }
  std::vector<QString> expected;
  for (const char* h : {"이 PC", "연결 방법", "USB 받기", "휴대폰에서 볼 폴더", "PC 관리", "내 기기용 원격 데스크톱", "원격 조종 허용",
                        "다른 PC에서 창 조작", "짝지은 기기", "OBS", "클립보드", "휴대폰이 보낸 것", "받은 파일", "알아 둘 것"})
    expected.push_back(Tr(h).remove(QChar(0x2060)));
  EXPECT_EQ(headings, expected);
  bool literal = false;
  for (auto* t : AllOf<TextBlock>(page_)) literal = literal || t->text().contains("<b>Tablet</b>");
  EXPECT_TRUE(literal) << "a device's name shows as plain text";
  page_->resize(760, page_->sizeHint().height());
  QImage shot = Render(page_);
  EXPECT_TRUE(NotBlank(shot));
  EXPECT_GT(shot.height(), 1500);
  shot.save("phone_page.png");
}

TEST(PhonePagePort, OnlyAWholeNumberInRangeOtherThanTheStoredOneIsTaken) {
  struct Case {
    const char* text;
    std::optional<int32_t> port;
  } cases[] = {{"abc", std::nullopt}, {"0", std::nullopt},       {"65536", std::nullopt}, {"", std::nullopt},
               {"-1", std::nullopt},  {"5000x", std::nullopt},   {"47177", std::nullopt}, {" 5000 ", 5000},
               {"1", 1},              {"65535", 65535},          {"99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(PhonePage::PortToStore(c.text, 47177), c.port) << c.text;
}

TEST_F(PhonePageTest, PortAndAddressApplyAfterTheLastKeyOrOnEnterAndRestartTheLinkOnce) {
  Prefs::SetBool(Link::PhoneLinkPrefs::OutsideAccessKey, true);
  ScopedFakeClock clock;
  Build();
  auto* port = page_->findChild<QLineEdit*>("phoneLinkPort");
  auto* address = page_->findChild<QLineEdit*>("phoneLinkAddress");
  ASSERT_TRUE(port->isVisible()) << "outside access shows the port fields";

  for (const char* bad : {"abc", "0", "65536"}) {
    Clear(port);
    Type(port, bad);
    clock->Advance(PhonePage::DebounceMs);
    PumpPosted();
    EXPECT_EQ(Prefs::LinkPort(), 47177) << bad;
    EXPECT_EQ(port->text(), bad) << "the input keeps what was typed";
  }
  EXPECT_EQ(restarts.load(), 0);

  Clear(port);
  Type(port, "50");
  clock->Advance(1000);
  Type(port, "00");
  clock->Advance(PhonePage::DebounceMs - 1);
  PumpPosted();
  EXPECT_EQ(Prefs::LinkPort(), 47177) << "the timer starts again at every key";
  clock->Advance(1);
  PumpPosted();
  EXPECT_EQ(Prefs::LinkPort(), 5000);
  EXPECT_EQ(restarts.load(), 1);
  auto* status = page_->findChild<TextBlock*>("phoneLinkStatus");
  EXPECT_EQ(status->text(), Tr("연결을 다시 시작하는 중입니다…"));
  clock->Advance(PhonePage::StatusAfterMs);
  PumpPosted();
  EXPECT_EQ(status->text(), "listening on the fixed port");
  Leave(port);
  EXPECT_EQ(restarts.load(), 1) << "leaving an applied input changes nothing";

  // Enter in the address applies both inputs at once; leaving afterwards stores nothing more.
  Clear(port);
  Type(port, "6000");
  Type(address, "home.example.net");
  Press(address, Qt::Key_Return);
  EXPECT_EQ(Prefs::LinkPort(), 6000);
  EXPECT_EQ(Prefs::GetString(Link::PhoneLinkPrefs::PublicHostKey, ""), "home.example.net");
  EXPECT_EQ(restarts.load(), 2);
  Leave(address);
  clock->Advance(PhonePage::DebounceMs);
  PumpPosted();
  EXPECT_EQ(restarts.load(), 2);
}

TEST_F(PhonePageTest, TheAdvancedPanelShowsThePortFieldsOnlyWithOutsideAccess) {
  Build();
  auto* advanced = page_->findChild<QWidget*>("phoneAdvancedPanel");
  EXPECT_TRUE(advanced->isHidden());
  ClickOn(page_->findChild<QPushButton*>("phoneAdvanced"));
  EXPECT_FALSE(advanced->isHidden());
  EXPECT_TRUE(page_->findChild<QWidget*>("phonePortFields")->isHidden());
  NamedIn<Switch>(page_, Tr("밖에서 이 PC로 직접 연결 받기"))->SetOn(true);
  EXPECT_FALSE(page_->findChild<QWidget*>("phonePortFields")->isHidden());
  EXPECT_TRUE(Prefs::GetBool(Link::PhoneLinkPrefs::OutsideAccessKey, false));
  EXPECT_EQ(restarts.load(), 1);
}

TEST_F(PhonePageTest, TheObsPasswordIsStoredSealedByTheVaultAndNeverLogged) {
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  const std::string secret = "obs-S3cret-pass";
  Build();
  auto* box = page_->findChild<QLineEdit*>("phoneObsPassword");
  EXPECT_EQ(box->echoMode(), QLineEdit::Password);
  Type(box, QString::fromStdString(secret));
  Leave(box);
  const std::string stored = Prefs::GetString(Companion::ObsClient::PasswordKey, "");
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_EQ(vault.Open(stored), secret);
  EXPECT_EQ(Companion::ObsClient::StoredPassword(), secret);
  std::ifstream file(Prefs::Path());
  std::string settings((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(settings.find(secret), std::string::npos);
  std::ifstream log(Hosts::Vault::DataFolder() / Base::App::LogName);
  std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(logged.find(secret), std::string::npos);

  // A value stored before sealing is used as it stands and sealed at its next change.
  Prefs::SetString(Companion::ObsClient::PasswordKey, "plain-old");
  Build();
  box = page_->findChild<QLineEdit*>("phoneObsPassword");
  EXPECT_EQ(box->text(), "plain-old");
  Type(box, "2");
  Leave(box);
  EXPECT_EQ(vault.Open(Prefs::GetString(Companion::ObsClient::PasswordKey, "")), "plain-old2");

  // Without a vault nothing is stored.
  Base::Platform::SetVault(nullptr);
  PhonePage::StoreObsPassword("other");
  EXPECT_NE(Prefs::GetString(Companion::ObsClient::PasswordKey, ""), "other");
}

// The person check: the biometric answer, then the login password when there is none.
class ScriptedPresence final : public PresenceCheck {
 public:
  std::optional<bool> hello, password;
  int passwordAsked = 0;
  void Hello(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override { done(hello); }
  void Password(QWidget*, const QString&, std::function<void(std::optional<bool>)> done) override {
    ++passwordAsked;
    done(password);
  }
};

TEST_F(PhonePageTest, RemoteWindowControlTurnsOnOnlyAfterThePersonIsChecked) {
  using Companion::UiaHost;
  struct Case {
    std::optional<bool> hello, password;
    bool on;
    int passwordAsked;
  } cases[] = {{true, std::nullopt, true, 0}, {false, true, false, 0}, {std::nullopt, true, true, 1},
               {std::nullopt, false, false, 1}, {std::nullopt, std::nullopt, false, 1}};
  for (const auto& c : cases) {
    ScriptedPresence presence;
    presence.hello = c.hello;
    presence.password = c.password;
    services_->phone.presence = &presence;
    Prefs::SetBool(UiaHost::SettingKey, false);
    Build();
    auto* sw = page_->findChild<Switch*>("phoneUia");
    sw->SetOn(true);
    PumpPosted();
    EXPECT_EQ(sw->IsOn(), c.on);
    EXPECT_EQ(Prefs::GetBool(UiaHost::SettingKey, false), c.on);
    EXPECT_EQ(presence.passwordAsked, c.passwordAsked) << "no bare yes stands in for the biometric check";
    delete page_;
    page_ = nullptr;
  }
  services_->phone.presence = nullptr;

  // The decided devices: removing the last one shows the empty line.
  Prefs::SetListA({"laptop-0123456789"});
  Prefs::SetListB({});
  Build();
  EXPECT_EQ(Live<TextBlock>("phoneDecidedNone"), nullptr);
  ClickOn(Shown("phoneDecidedRemove").at(0));
  PumpPosted();
  EXPECT_TRUE(Prefs::ListA().empty());
  EXPECT_NE(Live<TextBlock>("phoneDecidedNone"), nullptr);
}

TEST_F(PhonePageTest, AFailedDisplayDriverInstallLeavesTheSwitchOffWithItsError) {
  using Rdp = RdpHost::PylonarRdp;
  auto& p = services_->phone;
  std::atomic<bool> available{false};
  std::atomic<int> installs{0};
  std::optional<std::string> result = "no driver for this kernel";
  p.displayAvailable = [&] { return available.load(); };
  p.installDisplay = [&] {
    ++installs;
    return result;
  };
  Build();
  auto* sw = page_->findChild<Switch*>("phoneVirtualDisplay");
  EXPECT_FALSE(sw->IsOn()) << "shown off without the driver although the stored default is on";
  sw->SetOn(true);
  ASSERT_TRUE(PumpUntil([&] { return sw->isEnabled(); }));
  EXPECT_EQ(installs.load(), 1);
  EXPECT_FALSE(sw->IsOn());
  EXPECT_FALSE(Prefs::GetBool(Rdp::VirtualDisplaySetting, true));
  auto* error = page_->findChild<TextBlock*>("phoneDisplayError");
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text(), "no driver for this kernel");

  result = std::nullopt;
  sw->SetOn(true);
  ASSERT_TRUE(PumpUntil([&] { return sw->isEnabled(); }));
  EXPECT_TRUE(sw->IsOn());
  EXPECT_TRUE(Prefs::GetBool(Rdp::VirtualDisplaySetting, false));
  EXPECT_TRUE(error->isHidden());
}

TEST_F(PhonePageTest, TheSensitiveSwitchFollowsTheManagementSwitchAndKeepsItsValue) {
  using Companion::PcManage;
  Prefs::SetBool(PcManage::ManagementKey, false);
  Prefs::SetBool(PcManage::ExtraKey, true);
  Build();
  auto* sensitive = page_->findChild<Switch*>("phoneManageSensitive");
  EXPECT_FALSE(sensitive->isEnabled());
  EXPECT_TRUE(sensitive->IsOn());
  NamedIn<Switch>(page_, Tr("내 기기에서 이 PC 관리"))->SetOn(true);
  EXPECT_TRUE(sensitive->isEnabled());
  EXPECT_TRUE(Prefs::GetBool(PcManage::ManagementKey, false));
  EXPECT_TRUE(Prefs::GetBool(PcManage::ExtraKey, false));
}

}  // namespace
}  // namespace Pylonar::UI
