// Reading a screen region: the drag's geometry, the overlay's keys and pointer, and the result
// dialog with recognition, codes and phones of its own (the real QR decoder reads real codes).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/screenread/local_screen_read.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Read = LocalScreenRead;

Read::Shot Filled(int w, int h, uint8_t grey = 200) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 4, grey);
  for (size_t i = 3; i < bytes->size(); i += 4) (*bytes)[i] = 255;
  return {bytes, w, h, QRect(0, 0, w, h), 1.0};
}

TEST(ScreenReadGeometry, DragsOnTheCanvasBecomePixelsOfThePicture) {
  struct Case {
    QRectF drag;
    QSizeF canvas;
    int w, h;
    std::optional<QRect> want;
  } cases[] = {
      // A monitor at twice the scale: each unit is two pixels.
      {{10, 20, 100, 50}, {800, 600}, 1600, 1200, QRect(20, 40, 200, 100)},
      // Fractions round outwards in size, inwards at the corner.
      {{10.6, 20.2, 10.1, 10.1}, {100, 100}, 100, 100, QRect(10, 20, 11, 11)},
      // At the far edge the size is cut to what is left of the picture.
      {{790, 590, 10, 10}, {800, 600}, 800, 600, QRect(790, 590, 10, 10)},
      {{0, 0, 800, 600}, {800, 600}, 800, 600, QRect(0, 0, 800, 600)},
      // Narrower or lower than 6 units is no selection.
      {{10, 10, 5.9, 100}, {800, 600}, 800, 600, std::nullopt},
      {{10, 10, 100, 5}, {800, 600}, 800, 600, std::nullopt},
      // A canvas of no size counts as one unit wide and high.
      {{0, 0, 6, 6}, {0, 0}, 10, 10, QRect(0, 0, 10, 10)},
  };
  for (const auto& c : cases) EXPECT_EQ(Read::ToPicture(c.drag, c.canvas, c.w, c.h), c.want) << c.drag.x();
  // NaN coordinates give 0 rather than an undefined conversion.
  auto nan = Read::ToPicture(QRectF(std::nan(""), 10, 20, 20), {100, 100}, 100, 100);
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->x(), 0);

  // Either drag direction spans the same rectangle.
  EXPECT_EQ(Read::RectBetween({50, 40}, {10, 5}), QRectF(10, 5, 40, 35));
  EXPECT_EQ(Read::RectBetween({10, 5}, {50, 40}), QRectF(10, 5, 40, 35));

  // The veil: four bands around the selection; without one the whole canvas is dark.
  auto m = Read::Masks({800, 600}, QRectF(100, 50, 200, 100));
  EXPECT_EQ(m[0], QRectF(0, 0, 800, 50));
  EXPECT_EQ(m[1], QRectF(0, 150, 800, 450));
  EXPECT_EQ(m[2], QRectF(0, 50, 100, 100));
  EXPECT_EQ(m[3], QRectF(300, 50, 500, 100));
  auto none = Read::Masks({800, 600}, std::nullopt);
  EXPECT_EQ(none[0].height() + none[1].height(), 600);
  EXPECT_EQ(none[0].width(), 800);
}

TEST(ScreenReadGeometry, CropCopiesTheRowsOfTheAreaAndKeepsTheWholePicture) {
  Read::Shot shot = Filled(64, 48);
  // Mark one pixel of each row of the area with its row number.
  auto bytes = std::const_pointer_cast<std::vector<uint8_t>>(shot.Bgra);
  for (int r = 0; r < 28; ++r) (*bytes)[(size_t(20 + r) * 64 + 10) * 4] = uint8_t(r);
  EXPECT_EQ(Read::Crop(shot, QRect(0, 0, 64, 48)).get(), shot.Bgra.get());
  auto crop = Read::Crop(shot, QRect(10, 20, 30, 28));
  ASSERT_EQ(crop->size(), size_t(30) * 4 * 28);
  for (int r = 0; r < 28; ++r) EXPECT_EQ((*crop)[size_t(r) * 30 * 4], r);
  // Equality: the same bytes by reference, the rest by value, NaN scales alike.
  Read::Shot a = shot, b = shot;
  a.Scaling = b.Scaling = std::nan("");
  EXPECT_EQ(a, b);
  b.Bgra = std::make_shared<std::vector<uint8_t>>(*shot.Bgra);
  EXPECT_FALSE(a == b);
}

struct ScreenReadOverlay : ::testing::Test, Tests::WithKitApp {
  std::optional<Read::Selection> result;
  QWidget* Open(const Read::Shot& shot) {
    QWidget* o = Read::Select(shot, [this](Read::Selection s) { result = s; });
    Tests::PumpPosted();
    return o;
  }
  static void Mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static void Key(QWidget* w, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
};

TEST_F(ScreenReadOverlay, EnterTakesTheWholePictureEscapeAndTheRightButtonCancel) {
  QPointer<QWidget> o = Open(Filled(320, 200));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->size(), QSize(320, 200));
  Key(o, Qt::Key_Return);
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));
  EXPECT_TRUE(result->Ok);
  EXPECT_EQ(result->Area, QRect(0, 0, 320, 200));
  EXPECT_TRUE(Tests::PumpUntil([&] { return o.isNull(); }, 5000)) << "the overlay closes itself";

  result.reset();
  o = Open(Filled(320, 200));
  Key(o, Qt::Key_Escape);
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));
  EXPECT_FALSE(result->Ok);

  result.reset();
  o = Open(Filled(320, 200));
  Mouse(o, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));
  EXPECT_FALSE(result->Ok);
  // Later events of the closed overlay give no second answer.
  result.reset();
  Tests::PumpPosted();
  EXPECT_FALSE(result.has_value());
}

TEST_F(ScreenReadOverlay, ADragSelectsClampedToTheCanvasAndASmallOneShowsTheHintAgain) {
  Read::Shot shot = Filled(640, 400);
  shot.Scaling = 2.0;  // a monitor at twice the scale: 320 x 200 units
  QPointer<QWidget> o = Open(shot);
  ASSERT_EQ(o->size(), QSize(320, 200));
  QWidget* hint = o->findChild<QWidget*>("screenReadHint");
  ASSERT_NE(hint, nullptr);
  // A click and a 5-unit drag leave it open, with the hint shown again.
  Mouse(o, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(hint->isHidden());
  Mouse(o, QEvent::MouseMove, {105, 130}, Qt::NoButton, Qt::LeftButton);
  Mouse(o, QEvent::MouseButtonRelease, {105, 130}, Qt::LeftButton, Qt::NoButton);
  Tests::PumpPosted();
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(hint->isHidden());
  // From bottom-right to beyond the top-left corner: clamped to the canvas, in pixels.
  Mouse(o, QEvent::MouseButtonPress, {60, 50}, Qt::LeftButton, Qt::LeftButton);
  Mouse(o, QEvent::MouseMove, {-40, -30}, Qt::NoButton, Qt::LeftButton);
  Mouse(o, QEvent::MouseButtonRelease, {-40, -30}, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));
  EXPECT_TRUE(result->Ok);
  EXPECT_EQ(result->Area, QRect(0, 0, 120, 100));
}

TEST_F(ScreenReadOverlay, TheWholeScreenButtonAndTheShownPicture) {
  Read::Shot shot = Filled(200, 120, 40);
  QPointer<QWidget> o = Open(shot);
  // The selection shows the frozen screen at full brightness; the rest is veiled.
  Mouse(o, QEvent::MouseButtonPress, {20, 20}, Qt::LeftButton, Qt::LeftButton);
  Mouse(o, QEvent::MouseMove, {120, 100}, Qt::NoButton, Qt::LeftButton);
  QImage seen = o->grab().toImage();
  EXPECT_EQ(qRed(seen.pixel(60, 60)), 40) << "inside the selection";
  EXPECT_LT(qRed(seen.pixel(160, 110)), 30) << "veiled";
  Mouse(o, QEvent::MouseButtonRelease, {120, 100}, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));

  result.reset();
  o = Open(shot);
  QPushButton* whole = Tests::ButtonNamed(o, Tr("전체 화면"));
  ASSERT_NE(whole, nullptr);
  whole->click();
  ASSERT_TRUE(Tests::PumpUntil([&] { return result.has_value(); }, 5000));
  EXPECT_EQ(result->Area, QRect(0, 0, 200, 120));
}

// Phones of the test: what was sent, and outcomes the test gives.
struct RecordingPhones : Read::Phones {
  std::vector<Phone> phones;
  std::mutex mu;
  std::vector<std::string> sent;  // "link:<phone>:<text>" or "text:<phone>:<text>"
  boost::signals2::signal<void(const Outcome&)> outcome;
  std::vector<Phone> List() override { return phones; }
  void SendLink(const Phone& p, const std::string& url) override {
    std::lock_guard lock(mu);
    sent.push_back("link:" + p.Name + ":" + url);
  }
  void SendText(const Phone& p, const std::string& text) override {
    std::lock_guard lock(mu);
    sent.push_back("text:" + p.Name + ":" + text);
  }
  boost::signals2::connection OnOutcome(std::function<void(const Outcome&)> f) override { return outcome.connect(f); }
};

struct ScreenReadResult : ::testing::Test, Tests::WithKitApp {
  std::shared_ptr<RecordingPhones> phones = std::make_shared<RecordingPhones>();
  std::optional<std::vector<std::string>> lines = std::vector<std::string>{};
  std::vector<std::string> codes;
  std::vector<std::string> opened;
  bool signedIn = false;
  std::unique_ptr<Read> reader;
  QPointer<Modal> dialog;

  void SetUp() override { Base::Prefs::SetBool(Read::CloseWhenDoneKey, true); }
  void TearDown() override {
    if (dialog) delete dialog.data();
  }
  Modal* Make() {
    Read::Neighbours n;
    n.OcrLines = [this](const std::vector<uint8_t>&, int, int) { return lines; };
    n.DecodeQr = [this](const std::vector<uint8_t>&, int, int) { return codes; };
    n.PhoneList = phones;
    n.SignedIn = [this] { return signedIn; };
    n.OpenUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
    reader = std::make_unique<Read>(nullptr, std::move(n));
    dialog = reader->MakeResult(nullptr, Filled(80, 60), QRect(0, 0, 80, 60));
    dialog->show();
    return dialog;
  }
  // Until both readings have come back (the tab's text or the pane's label changes).
  bool BothRead() {
    return Tests::PumpUntil([&] {
      auto* label = Label(Tr("읽는 중입니다…"));
      return label == nullptr;
    }, 10000);
  }
  TextBlock* Label(const QString& text) {
    for (auto* t : dialog->findChildren<TextBlock*>())
      if (t->FullText() == text && !t->isHidden()) return t;
    return nullptr;
  }
  bool Shown(const QString& button) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text().endsWith(button) && b->isVisible()) return true;
    return false;
  }
  std::vector<QToolButton*> RowButtons() {
    std::vector<QToolButton*> out;
    for (auto* b : dialog->findChildren<QToolButton*>())
      if (b->parentWidget() && b->parentWidget()->parentWidget() &&
          b->parentWidget()->parentWidget()->objectName() == "screenReadLine")
        out.push_back(b);
    return out;
  }
  QString Status() {
    auto* t = dialog->findChild<TextBlock*>("screenReadStatus");
    return t && !t->isHidden() ? t->FullText() : QString();
  }
  // A button by the end of its text (a glyph may stand before it).
  QPushButton* Ending(const QString& text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text().endsWith(text)) return b;
    return nullptr;
  }
};

TEST_F(ScreenReadResult, TextLinesWithACodeSwitchToTheCodesTabAndCopyAllJoinsWithCrLf) {
  lines = std::vector<std::string>{"first line", "second line", "third line"};
  codes = {"https://example.test/page", "https://example.test/page"};
  Make();
  ASSERT_TRUE(BothRead());
  // Two codes of one text are one card; the code tab was chosen for the person.
  EXPECT_EQ(Tests::ButtonNamed(dialog, Q(Base::Lang::TrFormat("QR 코드 ({0})", 1))) != nullptr, true);
  EXPECT_FALSE(Shown(Tr("모두 복사"))) << "the text tab's buttons hide on the codes tab";
  // The codes' card carries both sends; sending the link goes to the one phone at once.
  phones->phones = {{"p1", "Pixel", true}};
  QPushButton* sendLink = Ending(Tr("링크를 휴대폰으로 보내기"));
  ASSERT_NE(Ending(Tr("텍스트를 휴대폰으로 보내기")), nullptr);
  ASSERT_NE(sendLink, nullptr);

  // Back on the text tab: copy all leaves the dialog open.
  Tests::ButtonNamed(dialog, Tr("텍스트"))->click();
  EXPECT_TRUE(Shown(Tr("모두 복사")));
  Tests::ButtonNamed(dialog, Tr("모두 복사"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "first line\r\nsecond line\r\nthird line");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(Status(), Tr("복사했습니다"));

  sendLink->click();
  ASSERT_EQ(phones->sent.size(), 1u);
  EXPECT_EQ(phones->sent[0], "link:Pixel:https://example.test/page");
}

TEST_F(ScreenReadResult, AChosenTabStaysAndNoTextHidesTheTextButtons) {
  lines = std::vector<std::string>{};
  codes = {"plain words"};
  Make();
  // The person picks the text tab before the codes come back.
  Tests::ButtonNamed(dialog, Tr("텍스트"))->click();
  ASSERT_TRUE(BothRead());
  EXPECT_NE(Label(Tr("텍스트를 찾지 못했습니다.")), nullptr);
  EXPECT_FALSE(Shown(Tr("모두 복사")));
  EXPECT_FALSE(Shown(Tr("휴대폰으로 보내기")));
}

TEST_F(ScreenReadResult, ARecognitionThatFailsSaysSoAndCodeKindsGetTheirSends) {
  lines.reset();
  codes = {"WIFI:S:Home;T:WPA;P:secret;;", "just some text"};
  Make();
  ASSERT_TRUE(BothRead());
  Tests::ButtonNamed(dialog, Tr("텍스트"))->click();
  EXPECT_NE(Label(Tr("텍스트를 읽지 못했습니다.")), nullptr);
  // The network's card has no send of its own; the text's card has one send-text button.
  int sendTexts = 0, sendLinks = 0;
  for (auto* b : dialog->findChildren<QPushButton*>()) {
    if (b->text().endsWith(Tr("텍스트를 휴대폰으로 보내기"))) ++sendTexts;
    if (b->text().endsWith(Tr("링크를 휴대폰으로 보내기"))) ++sendLinks;
  }
  EXPECT_EQ(sendTexts, 1);
  EXPECT_EQ(sendLinks, 0);
}

TEST_F(ScreenReadResult, SendsAskWhichPhoneAndTheirOutcomeClosesOrSaysSo) {
  lines = std::vector<std::string>{"hello", "world"};
  Make();
  ASSERT_TRUE(BothRead());
  // Signed out without phones: sign in first.
  QPushButton* all = Ending(QString("  ") + Tr("휴대폰으로 보내기"));
  ASSERT_NE(all, nullptr);
  all->click();
  EXPECT_EQ(Status(), Tr("휴대폰으로 보내려면 먼저 로그인하세요."));
  signedIn = true;
  all->click();
  EXPECT_EQ(Status(), Tr("연결된 휴대폰이 없습니다. 먼저 휴대폰을 연결하세요."));

  // Two phones, the second nearby: it comes first, the first is marked.
  phones->phones = {{"a", "Far phone", false}, {"b", "Near phone", true}};
  all->click();
  QMenu* menu = nullptr;
  ASSERT_TRUE(Tests::PumpUntil([&] { return (menu = all->findChild<QMenu*>("screenReadPhones")) != nullptr; }, 5000));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Near phone");
  EXPECT_EQ(menu->actions()[1]->text(), QString("Far phone") + Read::NotNearbySeparator + Tr("근처에 없음"));
  menu->actions()[1]->trigger();
  ASSERT_EQ(phones->sent.size(), 1u);
  EXPECT_EQ(phones->sent[0], "text:Far phone:hello\nworld");
  menu->close();

  // With the closing setting off the outcome stays in the dialog, from a link's thread.
  Base::Prefs::SetBool(Read::CloseWhenDoneKey, false);
  std::thread([&] { phones->outcome({false, "Far phone", "no route"}); }).join();
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return Status() == Q(Base::Lang::TrFormat("{0}에 보내지 못했습니다: {1}", "Far phone", "no route"));
  }, 5000));
  // An outcome with no send awaited is not looked at.
  phones->outcome({true, "Far phone", ""});
  Tests::PumpPosted();
  EXPECT_NE(Status(), Q(Base::Lang::TrFormat("{0}에 텍스트를 보냈습니다", "Far phone")));

  // On: a delivered text closes the dialog.
  Base::Prefs::SetBool(Read::CloseWhenDoneKey, true);
  phones->phones = {{"b", "Near phone", true}};
  all->click();
  phones->outcome({true, "Near phone", ""});
  EXPECT_TRUE(Tests::PumpUntil([&] { return !dialog->isVisible(); }, 5000));
  EXPECT_EQ(dialog->Result(), std::optional<bool>(true));
}

TEST_F(ScreenReadResult, ALineThatIsALinkOpensAfterAskingAndTheOtherLinesOnlyCopyAndSend) {
  lines = std::vector<std::string>{"https://docs.example.test/a?b=c", "not a link"};
  Make();
  ASSERT_TRUE(BothRead());
  // The link's row: open, send link, copy, send text; the other row: copy, send text.
  EXPECT_EQ(RowButtons().size(), 6u);
  QToolButton* open = nullptr;
  for (auto* b : RowButtons())
    if (b->toolTip() == Tr("링크 열기")) open = b;
  ASSERT_NE(open, nullptr);
  QString asked;
  Tests::OnNextDialog([&](Modal* m) {
    for (auto* t : m->findChildren<TextBlock*>()) asked += t->FullText();
    Tests::ButtonNamed(m, Tr("열기"))->click();
  }, 50);
  open->click();
  EXPECT_TRUE(asked.contains("docs.example.test")) << asked.toStdString();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://docs.example.test/a?b=c");
  EXPECT_TRUE(Tests::PumpUntil([&] { return !dialog->isVisible(); }, 5000)) << "opening with the setting on closes it";
}

}  // namespace
}  // namespace Pylonar::UI
