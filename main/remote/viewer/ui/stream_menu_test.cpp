// The stream view's choices and menu: which rows a state has, and what picking sends to a
// scripted host (live changes, reconnects, key combinations, a game picked); the shared
// clipboard both ways; a screenshot of the view with the menu open.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/link/messages.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/stream_view_fixture.h"

namespace Pylonar::Companion {
namespace {

const StreamMenuRow* RowOf(const std::vector<StreamMenuRow>& rows, const std::string& id) {
  for (const auto& r : rows)
    if (r.Id == id) return &r;
  return nullptr;
}

std::vector<Json> Values(const StreamMenuRow* r) {
  std::vector<Json> out;
  if (r)
    for (const auto& o : r->Options) out.push_back(o.Value);
  return out;
}

bool Has(const std::vector<StreamMenuRow>& rows, StreamMenuRow::Kind kind) {
  return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.Type == kind; });
}

TEST(StreamMenuRows, FollowTheStreamsState) {
  StreamMenuFacts idle;
  auto rows = StreamMenuRows(idle);
  EXPECT_EQ(Values(RowOf(rows, "bitrate")), (std::vector<Json>{0, 10000, 20000, 40000, 80000}));
  EXPECT_EQ(Values(RowOf(rows, "height")), (std::vector<Json>{0, 1080, 1440, 2160}));
  EXPECT_EQ(Values(RowOf(rows, "fps")), (std::vector<Json>{0, 60, 120, 144, 165})) << "not running: all rates";
  EXPECT_EQ(RowOf(rows, "codec"), nullptr) << "neither HEVC nor AV1 decodes here";
  EXPECT_EQ(RowOf(rows, "monitor"), nullptr);
  EXPECT_FALSE(Has(rows, StreamMenuRow::Keys)) << "keys only go to a running stream";
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.Type == StreamMenuRow::Hint; }), 1)
      << "only the footer";
  EXPECT_EQ(RowOf(rows, "clipboard")->Current, true);

  StreamMenuFacts running;
  running.Running = true;
  running.MaxFps = 120;
  running.MonitorCount = 2;
  running.HevcOk = true;
  running.StreamCodec = "hevc";
  running.StreamWidth = 1920;
  running.StreamHeight = 1080;
  running.Kbps = 30000;
  running.StartFps = 60;
  rows = StreamMenuRows(running);
  EXPECT_EQ(Values(RowOf(rows, "fps")), (std::vector<Json>{0, 60, 120}));
  EXPECT_EQ(Values(RowOf(rows, "codec")), (std::vector<Json>{"auto", "h264", "hevc"}));
  EXPECT_EQ(Values(RowOf(rows, "monitor")), (std::vector<Json>{0, 2})) << "the first monitor is the default";
  ASSERT_TRUE(Has(rows, StreamMenuRow::Keys));
  const auto keys = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Type == StreamMenuRow::Keys; });
  ASSERT_EQ(keys->KeyButtons.size(), 7u);
  EXPECT_EQ(keys->KeyButtons[5].Codes, (std::vector<int32_t>{17, 16, 27}));
  const auto facts =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.Type == StreamMenuRow::Hint; });
  EXPECT_EQ(facts->Text, "HEVC  ·  1920×1080  ·  30 Mbit/s  ·  60 fps");

  running.MaxFps = 240;
  running.MonitorCount = 1;
  running.AllMonitorsOffered = true;
  running.MonitorChoice = 1;
  rows = StreamMenuRows(running);
  EXPECT_EQ(Values(RowOf(rows, "fps")).size(), 5u);
  EXPECT_EQ(Values(RowOf(rows, "monitor")), (std::vector<Json>{0, 1}));
  EXPECT_EQ(RowOf(rows, "monitor")->Current, 1);
  running.AllMonitorsOffered = false;
  EXPECT_EQ(RowOf(StreamMenuRows(running), "monitor"), nullptr);

  // The USB devices panel while the stream runs and the program offers it, and only then.
  EXPECT_EQ(RowOf(StreamMenuRows(running), PcStreamMenu::UsbRow), nullptr) << "nothing to open";
  running.UsbOffered = true;
  EXPECT_NE(RowOf(StreamMenuRows(running), PcStreamMenu::UsbRow), nullptr);
  idle.UsbOffered = true;
  EXPECT_EQ(RowOf(StreamMenuRows(idle), PcStreamMenu::UsbRow), nullptr) << "not running";
}

class StreamMenuTest : public StreamViewTest {
 protected:
  void SetUp() override {
    StreamViewTest::SetUp();
    if (IsSkipped()) return;
    for (const char* k :
         {PcStreamMenu::BitrateKey, PcStreamMenu::ModeKey, PcStreamChoices::HeightKey, PcStreamChoices::FpsKey})
      Base::Prefs::SetInt(k, k == std::string(PcStreamMenu::ModeKey) ? 1 : 0);
  }
  // The chip with this text in the open menu.
  QWidget* ChipOf(const QString& text) {
    // Rows built again show their chips on the next pass of the event loop.
    QApplication::processEvents();
    for (QWidget* w : view_->Choices().Menu()->findChildren<QWidget*>())
      if (w->accessibleName() == text && w->isVisible()) return w;
    return nullptr;
  }
  void Press(QWidget* w) {
    ASSERT_NE(w, nullptr);
    const QPoint c = w->rect().center();
    QMouseEvent down(QEvent::MouseButtonPress, c, w->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent up(QEvent::MouseButtonRelease, c, w->mapToGlobal(c), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    QApplication::sendEvent(w, &up);
    QApplication::processEvents();
  }
};

TEST_F(StreamMenuTest, PicksChangeTheStreamLiveOrByReconnecting) {
  MakeView({1100, 700});
  Accept(0, {{P::Monitors, Json::array({Json::object(), Json::object()})}, {P::MaxFps, 240}});
  HostRecording host(Host(0));
  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Choices().Menu()->isVisible(); }));
  EXPECT_NE(RowOf(view_->Choices().Menu()->Rows(), "monitor"), nullptr) << "two monitors";
  // A bit rate goes at once and the menu stays, with the new chip current.
  Press(ChipOf("20 Mbit/s"));
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::Bitrate}).size() == 1; }));
  EXPECT_EQ(host.Of({P::Bitrate})[0].value(P::MaxBitrate, 0), 20000);
  EXPECT_TRUE(view_->Choices().Menu()->isVisible());
  EXPECT_EQ(RowOf(view_->Choices().Menu()->Rows(), "bitrate")->Current, 20000);
  // The current chip does nothing.
  Press(ChipOf("20 Mbit/s"));
  EXPECT_TRUE(view_->Choices().Menu()->isVisible());
  EXPECT_EQ(host.Of({P::Bitrate}).size(), 1u);
  // The stream mode goes live too.
  Press(ChipOf(QString::fromStdString(Base::Lang::Tr("화질 우선"))));
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::Quality}).size() == 1; }));
  EXPECT_EQ(host.Of({P::Quality})[0].value(P::Choice, -1), 2);
  // A key combination: pressed in order, released in reverse; the menu closes.
  QPushButton* altTab = nullptr;
  for (auto* b : view_->Choices().Menu()->findChildren<QPushButton*>())
    if (b->text().contains("Alt+Tab")) altTab = b;
  ASSERT_NE(altTab, nullptr);
  altTab->click();
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::SequencedKey}).size() == 4; }));
  std::vector<std::pair<int, bool>> keys;
  for (const auto& m : host.Of({P::SequencedKey})) keys.emplace_back(m.value(P::Vk, 0), m.value(P::Down, false));
  EXPECT_EQ(keys, (std::vector<std::pair<int, bool>>{{18, true}, {9, true}, {9, false}, {18, false}}));
  EXPECT_FALSE(view_->Choices().Menu()->isVisible());
  // A resolution limit reconnects, with the limit stored.
  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  const int connects = view_->Connects();
  Press(ChipOf("1440p"));
  EXPECT_EQ(view_->Connects(), connects + 1);
  EXPECT_EQ(Base::Prefs::GetInt(PcStreamChoices::HeightKey, 0), 1440);
  EXPECT_FALSE(view_->Choices().Menu()->isVisible());
}

// The windows block: the PC's list on request, one button a window, a pick streams it;
// "whole screen" goes back.
TEST_F(StreamMenuTest, TheWindowListPicksAWindowOrTheWholeScreen) {
  MakeView({1100, 700});
  Accept(0);
  HostRecording host(Host(0));
  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Choices().Menu()->isVisible(); }));
  QPushButton* list = view_->Choices().Menu()->ListButton();
  ASSERT_NE(list, nullptr) << "a running stream has the windows block";
  list->click();
  EXPECT_FALSE(list->isEnabled()) << "until the answer";
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::WindowList}).size() == 1; }));
  PL::SendJson(*Host(0)->Server,
               Json{{P::Type, P::WindowList},
                    {P::Windows, Json::array({Json{{P::Window, 0}, {P::Title, "no id"}},
                                              Json{{P::Window, 77}, {P::Title, "Notes"}, {P::ProgramName, "notes"}},
                                              Json{{P::Window, 78}, {P::Title, ""}, {P::ProgramName, "player"}}})}});
  auto buttons = [&] {
    QApplication::processEvents();
    std::vector<QPushButton*> out;
    for (auto* b : view_->Choices().Menu()->WindowList()->findChildren<QPushButton*>())
      if (!b->text().isEmpty()) out.push_back(b);
    return out;
  };
  ASSERT_TRUE(T::PumpUntil([&] { return buttons().size() == 2; }));
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(buttons()[0]->text(), "Notes");
  EXPECT_EQ(buttons()[1]->text(), "player") << "a window without a title shows its program";
  buttons()[0]->click();
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::PickWindow}).size() == 1; }));
  EXPECT_EQ(host.Of({P::PickWindow})[0].value(P::Window, uint64_t{0}), 77u);
  EXPECT_FALSE(view_->Choices().Menu()->isVisible());

  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Choices().Menu()->isVisible(); }));
  for (auto* b : view_->Choices().Menu()->findChildren<QPushButton*>())
    if (b->isVisible() && b->text() == QString::fromStdString(Base::Lang::Tr("화면 전체"))) b->click();
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::PickWindow}).size() == 2; }));
  EXPECT_EQ(host.Of({P::PickWindow})[1].value(P::Window, uint64_t{1}), 0u);
}

// The games picker opens from the menu; the picked game is asked for by a new connection,
// the desktop by one without a game, and a dismissed picker changes nothing.
TEST_F(StreamMenuTest, TheGamesPickerStartsTheStreamAgainForThePickedGame) {
  std::vector<std::optional<std::string>> picks = {std::string("steam:42"), std::nullopt};
  PcStreamView::Neighbours n;
  n.gamePicker = [&](QWidget*, const Link::Peer&, const std::string& name) {
    EXPECT_EQ(name, "Desk PC");
    auto p = picks.front();
    picks.erase(picks.begin());
    return p;
  };
  MakeView({1100, 700}, std::move(n));
  Accept(0);
  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Choices().Menu()->isVisible(); }));
  auto* games = view_->Choices().Menu()->findChild<QPushButton*>("menu-games");
  ASSERT_NE(games, nullptr);
  games->click();
  ASSERT_TRUE(T::PumpUntil([&] { return Hosts() > 1; })) << "a new connection";
  const Json start = NextOf(*Host(1), Link::Msg::Stream);
  EXPECT_EQ(start.value(P::LaunchGame, ""), "steam:42") << start.dump();
  const int connects = view_->Connects();
  view_->Choices().PickGame();
  EXPECT_EQ(view_->Connects(), connects) << "dismissed: the stream goes on";
}

// The clipboard is shared only with a PC that shares its own: the PC's text lands here, and
// this PC's text goes when the picture gets the keyboard, never the text that just came.
TEST_F(StreamMenuTest, TheClipboardGoesBothWaysWithAPcThatSharesIt) {
  MakeView({900, 600});
  QGuiApplication::clipboard()->setText("copied here before");
  Accept(0, {{P::ClipboardShare, true}});
  HostRecording host(Host(0));
  PL::SendJson(*Host(0)->Server, Json{{P::Type, P::Clipboard}, {P::Text, "copied on the PC"}});
  ASSERT_TRUE(T::PumpUntil([&] { return QGuiApplication::clipboard()->text() == "copied on the PC"; }));
  auto refocus = [&] {
    view_->Toolbar().Widget()->setFocus();
    view_->Surface()->setFocus();
    QApplication::processEvents();
  };
  window_->activateWindow();
  refocus();
  QGuiApplication::clipboard()->setText("copied here");
  refocus();
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::Clipboard}).size() == 1; }))
      << "the copy was not sent when the picture got the keyboard";
  EXPECT_EQ(host.Of({P::Clipboard})[0].value(P::Text, ""), "copied here") << "the PC's own text is not sent back";
  refocus();
  QApplication::processEvents();
  EXPECT_EQ(host.Of({P::Clipboard}).size(), 1u) << "an unchanged clipboard is sent once";
  // A change while the picture has the keyboard goes at once; one while something else has it
  // waits for the picture to get it.
  ASSERT_TRUE(view_->Surface()->hasFocus());
  QGuiApplication::clipboard()->setText("copied while the picture has the keyboard");
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::Clipboard}).size() == 2; }))
      << "a copy made while the picture has the keyboard was not sent";
  EXPECT_EQ(host.Of({P::Clipboard})[1].value(P::Text, ""), "copied while the picture has the keyboard");
  view_->Toolbar().Widget()->setFocus();
  QGuiApplication::clipboard()->setText("copied while the toolbar has the keyboard");
  QApplication::processEvents();
  EXPECT_EQ(host.Of({P::Clipboard}).size(), 2u);
  view_->Surface()->setFocus();
  ASSERT_TRUE(T::PumpUntil([&] { return host.Of({P::Clipboard}).size() == 3; }))
      << "the copy made while the toolbar had the keyboard was not sent when the picture got it";
  EXPECT_EQ(host.Of({P::Clipboard})[2].value(P::Text, ""), "copied while the toolbar has the keyboard");
}

TEST_F(StreamMenuTest, TheOpenMenuOverTheView) {
  MakeView({1100, 700});
  window_->move(60, 40);
  Accept(0, {{P::Monitors, Json::array({Json::object(), Json::object()})}, {P::MaxFps, 240}});
  view_->Choices().ShowMenu(view_->Toolbar().MenuButton());
  ASSERT_TRUE(T::PumpUntil([&] { return view_->Choices().Menu()->isVisible(); }));
  // Until the window manager has placed the menu and it is drawn on the screen.
  T::PumpUntil([&] {
    const QRect at = view_->Choices().Menu()->frameGeometry();
    const QColor c = QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(at.left() + 8, at.top() + 8);
    return window_->frameGeometry().adjusted(-2, -2, 2, 2).contains(at.topRight()) && c.red() + c.green() + c.blue() > 30;
  });
  const QRect menu = view_->Choices().Menu()->frameGeometry();
  const QRect top = window_->frameGeometry();
  EXPECT_TRUE(top.adjusted(-2, -2, 2, 2).contains(menu.topRight())) << "under the Menu button, right edges aligned";
  EXPECT_LE(menu.height(), 640 + 4);
  QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  ASSERT_FALSE(shot.isNull());
  QDir().mkpath(PYLONAR_SHOTS);
  shot.save(QStringLiteral(PYLONAR_SHOTS "/stream_view_menu.png"));
  // The menu is drawn: its background is not the video's black.
  const QColor c = shot.pixelColor(menu.left() + 8, menu.top() + 8);
  EXPECT_GT(c.red() + c.green() + c.blue(), 30);
}

}  // namespace
}  // namespace Pylonar::Companion
