// The archive window over zip archives made with libzip: the list, the filter over folder
// parts, entries opened in the editor up to 50 MiB, a nested archive in its own window, the
// loader's 300 MiB limit on sparse files, the not-an-archive dialog; and the note cards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>

#include "main/base/lang.h"
#include "main/editor/testdata/make_zip.h"
#include "main/editor/ui/archive_window.h"
#include "main/editor/ui/editor_window.h"
#include "main/editor/ui/note_cards.h"
#include "main/editor/testdata/editor_test_app.h"
#include "main/kit/ui.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;
using Base::Lang;

using Tests::PumpUntil;

class ArchiveWindowTest : public ::testing::Test {
 protected:
  // Holds what the editor stub received, copied out as plain strings, because the source handed to
  // the stub is destroyed when the callback returns.
  struct Opened {
    std::string path, label, bytes;
  };
  std::vector<Opened> opened;
  std::vector<std::pair<QString, QString>> informed;
  // pickSavePath stays empty, so that member would be the program's own save dialog; the tests
  // here never save an entry.
  ArchiveWindow::Dialogs dialogs;
  void SetUp() override {
    // Qt needs its application object before a widget is created, so this comes ahead of
    // everything else.
    Tests::KitApp();
    dialogs.openEditor = [this](QWidget*, std::unique_ptr<Sftp::EditorSource> s, const std::string& path) {
      auto* mem = dynamic_cast<Sftp::MemorySource*>(s.get());
      // ASSERT_NE returns from this lambda only, not from the test. A source of another type
      // therefore shows up as a failure here and leaves `opened` without a new element.
      ASSERT_NE(mem, nullptr);
      opened.push_back({path, mem->Label(), mem->ReadAll(path)});
    };
    dialogs.inform = [this](QWidget*, const QString& title, const QString& message) {
      informed.emplace_back(title, message);
    };
  }
  // Both callbacks hold the fixture's `this`, so the windows have to be gone before the fixture is
  // destroyed.
  void TearDown() override {
    // A nested window goes with its owner: keep guarded pointers and delete what is left.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<ArchiveWindow*>(w)) windows.emplace_back(w);
    for (auto& w : windows) delete w.data();
  }
  // Makes each row current in turn until SelectedEntry() reports the wanted full name, and leaves
  // that row current for the OpenSelected() that follows. Without a match it records a failure but
  // does not stop the test, and the last row stays current.
  static void Select(ArchiveWindow* w, const std::string& fullName) {
    for (int i = 0; i < w->List()->count(); ++i) {
      w->List()->setCurrentRow(i);
      if (w->SelectedEntry() && w->SelectedEntry()->FullName == fullName) return;
    }
    ADD_FAILURE() << "no entry " << fullName;
  }
};

TEST_F(ArchiveWindowTest, ListsFiltersOpensAndNests) {
  // A complete zip in memory, stored below as the content of lib/inner.jar, so that opening that
  // entry has a real archive to show.
  const std::string inner = Tests::MakeZip({{"deep.txt", "deep"}});
  auto bytes = std::make_shared<const std::string>(Tests::MakeZip({{"conf/", "", true},
                                                                   {"conf/app.yml", "port: 80\n"},
                                                                   {"conf/db.yml", "db: x\n"},
                                                                   {"lib/inner.jar", inner},
                                                                   {"README.md", "# hi\n"}}));
  ArchiveWindow* w = ArchiveWindow::Show(nullptr, "this PC  ·  /tmp/a.zip", "a.zip", bytes, dialogs);
  ASSERT_NE(w, nullptr);
  // Five entries went in and four are listed: the folder entry conf/ gets no row.
  EXPECT_EQ(w->List()->count(), 4);
  EXPECT_EQ(w->StatusText(), "");
  // The spaces and capitals are deliberate. The filter still has to find conf/app.yml and
  // conf/db.yml, whose only match for the word is in the folder part.
  w->FilterBox()->setText(" CONF ");
  EXPECT_EQ(w->List()->count(), 2);
  EXPECT_EQ(w->StatusText().toStdString(), Lang::TrFormat("{0}개 항목", 2));
  w->FilterBox()->clear();
  // Delivers the events still queued, so that the grabbed picture shows the list after the filter
  // was cleared.
  Pylonar::Tests::PumpPosted();
  fs::create_directories(PYLONAR_EDITOR_SHOTS);
  const QImage shot = w->grab().toImage();
  shot.save(QString(PYLONAR_EDITOR_SHOTS) + "/archive-window.png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(shot, w->size()));

  Select(w, "conf/app.yml");
  w->OpenSelected();
  // The entry is inflated on a worker, so the stub is called only after OpenSelected() has
  // returned; the test has to run the event loop until then.
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(opened[0].path, "conf/app.yml");
  EXPECT_EQ(opened[0].bytes, "port: 80\n");
  EXPECT_EQ(opened[0].label, "a.zip (zip)");

  Select(w, "lib/inner.jar");
  w->OpenSelected();
  ArchiveWindow* nested = nullptr;
  // The nested window is not returned by any call, so it is looked for among the top-level
  // widgets: a visible ArchiveWindow other than `w`.
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* a = dynamic_cast<ArchiveWindow*>(t); a && a != w && a->isVisible()) nested = a;
    return nested != nullptr;
  }));
  EXPECT_EQ(nested->List()->count(), 1);
  EXPECT_TRUE(nested->windowTitle().contains("lib/inner.jar"));
}

TEST_F(ArchiveWindowTest, TheEditorTakesEntriesUpTo50MiB) {
  // The two entries lie on either side of the limit: one of exactly EditorLimit bytes, one a
  // single byte longer.
  auto bytes = std::make_shared<const std::string>(Tests::MakeZip({{"exact.log", std::string(ZipArchive::EditorLimit, 'a')},
                                                                   {"over.log", std::string(ZipArchive::EditorLimit + 1, 'b')}}));
  ArchiveWindow* w = ArchiveWindow::Show(nullptr, "x", "big.zip", bytes, dialogs);
  ASSERT_NE(w, nullptr);
  Select(w, "over.log");
  w->OpenSelected();
  // Checked without pumping events: the size is refused inside OpenSelected() itself.
  EXPECT_EQ(w->StatusText().toStdString(), Lang::Tr("편집기에서 열기에는 너무 큰 항목입니다 (50 MB까지)"));
  Select(w, "exact.log");
  w->OpenSelected();
  ASSERT_TRUE(PumpUntil([&] { return opened.size() == 1; }));
  // The size also tells which entry arrived: a wrongly opened over.log would be one byte longer.
  EXPECT_EQ(opened[0].bytes.size(), static_cast<size_t>(ZipArchive::EditorLimit));
}

TEST_F(ArchiveWindowTest, TheLoaderRefusesMoreThan300MiBAndNonZips) {
  const fs::path dir = fs::temp_directory_path() / ("archive-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Makes a file of the given size without writing data. ftruncate extends the empty file, and the
  // added range reads as zeros, so a file of hundreds of MiB is quick to make on a file system
  // with sparse files.
  auto sparse = [&](const char* name, int64_t size) {
    const fs::path p = dir / name;
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p.string();
  };
  auto source = std::make_shared<Sftp::LocalSource>();
  ArchiveWindow::Open(nullptr, source, "this PC", sparse("over.zip", ZipArchive::OpenLimit + 1), dialogs);
  ASSERT_TRUE(PumpUntil([&] { return informed.size() == 1; }));
  EXPECT_TRUE(informed[0].second.contains("300")) << informed[0].second.toStdString();
  // The dialog has to show the same text that TooLarge gives for this size, one byte over the
  // limit.
  EXPECT_EQ(informed[0].second.toStdString(), *ArchiveWindow::TooLarge(ZipArchive::OpenLimit + 1));
  // Exactly at the limit it is read; being no zip, it gets the not-an-archive dialog.
  ArchiveWindow::Open(nullptr, source, "this PC", sparse("exact.zip", ZipArchive::OpenLimit), dialogs);
  // A longer wait than the default, since all OpenLimit bytes are read before the content can be
  // rejected.
  ASSERT_TRUE(PumpUntil([&] { return informed.size() == 2; }, 60000));
  EXPECT_EQ(informed[1].second.toStdString(), Lang::Tr("zip 압축 파일이 아닙니다"));
  ArchiveWindow::Open(nullptr, source, "this PC", (dir / "missing.zip").string(), dialogs);
  ASSERT_TRUE(PumpUntil([&] { return informed.size() == 3; }));
  // Only the presence of a reason is checked, not its wording.
  EXPECT_FALSE(informed[2].second.isEmpty());
  fs::remove_all(dir);
}

// A classifier of the command panel, as the monitor would hand it over.
struct FakeNotes : Ssh::CommandNotes {
  // The tests run top to bottom and the first match wins. The name "htop" is fixed and not taken
  // from the output, so a test using the first branch has to mention htop itself.
  std::optional<Ssh::CommandNote> Classify(const std::string& output) const override {
    if (output.find("command not found") != std::string::npos) return Ssh::CommandNote{Ssh::CommandNote::NoteKind::NotFound, "htop"};
    if (output.find("denied") != std::string::npos) return Ssh::CommandNote{Ssh::CommandNote::NoteKind::Denied, {}};
    return std::nullopt;
  }
  // rfind with position 0 can match only at the start, which makes it a prefix test: "grep x
  // /etc/hosts" is quiet, "ls /nothing" is not.
  bool QuietCommand(const std::string& command) const override { return command.rfind("grep", 0) == 0; }
};

TEST(NoteCardsTest, CardsExcerptsAndKinds) {
  Tests::KitApp();
  // The blank first line and the final newline do not count, so four lines fit whole. In the next
  // check a fifth line is replaced by an ellipsis on a line of its own.
  EXPECT_EQ(NoteCards::Excerpt("\n1\n2\n3\n4\n"), "1\n2\n3\n4");
  EXPECT_EQ(NoteCards::Excerpt("1\n2\n3\n4\n5"), QString::fromUtf8("1\n2\n3\n4\n\xE2\x80\xA6"));
  EXPECT_EQ(NoteCards::Excerpt(""), "");
  FakeNotes notes;
  EXPECT_EQ(NoteCards::ForNote(notes, "all fine\n"), nullptr);
  // Five lines of output, one more than an excerpt holds, so the card's excerpt has to end in the
  // ellipsis.
  QWidget* missing = NoteCards::ForNote(notes, "bash: htop: command not found\nline 2\nline 3\nline 4\nline 5\n");
  ASSERT_NE(missing, nullptr);
  EXPECT_TRUE(missing->findChild<QLabel*>("title")->text().contains("htop"));
  EXPECT_TRUE(missing->findChild<QLabel*>("excerpt")->text().endsWith(QString::fromUtf8("\xE2\x80\xA6")));
  QWidget* quiet = NoteCards::ForEmpty(notes, "grep x /etc/hosts");
  QWidget* empty = NoteCards::ForEmpty(notes, "ls /nothing");
  // Both commands printed nothing; the different titles come only from QuietCommand's answer.
  EXPECT_NE(quiet->findChild<QLabel*>("title")->text(), empty->findChild<QLabel*>("title")->text());
  EXPECT_EQ(empty->findChild<QLabel*>("excerpt"), nullptr);
  QWidget* slow = NoteCards::ForSlow(20);
  EXPECT_TRUE(slow->findChild<QLabel*>("title")->text().contains("20"));

  QWidget sheet;
  sheet.setStyleSheet("background: " + UI::Ui::WindowTone.Color().name() + ";");
  auto* v = new QVBoxLayout(&sheet);
  v->setContentsMargins(16, 16, 16, 16);
  v->setSpacing(12);
  // addWidget makes each card a child of `sheet`, which destroys them at the end of the test.
  // `empty` is not added and is therefore deleted by hand below.
  for (QWidget* c : {missing, NoteCards::ForNote(notes, "Permission denied"), quiet, slow, NoteCards::ForFailure()}) v->addWidget(c);
  sheet.resize(420, 900);
  sheet.show();
  Pylonar::Tests::PumpPosted();
  fs::create_directories(PYLONAR_EDITOR_SHOTS);
  const QImage shot = sheet.grab().toImage();
  shot.save(QString(PYLONAR_EDITOR_SHOTS) + "/note-cards.png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(shot, sheet.size()));
  delete empty;
}

}  // namespace
}  // namespace Pylonar::Editor
