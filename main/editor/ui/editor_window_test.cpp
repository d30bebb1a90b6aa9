// The editor window in Qt WebEngine (offscreen) over local files: the page opens with the
// file's text, a save keeps the mark and the CRLF line ends and backs up once, a conflict
// is asked about, a large file refuses to save, and a dirty window does not close unasked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/editor/tools.h"
#include "main/editor/ui/editor_compare.h"
#include "main/editor/ui/editor_find.h"
#include "main/editor/ui/editor_tools.h"
#include "main/editor/ui/editor_window.h"
#include "main/text/shell_quote.h"
#include "main/kit/modal.h"
#include "platform/process.h"
#include "main/editor/testdata/editor_test_app.h"
#include "testsupport/picture_check.h"

namespace Pylonar::Editor {
namespace {

namespace fs = std::filesystem;

// SetUp calls this before a window exists, since Qt widgets need a QApplication to be there first.
QApplication& App() { return Tests::EditorTestApp(); }
using Tests::PumpUntil;

// Reads in binary so the mark and the CRLF ends reach the comparisons byte for byte. A file that
// cannot be opened reads as an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// The temporary stream closes at the end of the statement, so the bytes are in the file when Put
// returns.
void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Each test works in one directory and one window. The page answers by callback, so the helpers
// pump the event loop until the answer or the new state is there.
class EditorWindowTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("editor-win-" + std::to_string(::getpid()));
  void SetUp() override {
    App();
    fs::create_directories(dir);
    Base::Prefs::SetBool(EditorWindow::ReviewKey, false);  // the review has tests of its own
  }
  void TearDown() override {
    // The window goes before its directory, so it does not outlive the files it has open.
    win.reset();
    fs::remove_all(dir);
  }
  // Waits for both the page and the file, since the other helpers talk to the page and the tests
  // read File(). A failed assertion here leaves only Open, not the test that called it.
  void Open(const fs::path& p, EditorOrigin origin = {}) {
    win = std::make_unique<EditorWindow>(std::make_unique<Sftp::LocalSource>(), p.string(), std::move(origin));
    win->show();
    ASSERT_TRUE(PumpUntil([&] { return win->PageReady() && win->File().Loaded; })) << win->StatusText().toStdString();
  }
  // The flag tells that the answer came. The value itself cannot, because a script without a
  // result may give an empty variant.
  QVariant Eval(const QString& script) {
    QVariant out;
    bool got = false;
    win->RunScript(script, [&](const QVariant& v) { out = v, got = true; });
    EXPECT_TRUE(PumpUntil([&] { return got; }));
    return out;
  }
  // Gives the page's text, whose lines end in LF even when the file has CRLF.
  std::string PageText() {
    std::string text;
    bool got = false;
    win->RequestText([&](const std::string& t) { text = t, got = true; });
    EXPECT_TRUE(PumpUntil([&] { return got; }));
    return text;
  }
  // Replaces the whole document rather than adding to it. The text lands inside a single-quoted
  // script string, so callers write a line end as \\n and must not pass a quote or a raw line
  // break. On a window that is already dirty the wait ends at once.
  void Type(const std::string& text) {
    Eval("window.__pylonarPending.t = " + QString::fromStdString("'" + text + "'") + "; PylonarEditor.replace('t', false)");
    ASSERT_TRUE(PumpUntil([&] { return win->Dirty(); }));
  }
  // True means the save came to an end, which includes an error status, so callers must also check
  // StatusIsError or the bytes on disk. It also returns true at once when nothing is unsaved.
  bool SaveAndWait() {
    win->RequestSave(false);
    return PumpUntil([&] { return !win->Dirty() || win->StatusIsError(); });
  }
  std::unique_ptr<EditorWindow> win;
};

TEST_F(EditorWindowTest, SaveKeepsMarkAndCrlfBacksUpOnceAndAsksOnConflict) {
  const fs::path p = dir / "notes.py";
  Put(p, "\xEF\xBB\xBFone\r\ntwo\r\n");
  ::chmod(p.c_str(), 0640);
  Open(p);
  EXPECT_EQ(PageText(), "one\ntwo\n");
  EXPECT_TRUE(win->File().HasBom);
  EXPECT_TRUE(win->File().Crlf);
  EXPECT_EQ(win->File().Lang, "python");
  int conflicts = 0;
  win->AskConflict = [&] { return ++conflicts, ConflictAnswer::Cancel; };

  Type("one\\ntwo\\nthree\\n");
  // The three bytes are U+25CF, the dot that stands before the name while there are unsaved
  // changes. It must be gone again after the save.
  EXPECT_TRUE(win->HeaderName().startsWith(QString::fromUtf8("\xE2\x97\x8F")));
  ASSERT_TRUE(SaveAndWait()) << win->StatusText().toStdString();
  EXPECT_FALSE(win->StatusIsError()) << win->StatusText().toStdString();
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
  // The backup holds the bytes from before the first save, mark and CRLF included.
  EXPECT_EQ(Slurp(p.string() + BackupSuffix), "\xEF\xBB\xBFone\r\ntwo\r\n");
  EXPECT_FALSE(win->HeaderName().startsWith(QString::fromUtf8("\xE2\x97\x8F")));

  // Someone else writes the file 1.1 s later: the save asks, and cancelling keeps both.
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Only the file's times move and its bytes stay as saved, so the question below comes from the
  // time alone.
  timespec t[2] = {st.st_mtim, st.st_mtim};
  t[0].tv_sec += 1, t[1].tv_sec += 1;
  // Adding 100 ms can pass a full second, so the nanoseconds wrap and the next line carries. A
  // time of 5.95 s gets 6 s from the line above, wraps to .05 here, then carries to 7.05 s.
  t[0].tv_nsec = t[1].tv_nsec = (st.st_mtim.tv_nsec + 100'000'000) % 1'000'000'000;
  if (st.st_mtim.tv_nsec >= 900'000'000) t[0].tv_sec += 1, t[1].tv_sec += 1;
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  Type("changed\\n");
  win->RequestSave(false);
  // Waits for the status text as well as the count, because the hook runs before the window has
  // dealt with its answer. The word looked for means cancel.
  ASSERT_TRUE(PumpUntil([&] { return conflicts == 1 && win->StatusText().contains(QString::fromUtf8("취소")); }));
  EXPECT_TRUE(win->Dirty());
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBFone\r\ntwo\r\nthree\r\n");
  // Cancelling did not accept the newer time, so the next save must ask again, which makes the
  // count 2.
  win->AskConflict = [&] { return ++conflicts, ConflictAnswer::Overwrite; };
  ASSERT_TRUE(SaveAndWait());
  EXPECT_EQ(conflicts, 2);
  // The literal is split because c is a hex digit: in one piece, \xBF would swallow the first
  // letters of the word.
  EXPECT_EQ(Slurp(p), "\xEF\xBB\xBF" "changed\r\n");
  EXPECT_EQ(Slurp(p.string() + BackupSuffix), "\xEF\xBB\xBFone\r\ntwo\r\n") << "one backup per window";

  fs::create_directories(PYLONAR_EDITOR_SHOTS);
  Type("import os\\n\\n\\ndef walk(root):\\n    for folder, _, names in os.walk(root):\\n        yield from names\\n");
  ASSERT_TRUE(PumpUntil([&] { return PageText().find("yield from names") != std::string::npos; }));
  const QImage shot = win->grab().toImage();
  shot.save(QString(PYLONAR_EDITOR_SHOTS) + "/editor-window.png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(shot, win->size()));
  // The last text stays unsaved, so the question about closing gets a fixed answer.
  win->AskClose = [] { return 1; };
}

TEST_F(EditorWindowTest, LargeFilesShowTheirTailAndRefuseToSave) {
  const fs::path p = dir / "big.log";
  // The tail starts 84 bytes before the end of the first line, whose rest and LF: that part line is dropped.
  Put(p, std::string(200, 'a') + "\ncut\n" + std::string(LargeLimit - 100, 'z') + "\nlast line\n");
  Open(p);
  EXPECT_TRUE(win->File().Large);
  // The file is 200 + 1 + 4 + (LargeLimit - 100) + 1 + 10 bytes, which is LargeLimit + 116. The
  // tail therefore starts at byte 116 and loses 84 letters and an LF, leaving LargeLimit - 85.
  const std::string text = PageText();
  EXPECT_EQ(text.substr(0, 4), "cut\n");
  EXPECT_EQ(text.size(), static_cast<size_t>(LargeLimit) - 85);
  win->RequestSave(false);
  // Checked without pumping: the refusal has to be set by the time RequestSave returns.
  EXPECT_TRUE(win->StatusIsError());
  // The file still has its full length, so the shortened text in the page was not written over it.
  EXPECT_EQ(Slurp(p).size(), static_cast<size_t>(LargeLimit) + 116);
}

TEST_F(EditorWindowTest, ClosingADirtyWindowAsksAndSaveClosesOnlyAfterWriting) {
  const fs::path p = dir / "a.txt";
  Put(p, "a\n");
  Open(p);
  Type("b\\n");
  int asked = 0;
  // As the checks below show, answer 0 keeps the window open and answer 2 saves first and then
  // closes.
  win->AskClose = [&] { return ++asked, 0; };
  win->close();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(win->isVisible()) << "cancel keeps the window";
  win->AskClose = [&] { return ++asked, 2; };
  win->close();
  // The save needs the page's text, which comes later, so close() returns with the window still
  // open and the loop must run.
  ASSERT_TRUE(PumpUntil([&] { return !win->isVisible(); }));
  EXPECT_EQ(Slurp(p), "b\n");
  // Two questions for two calls to close: the close that follows the save does not ask a third
  // time.
  EXPECT_EQ(asked, 2);
}

TEST_F(EditorWindowTest, MissingFileOpensEmptyAndIsCreated) {
  const fs::path p = dir / "new.json";
  Open(p);
  EXPECT_EQ(PageText(), "");
  // The language comes from the name, as there is no content to judge by.
  EXPECT_EQ(win->File().Lang, "json");
  EXPECT_FALSE(win->StatusIsError());
  Type("{}\\n");
  ASSERT_TRUE(SaveAndWait());
  EXPECT_EQ(Slurp(p), "{}\n");
  // There were no earlier bytes to keep, so the first save makes no backup.
  EXPECT_FALSE(fs::exists(p.string() + BackupSuffix));
}

// A file host that records what would be typed into its terminal.
struct RecordingHost : Sftp::IFileHost {
  // Texts in the order sent, so a test can check both how many there were and what they said.
  std::vector<std::string> Sent;
  Hosts::Host Host() const override { return {}; }
  // No connection is offered here or in Run. The window under test reads its files through the
  // local source and needs this host only for the terminal.
  std::unique_ptr<Sftp::SftpClient> OpenSftp() override { return nullptr; }
  std::optional<std::string> Run(const std::string&, int) override { return std::nullopt; }
  void SendText(const std::string& text) override { Sent.push_back(text); }
};

// Finds a child of a dialog by object name once it shows, then acts on it.
template <class W>
W* Child(QWidget* m, const char* name) {
  // An unknown name gives null and the callers use the result at once, so the names here must
  // match those set in the dialogs.
  return m->findChild<W*>(name);
}

TEST_F(EditorWindowTest, CompareFindGoToLineAndReview) {
  const fs::path p = dir / "list.txt";
  Put(p, "one\ntwo\nthree\n");
  Open(p);
  Type("one\\nTWO\\nthree\\nfour\\n");

  // Saved version: two blocks differ; the bar shows and the end closes it.
  win->FetchPageText("cleanText", [&](const std::string& t) { win->Compare().With(t, "saved", false); });
  ASSERT_TRUE(PumpUntil([&] { return win->Compare().Open(); }));
  // The two places are the line two, now TWO, and the added line four.
  EXPECT_EQ(win->Compare().Count().toStdString(), Base::Lang::TrFormat("차이 {0}곳", 2));
  EXPECT_EQ(win->Compare().Menu()->actions().size(), 5) << "saved, other file, pasted, separator, end";
  Pylonar::Tests::PumpPosted();
  fs::create_directories(PYLONAR_EDITOR_SHOTS);
  const QImage shot = win->grab().toImage();
  shot.save(QString(PYLONAR_EDITOR_SHOTS) + "/editor-compare.png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(shot, win->size()));
  win->Compare().End();
  EXPECT_FALSE(win->Compare().Open());
  // Ending the comparison must leave the edited text in the page, not the saved one.
  EXPECT_EQ(PageText(), "one\nTWO\nthree\nfour\n");
  // Pasted text: an empty right pane that takes the keyboard.
  win->Compare().With({}, "pasted", true);
  ASSERT_TRUE(PumpUntil([&] { return win->Compare().Open(); }));
  // The right pane must be the second editor, hold the focus and be as good as empty. Up to two
  // characters are allowed, as an editor may put some of its own into an empty line.
  EXPECT_TRUE(PumpUntil([&] {
    return Eval("(function(){var e=document.querySelectorAll('#compare .cm-editor');"
                "return e.length==2 && e[1].contains(document.activeElement) && e[1].textContent.length<3;})()").toBool();
  }, 5000));
  win->Compare().End();

  // Find: counts follow the query, a bad pattern is told, replace mode stays once shown.
  win->Find().Show(false);
  ASSERT_TRUE(PumpUntil([&] { return win->Find().Box() && win->Find().Box()->isVisible(); }));
  FindBox* box = win->Find().Box();
  EXPECT_FALSE(box->ReplaceRow()->isVisible());
  box->FindInput()->setText("o");
  // The three hits are in one, TWO and four, so the search ignores case by default.
  EXPECT_TRUE(PumpUntil([&] { return box->CountLabel()->text().toStdString() == Base::Lang::TrFormat("{0}곳", 3); }))
      << box->CountLabel()->text().toStdString();
  // As plain text a lone bracket is a valid query. It becomes a bad pattern only when the next
  // line turns regular expressions on.
  box->FindInput()->setText("(");
  box->RegexBox()->setChecked(true);
  EXPECT_TRUE(PumpUntil([&] { return box->CountLabel()->text().toStdString() == Base::Lang::Tr("정규식이 올바르지 않습니다"); }));
  box->FindInput()->setText("ab");
  box->FindInput()->setCursorPosition(1);
  box->Patterns()->activated(0);
  // The pattern goes in at the cursor, between a and b, and the cursor ends behind it: 1 + 3
  // characters is 4.
  EXPECT_EQ(box->FindInput()->text(), "a\\d+b");
  EXPECT_EQ(box->FindInput()->cursorPosition(), 4);
  win->Find().Show(true);
  ASSERT_TRUE(PumpUntil([&] { return box->ReplaceRow()->isVisible(); }));
  win->Find().Show(false);
  Pylonar::Tests::PumpPosted();
  EXPECT_TRUE(box->ReplaceRow()->isVisible()) << "a find request keeps the replace row";
  box->FindInput()->setText("o");
  // The page answers with the number of hits.
  EXPECT_TRUE(PumpUntil([&] { return !box->CountLabel()->text().isEmpty(); }));
  const QImage found = box->grab().toImage();
  found.save(QString(PYLONAR_EDITOR_SHOTS) + "/editor-find.png");
  EXPECT_TRUE(Pylonar::Tests::Grabbed(found, box->size()));
  box->close();

  // Go to line: far past the end lands on the last line.
  win->OnDialog = [](UI::Modal* m) {
    // Queued, so the line is entered only once the hook has returned and the event loop runs. With
    // the dialog as context, the call is dropped if the dialog is gone by then.
    QMetaObject::invokeMethod(m, [m] {
      auto* line = Child<QLineEdit>(m, "lineBox");
      line->setText("999999");
      emit line->returnPressed();
    }, Qt::QueuedConnection);
  };
  win->Find().GoToLine();
  // The text ends in a line end, so an empty fifth line follows four.
  EXPECT_TRUE(PumpUntil([&] { return Eval("JSON.parse(PylonarEditor.where()).line").toInt() == 5; }, 10000));

  // The review counts the changed lines; its box turns it off without saving.
  Base::Prefs::SetBool(EditorWindow::ReviewKey, true);
  QString added, removed;
  win->OnDialog = [&](UI::Modal* m) {
    added = Child<QLabel>(m, "added")->text();
    removed = Child<QLabel>(m, "removed")->text();
    // Ticked before the dialog closes, so the choice is there when the dialog ends.
    Child<QCheckBox>(m, "never")->setChecked(true);
    QMetaObject::invokeMethod(m, [m] { m->Close(std::nullopt); }, Qt::QueuedConnection);
  };
  win->RequestSave(false);
  ASSERT_TRUE(PumpUntil([&] { return !added.isEmpty(); }));
  // Two lines were added, TWO and four, and one was removed, two.
  EXPECT_TRUE(added.startsWith("+2")) << added.toStdString();
  EXPECT_TRUE(removed.endsWith(QString::fromUtf8("1 ") + QString::fromStdString(Base::Lang::Tr("줄")))) << removed.toStdString();
  // The fallback is true, so false can only come from a stored value.
  EXPECT_FALSE(Base::Prefs::GetBool(EditorWindow::ReviewKey, true));
  EXPECT_EQ(Slurp(p), "one\ntwo\nthree\n");
  win->AskClose = [] { return 1; };
}

TEST_F(EditorWindowTest, ToolsChangeTheDocumentOrTellTheLine) {
  const fs::path p = dir / "conf.json";
  Put(p, "{\n  // port\n  \"port\": 80,\n}\n");
  Open(p);
  win->Tools().ApplyTransform(CompactJson, "compact");
  ASSERT_TRUE(PumpUntil([&] { return win->StatusIsError(); }));
  EXPECT_TRUE(win->StatusText().contains("2")) << win->StatusText().toStdString();
  EXPECT_FALSE(win->Dirty());
  win->Tools().ApplyTransform(FormatJson, "format");
  ASSERT_TRUE(PumpUntil([&] { return win->Dirty(); }));
  // Formatting accepts the same text but drops the comment, the trailing comma and the last line
  // end.
  EXPECT_EQ(PageText(), "{\n  \"port\": 80\n}");
  EXPECT_FALSE(win->StatusIsError());
  Type("a:\\n   b: 1\\n");
  win->Tools().CheckYamlNow();
  ASSERT_TRUE(PumpUntil([&] { return win->StatusIsError(); }));
  // The status must be the checker's own message, unchanged. The dereference relies on this text
  // having a problem to report.
  EXPECT_EQ(win->StatusText().toStdString(), *CheckYaml("a:\n   b: 1\n"));
  EXPECT_EQ(win->Tools().SettingsMenu()->actions().size(), 2) << "no raw-view item for text";
  win->AskClose = [] { return 1; };
}

TEST_F(EditorWindowTest, SuggestionsFollowASaveAndTypeIntoTheTerminalAfterAsking) {
  const fs::path p = dir / "deploy.sh";
  Put(p, "echo hi\n");
  auto host = std::make_shared<RecordingHost>();
  int focused = 0;
  Open(p, EditorOrigin{host, true, [&] { ++focused; }});
  EXPECT_TRUE(win->Tools().CommandChips().isEmpty());
  Type("echo bye\\n");
  ASSERT_TRUE(SaveAndWait());
  ASSERT_TRUE(PumpUntil([&] { return win->Tools().CommandChips().size() == 2; }));
  int asked = 0;
  // Refuses the first question and accepts the later ones, so the same chip is tried both ways.
  win->Ask = [&](const QString&, const QString&, const QString&, bool) { return ++asked == 1 ? false : true; };
  win->Tools().CommandChips()[0]->click();
  EXPECT_TRUE(host->Sent.empty()) << "a refused question types nothing";
  win->Tools().CommandChips()[0]->click();
  ASSERT_EQ(host->Sent.size(), 1u);
  // The path is quoted for a POSIX shell, and the line end makes the shell run the command at
  // once.
  EXPECT_EQ(host->Sent[0], "bash -n " + Text::TermQuote::Posix(p.string()) + "\n");
  // Only the accepted click hands the focus over; the refused one did not.
  EXPECT_EQ(focused, 1);
  // Loading the file again takes away the suggestions that the save had brought.
  win->Load(false);
  ASSERT_TRUE(PumpUntil([&] { return win->Tools().CommandChips().isEmpty(); }));
}

TEST_F(EditorWindowTest, ClassFilesShowRenderedOrOutlineAndToggle) {
  std::ofstream(dir / "Hello.java") << "public class Hello { int x = 3; public static void main(String[] a) {} }\n";
  const Sys::ProcessResult r = Sys::RunProcess({"javac", "-d", dir.string(), (dir / "Hello.java").string()});
  // Without the compiler there is no class file to open, so the test is skipped rather than
  // failed.
  if (!r.started) GTEST_SKIP() << "javac is not installed";
  Open(dir / "Hello.class");
  EXPECT_TRUE(win->File().IsClass);
  EXPECT_TRUE(win->File().ReadOnly);
  EXPECT_EQ(win->File().Lang, "java");
  EXPECT_EQ(win->Tools().SettingsMenu()->actions().size(), 4);
  // Either view may come first, so the test notes which one it got and expects the toggle to lead
  // to the other.
  const bool rendered = win->File().Rendered;
  const std::string first = PageText();
  EXPECT_NE(first.find(rendered ? "public class Hello" : "class Hello {"), std::string::npos) << first;
  win->ToggleRaw();
  ASSERT_TRUE(PumpUntil([&] { return PageText() != first; }));
  // The outline's heading is checked only when the toggle led from the rendered view to it.
  if (rendered) {
    EXPECT_NE(PageText().find("// class file"), std::string::npos);
  }
  EXPECT_NE(win->File().Rendered, rendered);
}

}  // namespace
}  // namespace Pylonar::Editor
