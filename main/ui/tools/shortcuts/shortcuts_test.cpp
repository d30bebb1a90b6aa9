#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "main/base/prefs.h"
#include "main/kit/dialog_test_support.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/ui/tools/shortcuts/shortcuts.h"
#include "main/ui/tools/shortcuts/shortcuts_dialog.h"

namespace {
using Pylonar::Base::Prefs;
using Pylonar::UI::Modal;
using Pylonar::UI::Shortcuts;
using Pylonar::UI::ShortcutsDialog;
using Json = nlohmann::json;

struct ShortcutsTest : ::testing::Test {
  void SetUp() override { Shortcuts::ResetAll(); }
  void TearDown() override { Shortcuts::ResetAll(); }
  static Json Stored() { return Json::parse(Prefs::GetString(Shortcuts::SettingKey, "{}")); }
  static bool Listed(const std::string& id) {
    for (const auto& e : Shortcuts::TerminalKeys())
      if (e["id"] == id) return true;
    return false;
  }
};

TEST_F(ShortcutsTest, GesturesFromKeysAndTheirTexts) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::optional<std::string> gesture;
  };
  const Case cases[] = {
      {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+K"},
      // Modifiers always in the order Ctrl, Shift, Alt; the Windows key never counts.
      {Qt::Key_P, Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier, "Ctrl+Alt+P"},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+Tab"},
      // Shifted punctuation names its key, so the binding does not depend on Shift's character.
      {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+/"},
      {Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+1"},
      {Qt::Key_F5, Qt::NoModifier, "F5"},
      {Qt::Key_Shift, Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
      {Qt::Key_Super_L, Qt::MetaModifier, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Shortcuts::GestureOf(c.key, c.mods), c.gesture) << c.key;

  EXPECT_EQ(Shortcuts::Display(""), "없음");
  EXPECT_EQ(Shortcuts::Display("Ctrl+Alt+5"), "Ctrl + Alt + 5");
  EXPECT_EQ(Shortcuts::Display("Ctrl+PgUp"), "Ctrl + Page Up");
  EXPECT_EQ(Shortcuts::Display("Ctrl+-"), "Ctrl + -");
  EXPECT_EQ(Shortcuts::SlotNumber(0), 10);
  EXPECT_EQ(Shortcuts::SlotNumber(9), 9);
  EXPECT_EQ(Shortcuts::SlotNumber(12), 0);
}

TEST_F(ShortcutsTest, BindingsStoreOnlyWhatDiffersFromTheDefault) {
  const std::string id = "quickConnect";
  const std::string def = Shortcuts::Find(id)->DefaultKeys;
  int changes = 0;
  auto c = Shortcuts::Changed().connect([&] { ++changes; });

  Shortcuts::SetKeys(id, "Ctrl+Alt+J");
  EXPECT_EQ(Stored()[id], "Ctrl+Alt+J");
  EXPECT_EQ(Shortcuts::KeysOf(id), "Ctrl+Alt+J");
  EXPECT_FALSE(Shortcuts::IsFree("Ctrl+Alt+J"));
  EXPECT_TRUE(Shortcuts::IsFree(def));

  Shortcuts::SetKeys(id, def);
  EXPECT_FALSE(Stored().contains(id));
  EXPECT_TRUE(Shortcuts::IsDefault(id));

  // A cleared binding is kept as the empty text: the command has no keys.
  Shortcuts::SetKeys(id, "");
  EXPECT_EQ(Stored()[id], "");
  EXPECT_EQ(Shortcuts::KeysOf(id), "");
  EXPECT_FALSE(Shortcuts::IsDefault(id));
  EXPECT_EQ(changes, 3);

  // A value that is no object, or a member that is no text, leaves the defaults.
  Prefs::SetString(Shortcuts::SettingKey, "[1,2]");
  EXPECT_EQ(Shortcuts::KeysOf(id), def);
  Prefs::SetString(Shortcuts::SettingKey, R"({"quickConnect":5})");
  EXPECT_EQ(Shortcuts::KeysOf(id), def);
  EXPECT_EQ(Shortcuts::KeysOf("noSuchCommand"), "");
}

TEST_F(ShortcutsTest, TerminalKeyList) {
  Json keys = Shortcuts::TerminalKeys();
  // Terminal commands are the page's own; program commands are handed back to the program.
  for (const auto& e : keys) {
    if (e["id"] == "copy") {
      EXPECT_EQ(e["code"], "KeyC");
      EXPECT_TRUE(e["ctrl"]);
      EXPECT_TRUE(e["shift"]);
      EXPECT_FALSE(e["alt"]);
      EXPECT_TRUE(e["local"]);
    }
    if (e["id"] == "nextTab") {
      EXPECT_EQ(e["code"], "Tab");
    }
  }
  EXPECT_TRUE(Listed("copy"));
  EXPECT_TRUE(Listed("zoomIn"));
  // Ctrl and one character stays with the terminal unless the command is the terminal's.
  EXPECT_FALSE(Listed("addHost"));
  Shortcuts::SetKeys("addHost", "Ctrl+Shift+N");
  EXPECT_TRUE(Listed("addHost"));
  Shortcuts::SetKeys("copy", "Ctrl+C");
  EXPECT_TRUE(Listed("copy"));
  // The dialog's fixed keys and the ten quick slots are listed while free.
  EXPECT_TRUE(Listed("shortcuts"));
  EXPECT_TRUE(Listed("tab10"));
  Shortcuts::SetKeys("split", "Ctrl+Alt+0");
  EXPECT_FALSE(Listed("tab10"));
  EXPECT_FALSE(Shortcuts::SlotFree(10));
  EXPECT_TRUE(Listed("tab1"));
}

// The dialog: recording through its key handler, the way a key press reaches it.
struct ShortcutsDialogTest : ShortcutsTest, Pylonar::Tests::WithKitApp {
  void SetUp() override {
    ShortcutsTest::SetUp();
    dialog = ShortcutsDialog::Make(nullptr);
    self = ShortcutsDialog::Of(dialog);
    dialog->show();
  }
  void TearDown() override {
    delete dialog;
    ShortcutsTest::TearDown();
  }
  void Press(int key, Qt::KeyboardModifiers mods) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(self->KeyButton(self->Recording()), &e);
  }
  Modal* dialog = nullptr;
  ShortcutsDialog* self = nullptr;
};

TEST_F(ShortcutsDialogTest, RecordingKeysClearsAndEscapes) {
  ASSERT_NE(self, nullptr);
  self->KeyButton("settings")->click();
  EXPECT_EQ(self->Recording(), "settings");
  EXPECT_TRUE(dialog->EscapeSuspended);
  Press(Qt::Key_Shift, Qt::ShiftModifier);  // a modifier alone keeps recording
  EXPECT_EQ(self->Recording(), "settings");
  Press(Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(self->Recording(), "");
  EXPECT_FALSE(dialog->EscapeSuspended);
  EXPECT_TRUE(Shortcuts::IsDefault("settings"));
  EXPECT_TRUE(dialog->isVisible());

  self->KeyButton("settings")->click();
  Press(Qt::Key_F8, Qt::ControlModifier);
  EXPECT_EQ(Shortcuts::KeysOf("settings"), "Ctrl+F8");
  EXPECT_NE(dialog->findChild<QWidget*>("reset:settings"), nullptr);

  self->KeyButton("settings")->click();
  Press(Qt::Key_Backspace, Qt::NoModifier);
  EXPECT_EQ(Shortcuts::KeysOf("settings"), "");
}

TEST_F(ShortcutsDialogTest, TakingAnotherCommandsGestureAsksFirst) {
  const std::string taken = Shortcuts::KeysOf("quickConnect");  // Ctrl+Shift+K
  for (bool yes : {false, true}) {
    self->KeyButton("settings")->click();
    Pylonar::Tests::OnNextDialog([yes](Modal* m) { m->Close(yes); });
    Press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(self->Recording(), "");
    if (!yes) {
      EXPECT_EQ(Shortcuts::KeysOf("quickConnect"), taken);
      EXPECT_TRUE(Shortcuts::IsDefault("settings"));
    } else {
      EXPECT_EQ(Shortcuts::KeysOf("quickConnect"), "");
      EXPECT_EQ(Shortcuts::KeysOf("settings"), taken);
    }
  }
}

}  // namespace
