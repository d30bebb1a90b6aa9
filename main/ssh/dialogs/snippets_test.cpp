// The snippets: the stored list and its fallback, the menu of a session (typing into a real
// shell) and the editor.
#include "main/ssh/dialogs/snippets.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "main/base/prefs.h"
#include "main/ssh/dialogs/dialogs_test_kit.h"
#include "main/kit/modal.h"

namespace Pylonar::Ssh {
namespace {

using namespace DialogTests;
using Snippet = Snippets::Snippet;

// Writes the raw setting text past Save, so that malformed values can be tried.
void Store(const std::string& value) { Base::Prefs::SetString(Snippets::SettingKey, value); }

TEST(Snippets, TheStoredListElseTheBuiltInOne) {
  DialogApp();
  const auto builtIn = Snippets::BuiltIn();
  ASSERT_EQ(builtIn.size(), 5u);
  // This has to come before the first Store, while the setting still has no value.
  EXPECT_EQ(Snippets::Load(), builtIn) << "nothing stored";
  struct Case {
    const char* stored;
    std::vector<Snippet> want;  // empty: the built-in list
  };
  // An object at the top is no array, and the list of 1, "x" and null holds no object, so both
  // come out empty. The title 5 fails its whole list, including the good item before it. In the
  // last case the 3 is passed over, the null title reads as empty and {} gives an empty snippet.
  const std::vector<Case> cases = {
      {"[]", {}},
      {"not json", {}},
      {"{\"title\":\"a\",\"text\":\"b\"}", {}},
      {"[1, \"x\", null]", {}},
      {"[{\"title\":\"a\",\"text\":\"ls\"},{\"title\":5,\"text\":\"b\"}]", {}},
      {"[{\"title\":\"a\",\"text\":\"ls\"}, 3, {\"text\":\"pwd\",\"title\":null}, {}]",
       {{"a", "ls"}, {"", "pwd"}, {"", ""}}},
  };
  for (const auto& c : cases) {
    Store(c.stored);
    EXPECT_EQ(Snippets::Load(), c.want.empty() ? builtIn : c.want) << c.stored;
  }
  // The quotes and the dollar sign must survive the way through JSON unchanged.
  std::vector<Snippet> mine = {{"it's", "echo \"$HOME\" 'x'"}, {"b", "uname -a"}};
  Snippets::Save(mine);
  EXPECT_EQ(Snippets::Load(), mine);
  Snippets::Save({});
  // Asking with an empty default shows that "[]" was really stored; Load alone could not tell this
  // from a missing setting.
  EXPECT_EQ(Base::Prefs::GetString(Snippets::SettingKey, ""), "[]");
  EXPECT_EQ(Snippets::Load(), builtIn);

  EXPECT_EQ(Snippets::Shorten(std::string(28, 'a')), QString(28, 'a'));
  EXPECT_EQ(Snippets::Shorten(std::string(29, 'a')), QString(28, 'a') + QString::fromUtf8(Snippets::Ellipsis));
  // The text has 29 syllables of three UTF-8 bytes each, 87 bytes in all, and must keep 28
  // syllables.
  EXPECT_EQ(Snippets::Shorten("가나다라마바사아자차카타파하가나다라마바사아자차카타파하가"),
            QString::fromUtf8("가나다라마바사아자차카타파하가나다라마바사아자차카타파하") + QString::fromUtf8(Snippets::Ellipsis))
      << "characters are counted, not bytes";
}

TEST(Snippets, TheEditorAddsDeletesAndSavesOnlyWhenAsked) {
  DialogApp();
  // The two equal snippets check that one delete removes one of them and not both.
  Snippets::Save({{"same", "true"}, {"same", "true"}, {"other", "false"}});
  std::unique_ptr<UI::Modal> editor(Snippets::MakeEditor(nullptr));
  auto* title = editor->findChild<QLineEdit*>("snippet-title");
  auto* command = editor->findChild<QLineEdit*>("snippet-command");
  auto* add = editor->findChild<QPushButton*>("snippet-add");
  ASSERT_TRUE(title && command && add);
  // A rebuild leaves the old rows to deferred deletion, which processEvents alone does not carry
  // out here. Without the second call the buttons of removed rows could still be counted.
  auto deletes = [&] {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return editor->findChildren<QToolButton*>("snippet-delete");
  };
  ASSERT_EQ(deletes().size(), 3u);

  command->setText("   ");
  add->click();
  EXPECT_EQ(deletes().size(), 3u) << "a command of blanks adds nothing";
  // A title of blanks counts as empty, so the trimmed command "df -h" becomes the title too.
  title->setText("  ");
  command->setText("  df -h  ");
  add->click();
  EXPECT_TRUE(title->text().isEmpty() && command->text().isEmpty());
  title->setText(" Logs ");
  command->setText("journalctl -f");
  add->click();
  deletes()[0]->click();  // the first of the two equal snippets
  // Three stored snippets and two added make five, less the one deleted.
  ASSERT_EQ(deletes().size(), 4u);
  editor->show();
  Shot(editor.get(), "snippet-editor");

  // Cancel stores nothing.
  std::unique_ptr<UI::Modal> other(Snippets::MakeEditor(nullptr));
  other->Close(false);
  // The first editor already holds a changed list of four, so the count of three also shows that
  // its edits have not reached the setting yet.
  EXPECT_EQ(Snippets::Load().size(), 3u);
  // Save stores the working list.
  auto buttons = editor->findChildren<QPushButton*>();
  // The save button has no object name of its own, so it is found by its translated text.
  auto save = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == UI::Tr("저장"); });
  ASSERT_NE(save, buttons.end());
  (*save)->click();
  EXPECT_EQ(Snippets::Load(),
            (std::vector<Snippet>{{"same", "true"}, {"other", "false"}, {"df -h", "df -h"}, {"Logs", "journalctl -f"}}));
}

class SnippetsMenu : public ConnectedView {};

TEST_F(SnippetsMenu, TypesTheSnippetOrTheContextCommandAndOffersTheServerSetUpOffWindows) {
  Connect();
  Snippets::Save({{"Sum", "echo snip-$((40+2))"}, {"Long", "echo " + std::string(40, 'x')}});
  QWidget owner;
  QMenu menu(&owner);
  // The first command ends in a blank, which the button's label drops but the typed text keeps.
  Snippets::Fill(menu, &owner, *view_, {"echo ctx-$((3*3)) ", "ls"});
  QStringList texts;
  for (QAction* a : menu.actions()) texts << a->text();
  // The eight entries are the heading, the button row, a separator, two snippets, a separator, the
  // editor and the server set-up. This puts the first snippet at index 3.
  ASSERT_GE(texts.size(), 8) << texts.join("|").toStdString();
  EXPECT_EQ(texts[0], UI::Tr("이 목록에 쓸 명령"));
  EXPECT_EQ(texts[3], "Sum\techo snip-$((40+2))");
  EXPECT_EQ(texts[4], "Long\t" + Snippets::Shorten("echo " + std::string(40, 'x')));
  EXPECT_EQ(texts.last(), UI::Tr("서버 설정..."));
  auto contextButtons = menu.findChildren<QPushButton*>();
  ASSERT_EQ(contextButtons.size(), 2u);
  EXPECT_EQ(contextButtons[0]->text(), "echo ctx-$((3*3))") << "shown without trailing blanks";
  menu.show();
  Shot(&menu, "snippets-menu");

  menu.actions()[3]->trigger();
  // The shell's echo shows the expression, so "snip-42" proves that the line was submitted and
  // run.
  EXPECT_TRUE(PumpUntil([&] { return rec_->Text().find("snip-42") != std::string::npos; })) << rec_->Text();
  contextButtons[0]->click();  // typed unchanged: no submit text follows
  // The click leaves the command at the prompt; this return is what runs it.
  view_->SendText("\r");
  EXPECT_TRUE(PumpUntil([&] { return rec_->Text().find("ctx-9") != std::string::npos; })) << rec_->Text();

  // Without context commands the section is left out; a Windows host has no server set-up.
  auto windows = ViewOf(HostOf(server_, Hosts::HostOs::WINDOWS), rec_);
  QMenu plain(&owner);
  Snippets::Fill(plain, &owner, *windows);
  texts.clear();
  for (QAction* a : plain.actions()) texts << a->text();
  // With no heading, button row or separator in front, the first snippet is at the top.
  EXPECT_EQ(texts.first(), "Sum\techo snip-$((40+2))");
  EXPECT_EQ(texts.last(), UI::Tr("스니펫 편집..."));
  EXPECT_FALSE(texts.contains(UI::Tr("서버 설정...")));
}

}  // namespace
}  // namespace Pylonar::Ssh
