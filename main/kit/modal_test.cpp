#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "main/kit/code_prompt.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

class ModalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tests::KitApp();
    Motion::SetEnabled(false);  // nested loops below do not advance the fake clock
  }
  void TearDown() override { Motion::SetEnabled(true); }
  Tests::ScopedFakeClock clock;

  // Runs `step` inside the dialog's loop, once it is shown and the key guard has passed.
  static void Inside(Modal* m, std::function<void()> step, Tests::FakeClock* c) {
    QTimer::singleShot(0, m, [m, step, c] {
      c->Advance(Modal::EnterGuardMs + 1);
      step();
      if (m->isVisible()) m->Close(std::nullopt);  // never hang a test
    });
  }
  static void Key(QWidget* w, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  static QPushButton* ButtonNamed(Modal* m, const QString& text) {
    for (auto* b : m->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
};

TEST_F(ModalTest, ShowModalGivesYesNoOrNone) {
  struct Case {
    const char* what;
    std::function<void(Modal*)> act;
    std::optional<bool> want;
  } cases[] = {
      {"primary button", [](Modal* m) { ButtonNamed(m, "Go")->click(); }, true},
      {"secondary button", [](Modal* m) { ButtonNamed(m, "Back")->click(); }, false},
      {"button with its own result", [](Modal* m) { ButtonNamed(m, "Maybe")->click(); }, true},
      {"Escape", [](Modal* m) { Key(m, Qt::Key_Escape); }, false},
      {"closed by code", [](Modal* m) { m->close(); }, std::nullopt},
      {"closed with a result twice", [](Modal* m) { m->Close(true); m->Close(false); }, true},
  };
  for (auto& c : cases) {
    Modal m(nullptr, "Title", "Sub", "?");
    m.AddButton("Back", false);
    m.AddButton("Maybe", false, {}, std::nullopt, true, true);
    m.AddButton("Go", true);
    Inside(&m, [&] { c.act(&m); }, &*clock);
    EXPECT_EQ(m.ShowModal(), c.want) << c.what;
  }
}

TEST_F(ModalTest, EscapeIsIgnoredWhileKeysAreCaptured) {
  Modal m(nullptr, "Title", "", "?");
  m.AddButton("Go", true);
  bool stillOpen = false;
  Inside(&m, [&] {
    m.KeysCaptured = true;
    Key(&m, Qt::Key_Escape);
    stillOpen = m.isVisible();
    m.EscapeSuspended = false;
    Key(&m, Qt::Key_Escape);
  }, &*clock);
  EXPECT_EQ(m.ShowModal(), std::optional<bool>(false));
  EXPECT_TRUE(stillOpen);
}

TEST_F(ModalTest, EnterRightAfterShowingDoesNothing) {
  Modal m(nullptr, "Title", "", "?");
  auto* go = m.AddButton("Go", true);
  bool openAfterEarlyEnter = false;
  QTimer::singleShot(0, &m, [&] {
    Key(go, Qt::Key_Return);  // at once: swallowed
    openAfterEarlyEnter = m.isVisible();
    clock->Advance(Modal::EnterGuardMs + 1);
    Key(go, Qt::Key_Space);
    if (m.isVisible()) m.Close(std::nullopt);
  });
  EXPECT_EQ(m.ShowModal(), std::optional<bool>(true));
  EXPECT_TRUE(openAfterEarlyEnter);
}

TEST_F(ModalTest, ClosingCanBeCancelledAndClosedIsRaisedOnce) {
  Modal m(nullptr, "Title", "", "?");
  int closed = 0, asked = 0;
  m.Closing.connect([&](bool& cancel) { cancel = ++asked == 1; });
  m.Closed.connect([&] { ++closed; });
  Inside(&m, [&] {
    m.Close(true);  // the first Closing cancels
    EXPECT_TRUE(m.isVisible());
    m.Close(false);
  }, &*clock);
  EXPECT_EQ(m.ShowModal(), std::optional<bool>(false));
  EXPECT_EQ(closed, 1);
}

TEST_F(ModalTest, PromptGivesTheTextOrNone) {
  std::optional<QString> got;
  QTimer::singleShot(0, [&] {
    clock->Advance(Modal::EnterGuardMs + 1);
    auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget());
    ASSERT_NE(m, nullptr);
    m->findChild<QLineEdit*>()->setText("new name");
    for (auto* b : m->findChildren<QPushButton*>())
      if (b->isDefault()) b->click();
  });
  got = Dialogs::Prompt(nullptr, "Rename", "Name", "old");
  EXPECT_EQ(got, std::optional<QString>("new name"));
  QTimer::singleShot(0, [&] {
    if (auto* m = dynamic_cast<Modal*>(QApplication::activeModalWidget())) m->Close(false);
  });
  EXPECT_FALSE(Dialogs::Prompt(nullptr, "Rename", "Name", "old").has_value());
}

// The owner's window is shaded, found from a widget inside it.
class ShadedOwner : public QWidget, public ShadedWindow {
 public:
  void SetShade(bool on) override { shade.push_back(on); }
  std::vector<bool> shade;
};

TEST_F(ModalTest, AskPutsCancelFirstAndShadesTheOwnersWindow) {
  ShadedOwner owner;
  auto* inside = new QWidget(&owner);
  owner.show();
  std::vector<bool>& shade = owner.shade;
  std::unique_ptr<Modal> m(Dialogs::MakeAsk(inside, "Delete", "Really?", "Delete", true));
  auto buttons = m->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_FALSE(buttons[0]->property("primary").toBool());
  EXPECT_TRUE(buttons[1]->property("danger").toBool());
  Inside(m.get(), [&] { buttons[1]->click(); }, &*clock);
  EXPECT_EQ(m->ShowModal(), std::optional<bool>(true));
  EXPECT_EQ(shade, (std::vector<bool>{true, false}));
  m.reset();
  EXPECT_EQ(shade.size(), 2u) << "lifted once";
}

// A certificate's fingerprint is compared with the server's: the prompt shows all 32 pairs,
// eight to a line, in a fixed-width font, selectable, and its button copies the whole of it.
// The rendered prompt is kept in the build folder.
TEST_F(ModalTest, CodesAreShownWholeInAFixedFontAndCopied) {
  QStringList pairs;
  for (int i = 0; i < 32; ++i) pairs << QString("%1").arg(i * 7 % 256, 2, 16, QChar('0')).toUpper();
  const QString whole = pairs.join(':');
  std::vector<CodePrompt::Code> codes(1);
  codes[0].label = "Fingerprint (SHA-256)";
  codes[0].text = whole;
  std::unique_ptr<Modal> m(CodePrompt::Make(nullptr, "New server certificate",
                                            "The certificate of lab (127.0.0.1:3389) has not been seen before.", codes,
                                            "Trust and connect", false));
  m->show();
  QApplication::processEvents();
  auto* code = m->findChild<QLabel*>("code");
  ASSERT_NE(code, nullptr);
  QString shown = code->text();
  EXPECT_EQ(shown.count('\n'), 3);
  EXPECT_EQ(shown.remove('\n'), whole);
  EXPECT_TRUE(QFontInfo(code->font()).fixedPitch()) << QFontInfo(code->font()).family().toStdString();
  EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
  QFontMetrics metrics(code->font());
  for (const QString& line : code->text().split('\n'))
    EXPECT_LE(metrics.horizontalAdvance(line), code->contentsRect().width()) << line.toStdString();
  EXPECT_GE(code->height(), 4 * metrics.lineSpacing());
  auto* copy = m->findChild<QPushButton*>("copyCode");
  ASSERT_NE(copy, nullptr);
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);

  QImage shot = Tests::Render(m.get());
  QDir().mkpath(PYLONAR_SHOTS);
  shot.save(QString(PYLONAR_SHOTS) + "/certificate-prompt.png");
  // The code's lines are drawn: light text pixels on the dark card inside the code's place.
  QRect place(code->mapTo(m.get(), QPoint(0, 0)), code->size());
  int light = 0;
  for (int y = place.top(); y <= place.bottom(); ++y)
    for (int x = place.left(); x <= place.right(); ++x) light += qGray(shot.pixel(x, y)) > 160;
  EXPECT_GT(light, 200) << "no text where the fingerprint stands";
  m->Close(std::nullopt);
}

// A question whose body is built on the asking dialog's own (the fingerprint prompt) shows its
// sentences once while it is asked, not the plain question's text above them as well.
TEST_F(ModalTest, AQuestionWithABodyOfItsOwnShowsItsMessageOnce) {
  const QString message = "The certificate of lab (127.0.0.1:3389) has not been seen before.";
  std::vector<CodePrompt::Code> codes(1);
  codes[0].label = "Fingerprint (SHA-256)";
  codes[0].text = "AB:CD";
  int shown = -1;
  // Asked from a handler of the program's running loop, as a connection asks it.
  QEventLoop program;
  QTimer::singleShot(0, [&] {
    std::unique_ptr<Modal> m(CodePrompt::Make(nullptr, "New server certificate", message, codes, "Trust and connect", false));
    Inside(m.get(), [&] {
      shown = 0;
      for (auto* t : m->findChildren<TextBlock*>()) shown += t->isVisibleTo(m.get()) && t->text() == message;
    }, &*clock);
    m->ShowModal();
    program.quit();
  });
  program.exec();
  EXPECT_EQ(shown, 1);
}

}  // namespace
}  // namespace Pylonar::UI
