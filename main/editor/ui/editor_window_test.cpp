// The editor window in Qt WebEngine (offscreen) over local files: the page opens with the
// file's text, a save keeps the mark and the CRLF line ends and backs up once, a conflict
// is asked about, a large file refuses to save, and a dirty window does not close unasked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>

#include <filesystem>
#include <fstream>

#include "main/editor/ui/editor_window.h"
#include "main/ui/kit/kit_test_app.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;

QApplication& App() {
  static QApplication* app = [] {
    // The sandbox cannot start as root; the program itself never turns it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking");
    EditorWindow::RegisterScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return &Tests::KitApp();
  }();
  return *app;
}

bool Until(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class EditorWindowTest : public ::testing::Test {
 protected:
  fs::path dir = fs::temp_directory_path() / ("editor-win-" + std::to_string(::getpid()));
  void SetUp() override {
    App();
    fs::create_directories(dir);
  }
  void TearDown() override {
    win.reset();
    fs::remove_all(dir);
  }
  void Open(const fs::path& p) {
    win = std::make_unique<EditorWindow>(std::make_unique<Sftp::LocalSource>(), p.string());
    win->show();
    ASSERT_TRUE(Until([&] { return win->PageReady() && win->Loaded(); })) << win->StatusText().toStdString();
  }
  QVariant Eval(const QString& script) {
    QVariant out;
    bool got = false;
    win->RunScript(script, [&](const QVariant& v) { out = v, got = true; });
    EXPECT_TRUE(Until([&] { return got; }));
    return out;
  }
  std::string PageText() {
    std::string text;
    bool got = false;
    win->RequestText([&](const std::string& t) { text = t, got = true; });
    EXPECT_TRUE(Until([&] { return got; }));
    return text;
  }
  void Type(const std::string& text) {
    Eval("window.__pylonarPending.t = " + QString::fromStdString("'" + text + "'") + "; PylonarEditor.replace('t', false)");
    ASSERT_TRUE(Until([&] { return win->Dirty(); }));
  }
  bool SaveAndWait() {
    win->RequestSave(false);
    return Until([&] { return !win->Dirty() || win->StatusIsError(); });
  }
  std::unique_ptr<EditorWindow> win;
};

TEST_F(EditorWindowTest, SaveKeepsMarkAndCrlfBacksUpOnceAndAsksOnConflict) {
  const fs::path p = dir / "notes.py";
  Put(p, "\xEF\xBB\xBFone\r\ntwo\r\n");
  ::chmod(p.c_str(), 0640);
  Open(p);
  EXPECT_EQ(PageText(), "one\ntwo\n");
  EXPECT_TRUE(win->HasBom());
  EXPECT_TRUE(win->Crlf());
  EXPECT_EQ(win->Language(), "python");
  int conflicts = 0;
  win->AskConflict = [&] { return ++conflicts, ConflictAnswer::Cancel; };

  Type("one\\ntwo\\nthree\\n");
  EXPECT_TRUE(win->HeaderName().startsWith(QString::fromUtf8("\xE2\x97\x8F")));
  ASSERT_TRUE(SaveAndWait()) << win->StatusText().toStdString();
  EXPECT_FALSE(win->StatusIsError()) << win->StatusText().toStdString();
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(Slurp(p.string() + BackupSuffix), "\xEF\xBB\xBFone\r\ntwo\r\n");
  EXPECT_FALSE(win->HeaderName().startsWith(QString::fromUtf8("\xE2\x97\x8F")));

  // Someone else writes the file 1.1 s later: the save asks, and cancelling keeps both.
  struct stat st {};
  ::stat(p.c_str(), &st);
  timespec t[2] = {st.st_mtim, st.st_mtim};
  t[0].tv_sec += 1, t[1].tv_sec += 1;
  t[0].tv_nsec = t[1].tv_nsec = (st.st_mtim.tv_nsec + 100'000'000) % 1'000'000'000;
  if (st.st_mtim.tv_nsec >= 900'000'000) t[0].tv_sec += 1, t[1].tv_sec += 1;
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  Type("changed\\n");
  win->RequestSave(false);
  ASSERT_TRUE(Until([&] { return conflicts == 1 && win->StatusText().contains(QString::fromUtf8("취소")); }));
  EXPECT_TRUE(win->Dirty());
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
  win->AskConflict = [&] { return ++conflicts, ConflictAnswer::Overwrite; };
  ASSERT_TRUE(SaveAndWait());
  EXPECT_EQ(conflicts, 2);
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBF" "changed\r\n");
  EXPECT_EQ(Slurp(p.string() + BackupSuffix), "\xEF\xBB\xBFone\r\ntwo\r\n") << "one backup per window";

  fs::create_directories(PYLONAR_EDITOR_SHOTS);
  Type("import os\\n\\n\\ndef walk(root):\\n    for folder, _, names in os.walk(root):\\n        yield from names\\n");
  QApplication::processEvents();
  Until([] { return false; }, 600);
  win->grab().save(QString(PYLONAR_EDITOR_SHOTS) + "/editor-window.png");
  win->AskClose = [] { return 1; };
}

TEST_F(EditorWindowTest, LargeFilesShowTheirTailAndRefuseToSave) {
  const fs::path p = dir / "big.log";
  // The tail starts 84 bytes before the end of the first line, whose rest and LF: that part line is dropped.
  Put(p, std::string(200, 'a') + "\ncut\n" + std::string(LargeLimit - 100, 'z') + "\nlast line\n");
  Open(p);
  EXPECT_TRUE(win->Large());
  const std::string text = PageText();
  EXPECT_EQ(text.substr(0, 4), "cut\n");
  EXPECT_EQ(text.size(), static_cast<size_t>(LargeLimit) - 85);
  win->RequestSave(false);
  EXPECT_TRUE(win->StatusIsError());
  EXPECT_EQ(Slurp(p).size(), static_cast<size_t>(LargeLimit) + 116);
}

TEST_F(EditorWindowTest, ClosingADirtyWindowAsksAndSaveClosesOnlyAfterWriting) {
  const fs::path p = dir / "a.txt";
  Put(p, "a\n");
  Open(p);
  Type("b\\n");
  int asked = 0;
  win->AskClose = [&] { return ++asked, 0; };
  win->close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(win->isVisible()) << "cancel keeps the window";
  win->AskClose = [&] { return ++asked, 2; };
  win->close();
  ASSERT_TRUE(Until([&] { return !win->isVisible(); }));
  EXPECT_EQ(Slurp(p), "b\n");
  EXPECT_EQ(asked, 2);
}

TEST_F(EditorWindowTest, MissingFileOpensEmptyAndIsCreated) {
  const fs::path p = dir / "new.json";
  Open(p);
  EXPECT_EQ(PageText(), "");
  EXPECT_EQ(win->Language(), "json");
  EXPECT_FALSE(win->StatusIsError());
  Type("{}\\n");
  ASSERT_TRUE(SaveAndWait());
  EXPECT_EQ(Slurp(p), "{}\n");
  EXPECT_FALSE(fs::exists(p.string() + BackupSuffix));
}

}  // namespace
}  // namespace Pylonar::Editor
