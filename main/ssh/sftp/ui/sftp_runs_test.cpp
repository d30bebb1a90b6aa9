// Transfer runs of the SFTP panel against Debian's sshd: clash questions of a folder upload,
// renamed names asked about again, a stop in the first file, downloads with their guards and
// limit, the properties dialog with its permission editor, the remote picker over a real
// shell, and the transfer strip over the queue. Screenshots of the new windows are kept in
// the build folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include "main/ssh/sftp/ui/failure_texts.h"
#include "main/ssh/sftp/ui/testdata/panel_kit.h"
#include "main/base/lang.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"
#include "main/ssh/sftp/ui/clash_dialog.h"
#include "main/ssh/sftp/ui/remote_file_picker.h"
#include "main/ssh/sftp/ui/sftp_properties.h"
#include "main/ssh/sftp/ui/sftp_runs.h"
#include "main/ssh/sftp/ui/transfer_strip.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"

namespace fs = std::filesystem;

namespace Pylonar::Sftp {
namespace {

using Activity::Transfers;
using Tests::HostFor;
using Tests::SshServer;

using Tests::Pump;
using TestHost = Tests::KitHost;

// The batch at the end of the queue's views, which the tests take for the run they have just
// started. Empty while the queue holds none, so callers assert on it or pump for it before they
// read its fields.
std::optional<Transfers::View> Last() {
  auto views = Transfers::Views();
  if (views.empty()) return std::nullopt;
  return views.back();
}

// Renders the widget once its layout has settled and saves it to the screenshot folder. The ASSERT
// macros return from this helper only: the calling test is marked failed but carries on.
void Shoot(QWidget* w, const char* name) {
  fs::create_directories(PYLONAR_SHOTS);
  Tests::ShowSettled(w);
  QImage shot = Pylonar::Tests::Render(w);
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(shot.save(QString(PYLONAR_SHOTS) + "/" + name));
}

// Wires one panel and its runs to a fresh server per test and replaces the clash dialog by
// scripted answers. `mu` guards the script because questions can come from a run's own thread. The
// tests fill `answers` and `byName` and clear `asked` without it, so they do that only while no
// run is going, after wait() on the one before.
struct RunsFixture : Pylonar::Tests::WithKitApp, ::testing::Test {
  SshServer server;
  fs::path root, local;
  std::unique_ptr<TestHost> host;
  SftpPanel* panel = nullptr;
  std::shared_ptr<PanelRuns> runs;
  std::mutex mu;
  std::vector<ClashRule::Question> asked;
  std::deque<std::optional<ClashRule::Answer>> answers;
  // Answers tied to a file name. They win over `answers` and are not used up, which suits folders
  // whose files may come in any order.
  std::map<std::string, std::optional<ClashRule::Answer>> byName;

  void SetUp() override {
    std::string why;
    // A skip in SetUp leaves `host` and `panel` null and the test body is not run, but TearDown
    // still is; deleting the null panel does nothing.
    if (!server.Start(&why)) GTEST_SKIP() << why;
    root = server.Home() / "files";
    fs::create_directories(root);
    // The folder is created by the test process, so it is handed to the server's user, whose login
    // has to write into it.
    Own(root);
    local = Pylonar::Tests::MakeTempDir("local");
    fs::create_directories(local);
    Hosts::Host h = HostFor(server);
    h.Id = "host-1";
    h.Name = "web";
    h.PrivateKey = server.BootKey();
    host = std::make_unique<TestHost>(h);
    runs = std::make_shared<PanelRuns>();
    // Each run gets an asker over the same script, for uploads and downloads alike. It looks for
    // the name in `byName`, then takes the front of `answers`, then falls back to Skip. An empty
    // optional in either stands for a dismissed question.
    runs->MakeAsker = [this](bool) {
      return [this](const ClashRule::Question& q) -> std::optional<ClashRule::Answer> {
        std::lock_guard<std::mutex> l(mu);
        asked.push_back(q);
        if (auto it = byName.find(q.Name); it != byName.end()) return it->second;
        // A question the script did not foresee neither blocks the run nor touches the target, yet
        // it still shows up in `asked`.
        if (answers.empty()) return ClashRule::Answer{ClashRule::Choice::Skip, false};
        auto a = answers.front();
        answers.pop_front();
        return a;
      };
    };
    // The panel needs its entries at construction, so the runs come first and learn of the panel
    // through Bind afterwards. The order cannot be turned round.
    panel = new SftpPanel(host.get(), std::nullopt, runs->Neighbours({}));
    runs->Bind(panel);
    panel->resize(380, 600);
  }
  // The panel was built on a plain pointer to `host`, so it goes here, before the fixture's
  // members are destroyed.
  void TearDown() override { delete panel; }
  void Own(const fs::path& p) {
    // An unknown user leaves the owner as it is. The `!` uses the result of chown, since GCC warns
    // about an ignored one even behind a plain cast to void.
    if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown(p.c_str(), pw->pw_uid, pw->pw_gid);
  }
  void RemoteFile(const fs::path& p, const std::string& bytes) { Tests::UserFile(server, p, bytes, 0644); }
  // Copies the names out under the lock, in the order in which they were asked.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (auto& q : asked) out.push_back(q.Name);
    return out;
  }
  // Reads the entry over a client of its own, so the panel's connection plays no part in preparing
  // a test.
  Entry RemoteEntry(const fs::path& p) { return Tests::OpenClient(server)->Get(p.string()); }
};

TEST_F(RunsFixture, FolderUploadAsksPerFileAndRenamedNamesAreAskedAgain) {
  // Local folder "site" with three files; the remote "site" already holds two of them.
  fs::create_directories(local / "site");
  Pylonar::Tests::WriteFile(local / "site" / "a.txt", "new a");
  Pylonar::Tests::WriteFile(local / "site" / "b.txt", "new b");
  Pylonar::Tests::WriteFile(local / "site" / "c.txt", "new c");
  fs::create_directories(root / "site");
  Own(root / "site");
  RemoteFile(root / "site" / "a.txt", "old a");
  RemoteFile(root / "site" / "b.txt", "old b");
  // Only names that already exist remotely are scripted. A question about c.txt, or about the
  // folder itself, would add a name to the list compared below.
  byName = {{"a.txt", ClashRule::Answer{ClashRule::Choice::Overwrite, false}},
            {"b.txt", ClashRule::Answer{ClashRule::Choice::Skip, false}}};
  // The trailing slash is deliberate: the folder's name must still come out as "site", or the
  // files would land elsewhere than in the remote "site". wait() covers the run's work, while its
  // status text reaches the panel only once the UI thread handles posted jobs.
  runs->UploadPaths(root.string(), {(local / "site").string() + "/"}).wait();
  auto names = Asked();
  // Sorted because the order in which the folder's files are visited is not part of what is
  // tested.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
  byName.clear();
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "site" / "a.txt"), "new a");
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "site" / "b.txt"), "old b");
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "site" / "c.txt"), "new c");
  auto v = Last();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->IsRunning());
  EXPECT_FALSE(v->Error);  // success
  EXPECT_EQ(v->Peer, host->Host().Title());
  EXPECT_EQ(v->RemotePath, root.string());
  EXPECT_EQ(v->Files, 3);
  EXPECT_EQ(v->DoneFiles(), 3);  // the skipped file counts complete
  // The status arrives through the UI thread, hence the pump. The 2 fits the files written, a.txt
  // and c.txt, with the skipped b.txt left out, although the batch above counts 3 as done.
  ASSERT_TRUE(Pump([&] { return panel->MessageText()->FullText().contains("2"); }, 3000))
      << panel->MessageText()->FullText().toStdString();

  // Rename on a clash, then a later file whose name is the new name is asked about: the
  // snapshot already holds it.
  asked.clear();
  RemoteFile(root / "r.txt", "old r");
  Pylonar::Tests::WriteFile(local / "r.txt", "first");
  Pylonar::Tests::WriteFile(local / "r (1).txt", "second");
  // Traced: r.txt is taken, so the first file goes to "r (1).txt". The second file is itself
  // called "r (1).txt", meets the one just uploaded and goes to "r (1) (1).txt". The number is put
  // before the extension.
  answers = {ClashRule::Answer{ClashRule::Choice::Rename, false}, ClashRule::Answer{ClashRule::Choice::Rename, false}};
  runs->UploadPaths(root.string(), {(local / "r.txt").string(), (local / "r (1).txt").string()}).wait();
  EXPECT_EQ(Asked(), (std::vector<std::string>{"r.txt", "r (1).txt"}));
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "r.txt"), "old r");
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "r (1).txt"), "first");
  EXPECT_EQ(Pylonar::Tests::ReadFile(root / "r (1) (1).txt"), "second");

  // A dismissed question ends the run after that file as stopped.
  asked.clear();
  answers = {std::nullopt};
  runs->UploadPaths(root.string(), {(local / "r.txt").string(), (local / "site").string()}).wait();
  // The files of "site" all exist remotely by now, so a run that had gone on would have asked
  // about them too.
  EXPECT_EQ(Asked(), (std::vector<std::string>{"r.txt"}));
  v = Last();
  ASSERT_TRUE(v && v->Error);
  // An error that is set but empty means stopped; no error means success, and a text means
  // failure. The other tests and the transfer strip read batches the same way.
  EXPECT_EQ(*v->Error, "");
}

TEST_F(RunsFixture, StopInTheFirstFileFinishesStoppedWithNothingDone) {
  // A large sparse file keeps the upload busy long enough to stop it.
  const fs::path big = local / "big.bin";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // 4 GiB without writing any data. The cast matters, as 4 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::ftruncate(fd, int64_t(4) << 30), 0);
    ::close(fd);
  }
  Pylonar::Tests::WriteFile(local / "small.txt", "s");
  auto done = runs->UploadPaths(root.string(), {big.string(), (local / "small.txt").string()});
  // Waits until bytes have moved and the stop action is attached, so that the cancel strikes in
  // the middle of the first file and not before it or between files.
  ASSERT_TRUE(Pump([&] {
    auto v = Last();
    return v && v->IsRunning() && v->Done > 0 && v->CanCancel;
  }));
  // Cancel only asks for the stop; the wait that follows lets the worker wind up before the
  // results are looked at.
  Transfers::Cancel(Last()->Id);
  done.wait();
  auto v = Last();
  ASSERT_TRUE(v && v->Error);
  EXPECT_EQ(*v->Error, "");  // stopped
  // small.txt was second in the list, so its absence shows that the run did not move on. The first
  // file must not be left half written under its final name either.
  EXPECT_FALSE(fs::exists(root / "small.txt"));
  EXPECT_FALSE(fs::exists(root / "big.bin"));
  ASSERT_TRUE(Pump([&] {
    // A file stopped part way does not count as done, hence 0 although bytes were sent. The
    // expected text goes through the same translation as the panel's, so the check does not depend
    // on the language.
    return panel->MessageText()->FullText() == QString::fromStdString(Base::Lang::TrFormat("중지했습니다: {0}개 파일 완료", 0));
  }));
  EXPECT_EQ(runs->Group().CountRunning(), 0);
}

TEST_F(RunsFixture, FailuresFinishOnceWithTheirText) {
  // Into a folder that does not exist: the general failure path.
  Pylonar::Tests::WriteFile(local / "x.txt", "x");
  // wait() does not rethrow what a future holds, so the failure is read from the batch: a text, no
  // longer running, and open to a repeat.
  runs->UploadPaths((root / "missing").string(), {(local / "x.txt").string()}).wait();
  auto v = Last();
  ASSERT_TRUE(v && v->Error);
  EXPECT_FALSE(v->Error->empty());
  EXPECT_FALSE(v->IsRunning());
  EXPECT_TRUE(v->CanRetry);
  // A file the server refuses is summed up; the run goes on.
  fs::create_directories(root / "ro");
  Own(root / "ro");
  RemoteFile(root / "ro" / "locked.txt", "old");
  // Both locks are needed. The read-only file stops writing in place, and the read-only folder
  // stops removing the file or renaming another over it.
  chmod((root / "ro" / "locked.txt").c_str(), 0444);
  chmod((root / "ro").c_str(), 0555);
  Pylonar::Tests::WriteFile(local / "locked.txt", "new");
  answers = {ClashRule::Answer{ClashRule::Choice::Overwrite, false}};
  runs->UploadPaths((root / "ro").string(), {(local / "locked.txt").string()}).wait();
  chmod((root / "ro").c_str(), 0755);
  v = Last();
  ASSERT_TRUE(v && v->Error);
  // The summed-up error has to name the refused file, since the run itself goes on past it.
  EXPECT_NE(v->Error->find("locked.txt"), std::string::npos) << *v->Error;
  // No exception gives an empty summary.
  EXPECT_EQ(FailureTexts::Summary(nullptr), "");
}

TEST_F(RunsFixture, DownloadsIntoTheLocalFolder) {
  fs::create_directories(root / "pack" / "sub");
  Own(root / "pack");
  Own(root / "pack" / "sub");
  RemoteFile(root / "pack" / "one.txt", "1");
  // A colon and a question mark are legal in Linux file names and must arrive unchanged.
  RemoteFile(root / "pack" / "odd:name?.txt", "odd");
  RemoteFile(root / "pack" / "sub" / "two.txt", "22");
  RemoteFile(root / "pack" / "keep.txt", "remote");
  // A link to a file is downloaded as the content of its target, here "1". A link to a folder is
  // left out, which also keeps a download from following links in circles.
  fs::create_symlink("one.txt", root / "pack" / "link.txt");
  fs::create_symlink("sub", root / "pack" / "sublink");
  // A local folder stands where a remote file of the same name wants to go. The folder must
  // survive, and no clash question is asked, since overwriting is not possible here.
  fs::create_directories(local / "pack" / "blocker.txt");
  RemoteFile(root / "pack" / "blocker.txt", "b");
  Pylonar::Tests::WriteFile(local / "pack" / "keep.txt", "local");
  EXPECT_FALSE(runs->DownloadToLocal({RemoteEntry(root / "pack")}));  // no local folder yet
  panel->LocalFolder = [&] { return local.string(); };
  int landed = 0;
  runs->DownloadsLanded.connect([&] { ++landed; });
  // One answer, meant for keep.txt. A question about blocker.txt would show up in `asked` and
  // could use this answer up.
  answers = {ClashRule::Answer{ClashRule::Choice::Rename, false}};
  runs->DownloadToLocal({RemoteEntry(root / "pack")})->wait();
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "one.txt"), "1");
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "odd:name?.txt"), "odd");
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "sub" / "two.txt"), "22");
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "link.txt"), "1");
  EXPECT_FALSE(fs::exists(local / "pack" / "sublink"));
  EXPECT_TRUE(fs::is_directory(local / "pack" / "blocker.txt"));
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "keep.txt"), "local");
  EXPECT_EQ(Pylonar::Tests::ReadFile(local / "pack" / "keep (1).txt"), "remote");
  EXPECT_EQ(Asked(), (std::vector<std::string>{"keep.txt"}));
  auto v = Last();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->Error);
  EXPECT_EQ(v->Folder, local.string());
  // Entries passed over must not leave the batch short: it ends without an error and with its
  // files complete.
  EXPECT_EQ(v->DoneFiles(), v->Files);
  EXPECT_TRUE(Pump([&] { return landed == 1; }));

  // More than 20 000 files: the run fails before a batch exists.
  fs::create_directories(root / "many");
  // Two files over the limit. They are empty, since only their number matters.
  for (int i = 0; i < 20002; ++i) ::close(::open((root / "many" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  // With no batch to carry the error, Last() would still show the download before. The test
  // therefore compares the number of batches and looks for the limit in the status line.
  const size_t batches = Transfers::Views().size();
  runs->DownloadToLocal({RemoteEntry(root / "many")})->wait();
  EXPECT_EQ(Transfers::Views().size(), batches);
  EXPECT_FALSE(fs::exists(local / "many"));
  ASSERT_TRUE(Pump([&] { return panel->MessageText()->FullText().contains("20000"); }));
}

TEST_F(RunsFixture, PropertiesEditorKeepsSpecialBits) {
  RemoteFile(root / "tool", "#!/bin/sh\n");
  // Set-user-ID on top of 755. The editor shows and edits only the lower nine bits, so the 04000
  // has to be carried past it.
  chmod((root / "tool").c_str(), 04755);
  Entry e = RemoteEntry(root / "tool");
  auto editor = SftpProperties::PermissionEditor(e);
  EXPECT_EQ(editor.Octal->text(), "755");
  EXPECT_EQ(editor.Mode(), 0755);
  // The digit 8 is not octal, and an empty or partly numeric text is no mode either. Mode()
  // answers -1 for each, and the boxes keep the last valid state while the user is still typing.
  for (const char* bad : {"8", "78", "", "75x"}) {
    editor.Octal->setText(bad);
    EXPECT_EQ(editor.Mode(), -1) << bad;
    EXPECT_TRUE(editor.Boxes[2]->isChecked()) << bad;  // boxes untouched
  }
  editor.Octal->setText("700");
  EXPECT_FALSE(editor.Boxes[3]->isChecked());
  // Box 3 is the 040 bit: 700 cleared it above, and setting it turns the text into 740. Text and
  // boxes thus drive each other in both directions.
  editor.Boxes[3]->setChecked(true);
  EXPECT_EQ(editor.Octal->text(), "740");
  // The editor is not part of a dialog here, so the test deletes its control and must not touch
  // the editor's widgets after this.
  delete editor.Control;
  // Only the nine edited bits are passed. The special bits come from the entry: 04755 set to 0700
  // must give 04000 + 0700 = 04700 on the server.
  SftpProperties::Apply(runs, e, 0700).wait();
  EXPECT_TRUE(Pump([&] { return panel->MessageText()->FullText().contains("700"); }))
      << panel->MessageText()->FullText().toStdString();
  EXPECT_EQ(Tests::ModeOf(root / "tool"), 04700u);

  // Which entries get an editor.
  fs::create_symlink("tool", root / "toollink");
  {
    auto client = Tests::OpenClient(server);
    Entry link;
    for (auto& x : client->ListDirectory(root.string()))
      if (x.Name == "toollink") link = x;
    // The link's entry is picked from the listing of its folder, and it gets no editor, while the
    // plain folder further down does.
    UI::Modal* d = SftpProperties::Make(runs, link);
    EXPECT_EQ(d->findChild<QWidget*>("permissionEditor"), nullptr);
    delete d;
  }
  UI::Modal* folder = SftpProperties::Make(runs, RemoteEntry(root));
  EXPECT_NE(folder->findChild<QWidget*>("permissionEditor"), nullptr);
  // Adding up the folder.
  folder->findChild<QPushButton*>("calculate")->click();
  // The adding up finishes later, so the tiles are polled for. The dialog is not on screen yet,
  // where isVisible() would stay false; isVisibleTo() asks whether the tiles would show along with
  // it.
  ASSERT_TRUE(Pump([&] { return folder->findChild<QWidget*>("sizeTiles")->isVisibleTo(folder); }));
  Shoot(folder, "sftp_properties.png");
  delete folder;
}

TEST_F(RunsFixture, PropertiesOfAWindowsHostHaveNoEditor) {
  Hosts::Host h = host->Host();
  // Only the system in the copied host differs; the server and the entry are those that got an
  // editor in the test before. So the host decides here, not the entry.
  h.Os = Hosts::HostOs::WINDOWS;
  TestHost windows(h);
  auto [p, r] = PanelRuns::NewPanel(&windows);
  UI::Modal* d = SftpProperties::Make(r, RemoteEntry(root));
  EXPECT_EQ(d->findChild<QWidget*>("permissionEditor"), nullptr);
  delete d;
  // NewPanel hands out a plain pointer that the test has to delete, and it must do so while
  // `windows`, on which the panel was built, is still in scope.
  delete p;
}

TEST_F(RunsFixture, PickerListsQuotedFoldersAndDropsStaleListings) {
  fs::create_directories(root / "it's here" / "inner");
  RemoteFile(root / "it's here" / "file.txt", "x");
  RemoteFile(root / "B.txt", "x");
  RemoteFile(root / "a.txt", "x");
  // A line break in a name must not produce rows of its own: the rows expected below contain
  // neither "two" nor "lines".
  RemoteFile(root / std::string("two\nlines"), "x");
  // Plain paths pass unquoted and a space brings single quotes. A single quote inside closes the
  // quoting, adds an escaped quote and opens it again, so /it's becomes '/it'\''s'.
  EXPECT_EQ(RemoteFilePicker::ShellQuote("/srv/app-1.2/x_y"), "/srv/app-1.2/x_y");
  EXPECT_EQ(RemoteFilePicker::ShellQuote("/a b"), "'/a b'");
  EXPECT_EQ(RemoteFilePicker::ShellQuote("/it's"), "'/it'\\''s'");
  // The edges at the root: the parent of a top-level folder is "/" and not empty, and joining onto
  // "/" adds no second slash.
  EXPECT_EQ(RemoteFilePicker::Parent("/etc"), "/");
  EXPECT_EQ(RemoteFilePicker::Join("/", "etc"), "/etc");

  RemoteFilePicker::Dialog picker(nullptr, *host);
  // Before Begin there is no folder to go up from.
  EXPECT_FALSE(picker.UpButton()->isEnabled());
  picker.Begin();
  // The login folder is where the probe lands.
  ASSERT_TRUE(Pump([&] { return picker.Counter() == 1 && !picker.Message(); }));
  EXPECT_EQ(picker.Folder(), server.Home().string());
  picker.Navigate(root.string());
  // No message means that the listing is shown. The wait counts on Navigate putting its message up
  // before it returns; otherwise it would end on the old rows.
  ASSERT_TRUE(Pump([&] { return !picker.Message(); }));
  // Folders come first, marked by a slash, then files without regard to case: in byte order B.txt
  // would stand before a.txt.
  EXPECT_EQ(picker.RowNames(), (std::vector<std::string>{"it's here/", "a.txt", "B.txt"}));
  picker.Click("it's here/");
  ASSERT_TRUE(Pump([&] { return picker.Folder() == (root / "it's here").string() && !picker.Message(); }));
  EXPECT_EQ(picker.RowNames(), (std::vector<std::string>{"inner/", "file.txt"}));
  // Into a folder and straight back up: only the parent's listing shows.
  const int answered = host->Answered;
  // Nothing is pumped between the click and Up, so the answer for inner can be handled only when
  // the picker has already moved back.
  picker.Click("inner/");
  picker.Up();
  // Both listings answered, and the parent's shown: what the inner one posted is run too.
  ASSERT_TRUE(Pump([&] { return host->Answered >= answered + 2 && !picker.Message(); }));
  Tests::RunPosted();
  EXPECT_EQ(picker.Folder(), (root / "it's here").string());
  EXPECT_EQ(picker.RowNames(), (std::vector<std::string>{"inner/", "file.txt"}));
  picker.Navigate("/no/such/folder");
  ASSERT_TRUE(Pump([&] { return picker.Message() && picker.Message()->contains(QString::fromStdString(Base::Lang::Tr("이 폴더를 열 수 없습니다"))); }));
  picker.Navigate(root.string());
  ASSERT_TRUE(Pump([&] { return !picker.Message(); }));
  picker.Frame()->resize(RemoteFilePicker::Width, 460);
  Shoot(picker.Frame(), "remote_picker.png");
  // A click on a file sets the full path as the result, where a click on a folder opens it.
  picker.Click("a.txt");
  EXPECT_EQ(picker.Result(), (root / "a.txt").string());
}

TEST_F(RunsFixture, StripRowsFollowTheQueue) {
  TransferStrip strip("web");
  strip.resize(640, 260);
  strip.Refresh();
  EXPECT_TRUE(strip.isHidden());
  // Two batches that each miss one condition: the right kind for another host, then the right host
  // with another kind. Neither may bring the strip up.
  Transfers::Start(Transfers::Kind::Sftp, true, "other", "SFTP", {{"x", 1}}, 0, 0, false);
  Transfers::Start(Transfers::Kind::Phone, true, "web", "", {{"x", 1}}, 0, 0, false);
  strip.Refresh();
  EXPECT_TRUE(strip.isHidden());
  auto ok = Transfers::Start(Transfers::Kind::Sftp, true, "web", "SFTP", {{"site/index.html", 100}, {"site/a.css", 50}}, 0, 0, false);
  Transfers::Advance(ok, "site/index.html", 100, 100);
  Transfers::Advance(ok, "site/a.css", 50, 50);
  Transfers::SetRemote(ok, "/srv/www", "host-1");
  Transfers::Finish(ok, std::nullopt, "");
  auto failed = Transfers::Start(Transfers::Kind::Sftp, false, "web", "SFTP", {{"db.dump", 1000}}, 0, 0, false);
  Transfers::Advance(failed, "db.dump", 400, 1000);
  // The repeat button looked for below comes from this action, which is attached before the batch
  // ends.
  Transfers::SetRetry(failed, [] {});
  Transfers::Finish(failed, std::string("Permission denied"), "/home/me");
  auto stopped = Transfers::Start(Transfers::Kind::Sftp, false, "web", "SFTP", {{"video.mkv", 1000}}, 0, 0, false);
  Transfers::Advance(stopped, "video.mkv", 300, 1000);
  Transfers::Finish(stopped, std::string(""), "/home/me");
  strip.Refresh();
  EXPECT_FALSE(strip.isHidden());
  EXPECT_EQ(strip.RowCount(), 3);
  // The stopped batch is counted with the completed ones: ok and stopped make 2, and only the
  // batch with an error text is a failure.
  EXPECT_EQ(strip.Summary(), QString::fromStdString(Base::Lang::TrFormat("{0}개 완료, {1}개 실패", 2, 1)));
  // Once a batch is running, the summary speaks of it alone and drops the completed and failed
  // counts, while the finished rows stay: 3 + 1 = 4.
  auto running = Transfers::Start(Transfers::Kind::Sftp, true, "web", "SFTP", {{"backup.tar", 0}}, 0, 0, false);
  Transfers::SetCancel(running, [] {});
  strip.Refresh();
  EXPECT_EQ(strip.RowCount(), 4);
  // Total 0: no percentage in the summary.
  EXPECT_EQ(strip.Summary(), QString::fromStdString(Base::Lang::TrFormat("{0}개 진행 중", 1)));
  EXPECT_NE(strip.RowsPanel()->findChild<QWidget*>("stop"), nullptr);
  EXPECT_NE(strip.RowsPanel()->findChild<QWidget*>("repeat"), nullptr);
  Shoot(&strip, "transfer_strip.png");
  strip.ToggleExpanded();
  EXPECT_FALSE(strip.Scroller()->isVisibleTo(&strip));
  strip.ToggleExpanded();
  // The stop action is empty and no Finish follows, yet the batch must count as ended after
  // Cancel; a row still running would keep the strip visible after ClearFinished.
  Transfers::Cancel(running->Id());
  strip.ClearFinished();
  EXPECT_TRUE(strip.isHidden());
  EXPECT_EQ(Transfers::Views().size(), 2u);  // the other host's and the other kind's stay
}

// What the picture of the clash question shows: the whole dialog, painted; every button and
// line within it and showing its text; the newer side's line in the accent colour and the older
// side's not; the primary button filled unlike the others.
TEST_F(RunsFixture, ClashDialogLooks) {
  // The two times lie apart, 1700000000000 against 1690000000000, so exactly one side is the newer
  // one.
  ClashRule::Question q{"report.pdf", 2048000, 1700000000000, 1024000, 1690000000000, 3};
  ClashRule::Answer answer;
  UI::Modal* d = ClashDialog::Make(nullptr, true, q, &answer);
  Shoot(d, "clash_dialog.png");
  const QImage shot(QString(PYLONAR_SHOTS) + "/clash_dialog.png");
  // The picture must have the dialog's own size, because the checks below use widget coordinates
  // directly as pixel coordinates.
  ASSERT_TRUE(Pylonar::Tests::Grabbed(shot, d->size()));
  const QRect inside(QPoint(0, 0), shot.size());
  auto placeOf = [&](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
  auto colours = [&](const QRect& r) {
    // Counts distinct colours without their alpha. A flat button with a border yields only a few,
    // while the smoothed edges of letters add many shades, hence the limit of 4 below.
    std::set<QRgb> seen;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) seen.insert(shot.pixel(x, y) & 0xFFFFFF);
    return seen.size();
  };
  // Pixels of `r` within a few steps of `c` on each channel.
  auto near = [&](const QRect& r, const QColor& c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor p = shot.pixelColor(x, y);
        // Smoothed letters blend into the background, so few pixels have the exact colour; 24
        // steps on each channel accept the nearly full ones.
        n += std::abs(p.red() - c.red()) <= 24 && std::abs(p.green() - c.green()) <= 24 && std::abs(p.blue() - c.blue()) <= 24;
      }
    return n;
  };
  const auto buttons = d->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 4);
  QPushButton* primary = nullptr;
  for (QPushButton* b : buttons) {
    ASSERT_TRUE(b->isVisible()) << b->text().toStdString();
    EXPECT_TRUE(inside.contains(placeOf(b))) << b->text().toStdString();
    EXPECT_GT(colours(placeOf(b)), 4u) << b->text().toStdString() << ": no text on it";
    if (b->text() == QString::fromStdString(Base::Lang::Tr("덮어쓰기"))) primary = b;
  }
  ASSERT_TRUE(primary);
  // The most frequent colour within a button is its fill, as the text covers far less of it.
  const QRgb filled = Pylonar::Tests::DominantColour(shot, placeOf(primary)) & 0xFFFFFF;
  for (QPushButton* b : buttons) {
    if (b != primary) {
      EXPECT_NE(Pylonar::Tests::DominantColour(shot, placeOf(b)) & 0xFFFFFF, filled) << b->text().toStdString();
    }
  }
  const QString newer = QString::fromStdString(Base::Lang::Tr("더 최신"));
  const QColor accent = UI::Ui::AccentTone.Color();
  int sides = 0;
  for (UI::TextBlock* t : d->findChildren<UI::TextBlock*>()) {
    if (!t->isVisible() || t->FullText().isEmpty()) continue;
    EXPECT_TRUE(inside.contains(placeOf(t))) << t->FullText().toStdString();
    if (!t->FullText().contains(QString::fromUtf8("\xC2\xB7"))) continue;  // a side's time and size
    ++sides;
    if (t->FullText().contains(newer)) {
      // More than 10 pixels rules out a chance match on the newer side, while the older side may
      // not have a single one.
      EXPECT_GT(near(placeOf(t), accent), 10) << "the newer side is not in the accent colour";
    } else {
      EXPECT_EQ(near(placeOf(t), accent), 0) << "the older side is in the accent colour";
    }
  }
  // Without this count the loop would also pass if no line with a time and size were found, having
  // checked no colours at all.
  EXPECT_EQ(sides, 2);
  delete d;
}

}  // namespace
}  // namespace Pylonar::Sftp
