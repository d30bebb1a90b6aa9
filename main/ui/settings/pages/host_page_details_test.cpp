// A game's details dialog over the real cover store in the test's data folder and the real
// cover lookup against a loopback HTTPS cover service: the facts and footer buttons, the show
// switch, choosing and cropping a picture file, removing the own cover, and the online search
// with its tiles, a pick, and its failures. Screenshots are kept beside the test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/test_cover_service.h"
#include "main/serve/media/pictures.h"
#include "main/ui/games/cover_picture.h"
#include "main/ui/games/test_pictures.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/ui/settings/pages/host_page.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/pages_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/picture_check.h"
#include "testsupport/ports.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Games::GameCovers;
using Json = nlohmann::json;
using namespace Pylonar::Tests;

const QColor Red = HalvesLeft, Blue = HalvesRight;

std::vector<QString> Texts(QWidget* in) {
  std::vector<QString> out;
  for (auto* t : in->findChildren<TextBlock*>()) out.push_back(t->FullText());
  return out;
}
bool Shows(QWidget* in, const QString& text) {
  const auto all = Texts(in);
  return std::find(all.begin(), all.end(), text) != all.end();
}

// The part of a dialog's picture that a child covers.
QRect Within(QWidget* dialog, QWidget* child) { return QRect(child->mapTo(dialog, QPoint(0, 0)), child->size()); }

class GameDetailsTest : public ::testing::Test, public WithKitApp {
 protected:
  // What the pages use of the program, as the settings window's opener hands it.
  std::shared_ptr<SettingsServices> services_ = std::make_shared<SettingsServices>();
  void SetUp() override {
    Motion::SetEnabled(false);
    dir_ = MakeTempDir("details");
    service_ = std::make_unique<Games::Testing::CoverService>(dir_ / "ca.pem");
    service_->SetHandler([this](const std::string& t) { return Route(t); });
    // The service as the program finds it in the settings; only its CA is the test's own.
    Base::Prefs::SetString(GameCovers::AddressSetting, service_->Base() + "/api");
    Base::Prefs::SetString(GameCovers::KeySetting, "key");
    Base::Prefs::SetString(GameCovers::PictureHostSetting, "localhost");
    GameCovers::Service service = GameCovers::FromSettings();
    service.caFile = (dir_ / "ca.pem").string();
    GameCovers::Configure(service);
    Games::GameLibrary::Neighbours pictures;
    pictures.shrink = [](const std::string& b) { return Media::Pictures::Cover(b); };
    pictures.shrinkSmall = [](const std::string& b) { return Media::Pictures::Preview(b); };

    auto s = std::make_shared<HostPageServices>();
    s->setHidden = [this](const std::string& id, bool hidden) { hides.emplace_back(id, hidden); };
    s->removeAdded = [this](const std::string& id) { removed.push_back(id); };
    s->openFolder = [this](const std::string& folder) { opened.push_back(folder); };
    s->pickPicture = [this](QWidget*, const QString&) { return picked; };
    s->findCover = [](const std::string& id) {
      const auto c = GameCovers::Find(id);
      return HostCover{c.found, c.picked};
    };
    s->readCover = [](const std::string& id) { return GameCovers::Read(id); };
    s->storeCover = [pictures](const std::string& id, const std::string& b) { return GameCovers::Store(id, b, pictures); };
    s->forgetCover = [](const std::string& id) { GameCovers::Forget(id); };
    s->coversEnabled = [] { return GameCovers::Enabled(); };
    s->searchTerm = [](const std::string& name) { return GameCovers::CleanName(name); };
    s->searchCovers = [pictures](const std::string& term, const std::function<void(const HostCoverHit&)>& found) {
      return GameCovers::Search(term, [&](const GameCovers::Found& f) { found({f.Name, f.Url, f.Preview}); }, pictures);
    };
    s->pickCover = [pictures](const std::string& id, const std::string& url) { return GameCovers::Pick(id, url, pictures); };
    services_->host = s;
  }
  void TearDown() override {
    Release();
    service_.reset();
  }

  // The service: games named in `known_`, three pictures each, full pictures held back while
  // `hold_` is set.
  Games::Testing::Reply Route(const std::string& target) {
    const std::string search = "/api/search/";
    if (target.rfind(search, 0) == 0) {
      Json data = Json::array();
      if (target.substr(search.size()) == known_) data.push_back({{"id", 7}, {"name", "Star <Farm>"}});
      return {200, Json{{"data", data}}.dump()};
    }
    if (target == "/api/games/7/covers") {
      Json data = Json::array();
      const std::string base = service_->Base() + "/pic/";
      for (const char* n : {"a", "b", "c", "d"}) data.push_back({{"url", base + n + ".png"}, {"thumb", base + n + "-s.png"}});
      return {200, Json{{"data", data}}.dump()};
    }
    if (target.rfind("/pic/", 0) == 0) {
      if (target.find("-s.") == std::string::npos) {
        std::unique_lock lock(mu_);
        ++fullDownloads_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !hold_; });
        if (pickFails_) return {404, "{}"};
      }
      return {200, Halves(400, 600), "image/png"};
    }
    return {404, "{}"};
  }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }
  int FullDownloads() {
    std::lock_guard lock(mu_);
    return fullDownloads_;
  }

  // Opens the details of `game`, runs `step` inside once it shows, and gives the result.
  std::optional<bool> Open(const HostGame& game, std::function<void(Modal*)> step) {
    OnNextDialog(std::move(step));
    return HostPage::GameDetails(services_->host, nullptr, game, [this] { ++changes; });
  }
  static QPushButton* Named(QWidget* in, const char* name) { return in->findChild<QPushButton*>(name); }
  static TextBlock* Status(QWidget* in, const char* name) { return in->findChild<TextBlock*>(name); }

  fs::path dir_;
  std::unique_ptr<Games::Testing::CoverService> service_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false, pickFails_ = false;
  int fullDownloads_ = 0;
  std::string known_ = "Star%20Farm";

  std::vector<std::pair<std::string, bool>> hides;
  std::vector<std::string> removed, opened;
  std::optional<std::string> picked;
  int changes = 0;
};

TEST_F(GameDetailsTest, FactsFooterButtonsAndTheShowSwitch) {
  const fs::path folder = dir_ / "Star Farm";
  fs::create_directories(folder);
  const HostGame added{"added:1", "Star Farm", Games::GameLibrary::AddedTag, "bin/farm", folder.string(), false,
                       "", "farm.x86_64", "--windowed"};
  const HostGame steam{"steam:9", "Far Away", Games::GameLibrary::SteamTag, "", "/nowhere/far", true, "", "", ""};

  // A game added by hand whose folder exists: every fact, both footer buttons.
  auto result = Open(added, [&](Modal* m) {
    for (const QString& fact : {QString("Star Farm"), HostPage::SourceName("added"), QString::fromStdString(folder.string()),
                                QString::fromStdString((folder / "bin/farm").string()), QString("farm.x86_64"),
                                QString("--windowed")}) {
      EXPECT_TRUE(Shows(m, fact) || m->windowTitle() == fact) << fact.toStdString();
    }
    auto* show = m->findChild<Switch*>("gameDetailsShow");
    ASSERT_TRUE(show && show->IsOn());
    show->SetOn(false);
    EXPECT_EQ(hides, (std::vector<std::pair<std::string, bool>>{{"added:1", true}}));
    EXPECT_EQ(changes, 1);
    Named(m, "gameDetailsOpenFolder")->click();
    EXPECT_EQ(opened, std::vector<std::string>{folder.string()});
    EXPECT_TRUE(m->isVisible()) << "opening the folder keeps the dialog";
    Named(m, "gameDetailsRemove")->click();
  });
  EXPECT_EQ(removed, std::vector<std::string>{"added:1"});
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(result.value_or(true)) << "closed by removing the game";

  // A launcher's game without a folder on disk and without a launch text: neither button, no
  // launch fact, its show switch off (hidden).
  Open(steam, [&](Modal* m) {
    EXPECT_FALSE(Named(m, "gameDetailsOpenFolder"));
    EXPECT_FALSE(Named(m, "gameDetailsRemove"));
    EXPECT_TRUE(Shows(m, "/nowhere/far"));
    EXPECT_FALSE(Shows(m, Tr("실행")));
    EXPECT_FALSE(m->findChild<Switch*>("gameDetailsShow")->IsOn());
  });
}

TEST_F(GameDetailsTest, AChosenPictureIsCroppedAndBecomesTheOwnCover) {
  const HostGame game{"steam:5", "Star Farm", Games::GameLibrary::SteamTag, "/opt/farm/run", "", false,
                      "https://launcher.example/5.jpg", "", ""};
  const fs::path file = dir_ / "wide.png";
  std::ofstream(file, std::ios::binary) << Halves(480, 360);
  picked = file.string();
  Open(game, [&](Modal* m) {
    auto* status = Status(m, "gameDetailsCoverStatus");
    auto* remove = Named(m, "gameDetailsRemoveCover");
    EXPECT_EQ(status->FullText(), Tr("아직 표지가 없습니다. 기기에는 런처가 주는 그림이 보입니다."));
    EXPECT_FALSE(remove->isVisibleTo(m));

    // The cropper opens over the picture; its untouched frame holds the middle.
    OnNextDialog([](Modal* cropper) {
      EXPECT_EQ(cropper->objectName(), "coverCropper");
      ButtonNamed(cropper, Tr("이 부분 쓰기"))->click();
    });
    Named(m, "gameDetailsChoose")->click();
    ASSERT_TRUE(PumpUntil([&] { return status->FullText() == Tr("직접 고른 표지입니다. 기기의 게임 목록에 이 그림이 보입니다."); }, 10000))
        << status->FullText().toStdString();
    EXPECT_TRUE(GameCovers::Find("steam:5").picked);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(remove->isVisibleTo(m));
    // The cover cell shows the stored cover: red on its left, blue on its right.
    Render(m).save("game_details.png");
    auto* content = m->findChild<QWidget*>("gameDetailsContent");
    const QImage shot = Render(content);
    EXPECT_TRUE(NotBlank(shot));
    const QRect cell = Within(content, m->findChild<CoverPicture*>("gameDetailsCover"));
    EXPECT_EQ(cell.size(), QSize(80, 120));
    EXPECT_TRUE(RegionIs(shot, QRect(cell.x() + 8, cell.y() + 20, 24, 80), Red, 20));
    EXPECT_TRUE(RegionIs(shot, QRect(cell.x() + 48, cell.y() + 20, 24, 80), Blue, 20));

    // Removing the own cover falls back to the found one, which cannot be removed here.
    GameCovers::WriteAtomic(GameCovers::PathOf("steam:5", false), *Media::Pictures::Cover(Halves(60, 90, "JPEG")));
    remove->click();
    EXPECT_FALSE(GameCovers::Find("steam:5").picked);
    EXPECT_EQ(status->FullText(), Tr("자동으로 찾은 표지입니다. 다른 그림으로 바꿀 수 있습니다."));
    EXPECT_FALSE(remove->isVisibleTo(m));
    EXPECT_EQ(changes, 2);

    // A file that is no picture, and a picture under 16 pixels, are refused with a reason.
    const QString unusable = Tr("이 그림은 표지로 쓸 수 없습니다. 16×16 픽셀보다 큰 JPEG 또는 PNG 그림을 고르세요.");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "<svg/>";
    Named(m, "gameDetailsChoose")->click();
    EXPECT_EQ(status->FullText(), unusable);
    status->SetFullText({});
    std::ofstream(file, std::ios::binary | std::ios::trunc) << Halves(15, 300);
    Named(m, "gameDetailsChoose")->click();
    EXPECT_EQ(status->FullText(), unusable);
    EXPECT_EQ(changes, 2);
  });
}

TEST_F(GameDetailsTest, OnlineSearchShowsTilesAndAPickStoresOne) {
  ScopedFakeClock clock;  // the requests' spacing passes at once
  const HostGame game{"steam:7", "Star_Farm\xE2\x84\xA2", Games::GameLibrary::SteamTag, "/opt/farm/run", "", false, "", "", ""};
  Open(game, [&](Modal* m) {
    auto* box = m->findChild<QLineEdit*>("gameCoverSearchBox");
    auto* status = Status(m, "gameCoverSearchStatus");
    auto* button = Named(m, "gameCoverSearchButton");
    ASSERT_TRUE(box && status && button);
    EXPECT_EQ(box->text(), "Star Farm") << "the name cleaned for the search";
    EXPECT_FALSE(m->findChild<QWidget*>("gameCoverSearch")->isVisibleTo(m));

    // Opening the search starts it; three pictures of the game come back as tiles.
    Named(m, "gameDetailsSearchOnline")->click();
    EXPECT_TRUE(m->findChild<QWidget*>("gameCoverSearch")->isVisibleTo(m));
    auto tiles = [&] { return m->findChildren<QAbstractButton*>("gameCoverTile"); };
    ASSERT_TRUE(PumpUntil([&] { return button->isEnabled() && tiles().size() == 3; }, 10000)) << status->FullText().toStdString();
    EXPECT_EQ(status->FullText(), QString::fromStdString(Base::Lang::TrFormat("그림 {0}개를 찾았습니다. 표지로 쓸 그림을 누르세요.", int64_t{3})));
    EXPECT_EQ(tiles()[0]->toolTip(), "<qt>Star &lt;Farm&gt;</qt>") << "the service's name as text";
    PumpPosted();
    PumpPosted();
    Render(m).save("game_details_search.png");
    auto* content = m->findChild<QWidget*>("gameDetailsContent");
    const QImage shot = Render(content);
    shot.save("game_details_search_content.png");
    const QRect tile = Within(content, tiles()[1]);
    ASSERT_TRUE(shot.rect().contains(tile));
    EXPECT_TRUE(RegionIs(shot, QRect(tile.x() + 10, tile.y() + 30, 30, 90), Red, 20));
    EXPECT_TRUE(RegionIs(shot, QRect(tile.x() + 64, tile.y() + 30, 30, 90), Blue, 20));

    // Enter with one character: the too-short text, no request, and the dialog stays open.
    const size_t asked = service_->Requests().size();
    box->setText(" S ");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    EXPECT_EQ(status->FullText(), Tr("두 글자 이상 입력하세요."));
    EXPECT_EQ(service_->Requests().size(), asked);
    EXPECT_TRUE(m->isVisible());
    EXPECT_EQ(tiles().size(), 3);

    // A pick dims the other tiles and rings the picked one; a second click meanwhile is
    // ignored. A failed download puts the tiles back.
    Hold();
    pickFails_ = true;
    tiles()[1]->click();
    ASSERT_TRUE(PumpUntil([&] { return FullDownloads() == 1; }, 10000));
    tiles()[2]->click();
    EXPECT_EQ(status->FullText(), Tr("표지를 저장하는 중…"));
    EXPECT_FALSE(button->isEnabled());
    auto opacity = [&](int i) { return tiles()[i]->findChild<CoverPicture*>()->Opacity(); };
    auto ring = [&](int i) { return tiles()[i]->findChild<CoverPicture*>()->RingThickness(); };
    EXPECT_EQ(opacity(0), 0.35);
    EXPECT_EQ(opacity(1), 1.0);
    EXPECT_EQ(ring(1), 3);
    EXPECT_EQ(ring(2), 0);
    Release();
    ASSERT_TRUE(PumpUntil([&] { return button->isEnabled(); }, 10000));
    EXPECT_EQ(FullDownloads(), 1);
    EXPECT_EQ(status->FullText(), Tr("그림을 내려받지 못했습니다. 다른 그림을 고르거나 나중에 다시 해 보세요."));
    EXPECT_EQ(opacity(0), 1.0);
    EXPECT_EQ(ring(1), 0);
    EXPECT_EQ(changes, 0);

    // A pick that works stores the own cover and closes the search.
    pickFails_ = false;
    tiles()[2]->click();
    ASSERT_TRUE(PumpUntil([&] { return changes == 1; }, 10000));
    EXPECT_TRUE(GameCovers::Find("steam:7").picked);
    EXPECT_FALSE(m->findChild<QWidget*>("gameCoverSearch")->isVisibleTo(m));
    EXPECT_EQ(Status(m, "gameDetailsCoverStatus")->FullText(), Tr("직접 고른 표지입니다. 기기의 게임 목록에 이 그림이 보입니다."));

    // A name the service does not know, and a service that cannot be reached.
    box->setText("Nothing Here");
    button->click();
    ASSERT_TRUE(PumpUntil([&] { return button->isEnabled(); }, 10000));
    EXPECT_EQ(status->FullText(), Tr("이 이름으로 찾은 표지가 없습니다. 이름을 바꿔 다시 찾아보세요."));
    EXPECT_TRUE(tiles().isEmpty());
    ClosedTcpPort closed;
    GameCovers::Configure({"https://127.0.0.1:" + std::to_string(closed.Port()) + "/api", "key", "", ""});
    button->click();
    ASSERT_TRUE(PumpUntil([&] { return button->isEnabled(); }, 20000));
    EXPECT_EQ(status->FullText(), Tr("표지를 찾지 못했습니다. 인터넷 연결을 확인하고 다시 해 보세요."));
  });
}

}  // namespace
}  // namespace Pylonar::UI
