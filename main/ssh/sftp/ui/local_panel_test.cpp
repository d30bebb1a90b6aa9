// The local file panel on the offscreen platform: reloads keep the selection, other folders
// clear it, the filter with a broken pattern, renames that never replace, Enter with several
// entries sends them, and the trash in the test's own data folder.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QLineEdit>

#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/kit/ui.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

struct LocalFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  fs::path dir = Pylonar::Tests::MakeTempDir("local");
  std::vector<std::string> archives, edited;
  LocalPanel panel{nullptr, {[this](const std::string& path, QWidget*) { edited.push_back(path); },
                             [this](const std::string& path, QWidget*) { archives.push_back(path); }}};
  std::vector<QString> answers;
  void SetUp() override {
    fs::create_directories(dir / "sub");
    for (auto n : {"a.txt", "b.txt", "c.log"}) Pylonar::Tests::WriteFile(dir / n, n);
    panel.resize(420, 560);
    panel.Prompt = [this](const QString&, const QString&, const QString&) -> std::optional<QString> {
      if (answers.empty()) return std::nullopt;
      QString a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    panel.AskDelete = [](const QString&) { return true; };
    ASSERT_TRUE(panel.Navigate(dir.string()));
  }
  const LocalPanel::Item& ItemNamed(const std::string& name) {
    for (auto& it : panel.Listing())
      if (it.Name == name) return it;
    throw std::runtime_error(name);
  }
  QString Message() { return panel.MessageText()->FullText(); }
};

TEST_F(LocalFixture, ReloadKeepsSelectionOtherFolderClearsItAndFilterEdges) {
  std::vector<std::string> changes;
  panel.PathChanged.connect([&](const std::string& f) { changes.push_back(f); });
  panel.Selection().SelectAll(panel.ShownKeys());
  fs::remove(dir / "a.txt");
  panel.Reload();
  EXPECT_EQ(panel.Selected().size(), 3u);  // sub, b.txt, c.log
  EXPECT_TRUE(changes.empty());
  panel.FilterBox()->setText("/[/");
  EXPECT_TRUE(panel.Rows().empty());
  panel.FilterBox()->setText("/\\.log$/");
  ASSERT_EQ(panel.Rows().size(), 1u);
  panel.FilterBox()->setText("//");  // plain text, not a pattern
  EXPECT_TRUE(panel.Rows().empty());
  panel.Navigate((dir / "sub").string());
  EXPECT_EQ(changes, (std::vector<std::string>{(dir / "sub").string()}));
  EXPECT_TRUE(panel.Selected().empty());
  EXPECT_TRUE(panel.FilterBox()->text().isEmpty());
  // A folder that cannot be read changes nothing.
  EXPECT_FALSE(panel.Navigate((dir / "missing").string()));
  EXPECT_EQ(panel.Folder(), (dir / "sub").string());
  EXPECT_FALSE(Message().isEmpty());
}

TEST_F(LocalFixture, RenameNeverReplacesAndRefusesBadNames) {
  answers = {"b.txt"};
  panel.Rename(ItemNamed("a.txt"));
  EXPECT_EQ(Pylonar::Tests::ReadFile(dir / "b.txt"), "b.txt");
  EXPECT_EQ(Pylonar::Tests::ReadFile(dir / "a.txt"), "a.txt");
  EXPECT_FALSE(Message().isEmpty());
  answers = {"../out.txt"};
  panel.Rename(ItemNamed("a.txt"));
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "out.txt"));
  answers = {"   "};
  panel.Rename(ItemNamed("a.txt"));
  answers = {"z.txt"};
  panel.Rename(ItemNamed("a.txt"));
  EXPECT_TRUE(fs::exists(dir / "z.txt"));
  answers = {"  made  "};
  panel.NewFolder();
  EXPECT_TRUE(fs::is_directory(dir / "made"));
}

TEST_F(LocalFixture, EnterSendsSeveralAndDeleteMovesToTheDataFolderTrash) {
  std::vector<std::string> sent;
  panel.SendRequested.connect([&](const std::vector<std::string>& p) { sent = p; });
  panel.Selection().Click(panel.ShownKeys(), ItemNamed("a.txt").FullPath, Qt::NoModifier);
  panel.Selection().Click(panel.ShownKeys(), ItemNamed("b.txt").FullPath, Qt::ControlModifier);
  panel.RunCommand(0, Qt::NoModifier);
  EXPECT_EQ(sent.size(), 2u);
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data);
  panel.Delete(panel.Selected());
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_TRUE(fs::exists(fs::path(data) / "Trash" / "files" / "a.txt"));
  EXPECT_TRUE(fs::exists(fs::path(data) / "Trash" / "info" / "b.txt.trashinfo"));
  EXPECT_TRUE(Message().contains("2"));
  Tests::Shoot(&panel, "local_panel.png");
}

// A zip archive (by its name) opens in the archive window, other files do not; the editor opener
// is left alone for them.
TEST_F(LocalFixture, ArchivesOpenInTheArchiveWindow) {
  Pylonar::Tests::WriteFile(dir / "bundle.JAR", "not even a zip");
  Pylonar::Tests::WriteFile(dir / "run.sh", "echo");
  panel.Reload();
  panel.Open(ItemNamed("bundle.JAR"));
  panel.Open(ItemNamed("run.sh"));  // a script goes to the editor, never to an archive or a run
  EXPECT_EQ(archives, std::vector<std::string>{(dir / "bundle.JAR").string()});
  EXPECT_EQ(edited, std::vector<std::string>{(dir / "run.sh").string()});
}

}  // namespace
}  // namespace Pylonar::Sftp
