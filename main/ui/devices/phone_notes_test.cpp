// Phone notes as toasts and the title bar's percentage, and the devices button with its menu
// and drops, against a recording phone link.
#include "main/ui/devices/phone_notes.h"

#include <sys/stat.h>

#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QWidgetAction>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ui/devices/devices_bar.h"
#include "main/ui/devices/devices_test_app.h"
#include "main/ui/devices/transfer_text.h"
#include "main/kit/ui.h"
#include "platform/paths.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Base::Prefs;
using Note = Link::PhoneLink::Note;
using Kind = Note::Kind;

// Every note carries the same device, file name and reason, whatever its kind, so the tests vary
// only the kind and the numbers. Names and Folder stay unset and are filled in by the tests of
// received files.
Note Make(Kind kind, int64_t done = 0, int64_t total = 0, int32_t count = 0) {
  Note n;
  n.kind = kind;
  n.Device = "Pixel";
  n.FileName = "a.jpg";
  n.Done = done;
  n.Total = total;
  n.Count = count;
  n.Reason = "disk full";
  return n;
}

class PhoneNotesTest : public ::testing::Test, public Tests::WithMainWindow {
 protected:
  PhoneNotesTest() {
    text = Ui::Text({}, 11);
    // Hidden at the start, so a visible label later proves that a note showed it.
    text->hide();
    // Both neighbours are replaced by recorders: refreshes counts the calls to the home screen,
    // and opened collects paths instead of starting a desktop program.
    notes = std::make_unique<PhoneNotes>(window.get(), text, PhoneNotes::Neighbours{[this] { ++refreshes; }, [this](const fs::path& p) {
                                           opened.push_back(p);
                                         }});
  }
  // This body runs before the members are destroyed, so notes briefly outlives the label; it holds
  // the label through a QPointer, which turns null.
  ~PhoneNotesTest() override { delete text; }
  // An empty string stands for no card, which lets the table test treat "no toast" and "no text"
  // alike.
  QString Toast() { return window->Toasts()->Card() ? window->Toasts()->Text() : QString(); }
  // Notices are on only when the setting equals InWindow; "tray" is simply a different value.
  void Notices(bool on) { Prefs::SetString(PhoneNotes::TransferDisplayKey, on ? PhoneNotes::InWindow : "tray"); }

  TextBlock* text = nullptr;
  std::unique_ptr<PhoneNotes> notes;
  int refreshes = 0;
  std::vector<fs::path> opened;
};

TEST(TransferText, PercentAndSummary) {
  EXPECT_EQ(TransferText::PercentText(5, 0), "");
  EXPECT_EQ(TransferText::PercentText(1, -3), "");
  EXPECT_EQ(TransferText::PercentText(2, 3), "66%");
  // Totals beyond 32 bits must survive the calculation; 2^40 of 2^41 is exactly half.
  EXPECT_EQ(TransferText::PercentText(int64_t{1} << 40, int64_t{1} << 41), "50%");
  // The empty name leaves no doubled separator behind.
  EXPECT_EQ(TransferText::FileSummary({"a", "", "b"}, "3 KB"), "a · b · 3 KB");
  EXPECT_EQ(TransferText::FileSummary({}, ""), "");
  std::string five = TransferText::FileSummary({"a", "b", "c", "d", "e"}, "");
  // Only the first three names are written out; the other two appear as a number, hence the search
  // for '2' below.
  EXPECT_EQ(five.rfind("a · b · c · ", 0), 0u) << five;
  EXPECT_NE(five.find('2'), std::string::npos) << five;
}

// Which notes show a toast with notices on and off, and what the title text does.
TEST_F(PhoneNotesTest, NoticesOnAndOffFollowTheTable) {
  struct Case {
    Note note;
    bool toastOn, toastOff;
  };
  // The two Sent rows differ only in Count: 2 files are silent with notices off, while 0 is still
  // confirmed.
  std::vector<Case> cases = {
      {Make(Kind::Text), true, true},          {Make(Kind::Clip), true, true},
      {Make(Kind::Picture), true, true},       {Make(Kind::Failed), true, true},
      {Make(Kind::Sending, 1, 4), true, false}, {Make(Kind::Receiving, 1, 4), true, false},
      {Make(Kind::Sent, 0, 0, 2), true, false}, {Make(Kind::Sent, 0, 0, 0), true, true},
  };
  Note files = Make(Kind::Files);
  files.Names = {"x.txt"};
  // The folder need not exist: the size then counts as 0 and the toast still appears.
  files.Folder = "/nonexistent";
  cases.push_back({files, true, false});
  for (bool on : {true, false}) {
    Notices(on);
    for (const auto& c : cases) {
      // Without this a toast from the previous row would make a silent note look as if it had
      // spoken.
      window->Toasts()->Clear();
      notes->OnPhoneNote(c.note);
      EXPECT_EQ(!Toast().isEmpty(), on ? c.toastOn : c.toastOff)
          << "kind " << static_cast<int>(c.note.kind) << " notices " << on << ": " << Toast().toStdString();
      if (!on) {
        // With the setting off each note hides the label, including a Sending note with a valid
        // total of 4.
        EXPECT_TRUE(text->isHidden());
      }
    }
  }
  Notices(true);
  window->Toasts()->Clear();
  notes->OnPhoneNote(Make(Kind::Failed));
  EXPECT_TRUE(Toast().contains("Pixel") && Toast().contains("disk full")) << Toast().toStdString();
}

TEST_F(PhoneNotesTest, TitlePercentageWhileSending) {
  Notices(true);
  // 45 of 100 meets all the conditions for the label: notices on, a Sending note and a total above
  // 0.
  notes->OnPhoneNote(Make(Kind::Sending, 45, 100));
  EXPECT_FALSE(text->isHidden());
  EXPECT_EQ(text->FullText(), "45%");
  EXPECT_TRUE(text->toolTip().contains("a.jpg"));
  // A total of 0 leaves the text as it was and updates the toast without a percentage.
  notes->OnPhoneNote(Make(Kind::Sending, 3, 0));
  EXPECT_EQ(text->FullText(), "45%");
  EXPECT_FALSE(text->isHidden());
  EXPECT_FALSE(Toast().contains("%")) << Toast().toStdString();
  // Receiving and text notes leave it; sent hides it.
  notes->OnPhoneNote(Make(Kind::Receiving, 1, 2));
  notes->OnPhoneNote(Make(Kind::Text));
  EXPECT_FALSE(text->isHidden());
  notes->OnPhoneNote(Make(Kind::Sent, 0, 0, 1));
  EXPECT_TRUE(text->isHidden());
  notes->OnPhoneNote(Make(Kind::Sending, 1, 2));
  // No note at all also ends the display, just as Sent does; the Sending note before it made the
  // label visible again.
  notes->OnPhoneNote(std::nullopt);
  EXPECT_TRUE(text->isHidden());
}

TEST_F(PhoneNotesTest, ProgressToastsAreKeyedPerFileAndTheHomeHearsChangesOnly) {
  Notices(true);
  notes->OnPhoneNote(Make(Kind::Sending, 10, 100));
  // The card's address is kept to tell an update in place from a replacement.
  QWidget* first = window->Toasts()->Card();
  notes->OnPhoneNote(Make(Kind::Sending, 45, 100));
  EXPECT_EQ(window->Toasts()->Card(), first);  // updated in place
  EXPECT_TRUE(Toast().contains("45%"));
  notes->OnPhoneNote(Make(Kind::Sending, 45, 100));
  EXPECT_EQ(refreshes, 2);  // 10 %, 45 %; the second 45 % is no change
  // The next file to the same phone is a new card that replaces the first.
  Note next = Make(Kind::Sending, 1, 100);
  // The file name is part of the toast's key, so changing it alone is enough to get another card.
  next.FileName = "b.jpg";
  notes->OnPhoneNote(next);
  EXPECT_NE(window->Toasts()->Card(), first);
  EXPECT_TRUE(Toast().contains("b.jpg"));
  EXPECT_EQ(refreshes, 3);
  notes->OnPhoneNote(Make(Kind::Text));
  EXPECT_EQ(refreshes, 4);  // back to no progress
  EXPECT_FALSE(notes->PhoneProgressText());
  // Progress was already none after the Text note, so a second note without progress must not
  // refresh again.
  notes->OnPhoneNote(Make(Kind::Clip));
  EXPECT_EQ(refreshes, 4);
}

TEST_F(PhoneNotesTest, ReceivedFilesOfferTheFileOrTheFolderAndNeverRunAProgram) {
  Notices(true);
  fs::path folder = Sys::DataHome() / "received";
  fs::create_directories(folder);
  std::ofstream(folder / "photo.jpg") << "12345";
  std::ofstream(folder / "notes.txt") << "123";
  // This file has no execute bit, so only its extension can send the toast to the folder. The next
  // one, "tool", is the opposite case: no extension, but mode 0700.
  std::ofstream(folder / "run.desktop") << "[Desktop Entry]";
  std::ofstream(folder / "tool") << "#!/bin/sh";
  ::chmod((folder / "tool").c_str(), 0700);

  struct Case {
    std::vector<std::string> names;
    fs::path opens;
  };
  // One plain file opens itself. Several names, a program, or a name with no usable last part open
  // the folder, so the button is there in every row.
  std::vector<Case> cases = {
      {{"photo.jpg"}, folder / "photo.jpg"},
      {{"photo.jpg", "notes.txt"}, folder},
      {{"run.desktop"}, folder},
      {{"tool"}, folder},
      {{"../../photo.jpg"}, folder / "photo.jpg"},  // cut to its base name
      {{".."}, folder},
  };
  for (const auto& c : cases) {
    Note n = Make(Kind::Files);
    n.Names = c.names;
    n.Folder = folder.string();
    window->Toasts()->Clear();
    notes->OnPhoneNote(n);
    auto* card = window->Toasts()->Card();
    ASSERT_NE(card, nullptr);
    // The button is pressed for real, which also checks that the action still works after
    // OnPhoneNote has returned.
    QPushButton* action = card->findChild<QPushButton*>();
    ASSERT_NE(action, nullptr) << c.names[0];
    opened.clear();
    action->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], c.opens) << c.names[0];
  }
  // The size sums the files that exist (5 + 3 bytes); a missing one counts 0.
  Note n = Make(Kind::Files);
  n.Names = {"photo.jpg", "notes.txt", "gone.bin"};
  n.Folder = folder.string();
  notes->OnPhoneNote(n);
  EXPECT_TRUE(Toast().contains("8 B") || Toast().contains("8B")) << Toast().toStdString();
  // The received-files notice can be switched off on its own.
  Prefs::SetBool(PhoneNotes::ReceivedNoticeKey, false);
  // Notices as a whole are still on here, so only the separate setting can keep the card away.
  window->Toasts()->Clear();
  notes->OnPhoneNote(n);
  EXPECT_EQ(window->Toasts()->Card(), nullptr);
}

class DevicesBarTest : public ::testing::Test, public Tests::WithMainWindow {
 protected:
  DevicesBarTest() {
    DevicesBar::Neighbours h;
    // The prefix makes it visible in tooltips and menu texts that the status came from this
    // callback.
    h.peerStatus = [](const Link::Peer& p) { return "status of " + p.Name; };
    // Stands in for the file dialog: it records what was asked and returns pickAnswer, where an
    // empty list means that the user cancelled.
    h.pick = [this](QWidget*, const QString& title, bool folders) {
      picks.emplace_back(title.toStdString(), folders);
      return pickAnswer;
    };
    h.openFolder = [this](const fs::path& p) { openedFolders.push_back(p); };
    bar = new DevicesBar(&phone, h, window.get());
  }
  Tests::RecordingPhone phone;
  DevicesBar* bar = nullptr;
  std::vector<std::pair<std::string, bool>> picks;
  std::vector<std::string> pickAnswer;
  std::vector<fs::path> openedFolders;
};

TEST_F(DevicesBarTest, BadgeCountsDevicesAndLinkedOnes) {
  bar->RenderDevicesBar();
  EXPECT_EQ(bar->Button(), nullptr);  // no device: no button
  EXPECT_TRUE(bar->DevicesText()->isHidden());

  phone.Add("p1", "Pixel", true, true);
  phone.Add("p2", "Tab", false, true);
  // Three devices are listed but only p1 is linked, so the badge counts 3 and the tooltip names
  // both 3 and 1.
  phone.Add("p3", "Old", false, false);
  bar->RenderDevicesBar();
  ASSERT_NE(bar->Button(), nullptr);
  EXPECT_EQ(bar->Glyph()->Count(), 3);
  EXPECT_FALSE(bar->Glyph()->Idle());
  EXPECT_EQ(bar->Glyph()->BadgeTone().Color(), Ui::OkTone.Color());
  EXPECT_TRUE(bar->Button()->toolTip().contains("3") && bar->Button()->toolTip().contains("1"))
      << bar->Button()->toolTip().toStdString();

  // An unchanged list keeps the button itself.
  QToolButton* same = bar->Button();
  bar->RenderDevicesBar();
  EXPECT_EQ(bar->Button(), same);

  // A device that drops from linked to nearby is a change: the badge goes idle.
  phone.devices[0].linked = false;
  bar->RenderDevicesBar();
  ASSERT_NE(bar->Button(), nullptr);
  EXPECT_NE(bar->Button(), same);
  EXPECT_TRUE(bar->Glyph()->Idle());
  EXPECT_EQ(bar->Glyph()->BadgeTone().Color(), Ui::FaintTone.Color());

  // The link's change event rebuilds on the UI thread.
  phone.devices.clear();
  phone.Changed();
  // The rebuild is posted, so the button goes only once the queue has run.
  Tests::PumpPosted();
  EXPECT_EQ(bar->Button(), nullptr);
}

TEST_F(DevicesBarTest, MenuOffersTheClipboardOnlyToLinkedDevices) {
  phone.Add("p1", "Pixel", true, true);
  phone.Add("p2", "Tab", false, false);
  bar->RenderDevicesBar();
  QMenu* menu = bar->DevicesMenu(bar->Button(), false);
  auto rows = menu->findChildren<QWidget*>("DeviceRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_NE(rows[0]->findChild<QToolButton*>("SendClipboard"), nullptr);
  // The unlinked device still gets a row, with file and folder buttons but no clipboard button.
  EXPECT_EQ(rows[1]->findChild<QToolButton*>("SendClipboard"), nullptr);
  EXPECT_TRUE(rows[0]->toolTip().startsWith("status of Pixel"));
  rows[0]->findChild<QToolButton*>("SendClipboard")->click();
  EXPECT_EQ(phone.sentClips, std::vector<std::string>{"p1"});

  // Files: the picker's answer goes to that device; a cancelled pick sends nothing.
  pickAnswer = {"/tmp/a", "/tmp/b"};
  // The second value of the recorded pick says whether folders were asked for. The unlinked p2 can
  // be sent files all the same.
  rows[1]->findChild<QToolButton*>("SendFolder")->click();
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_TRUE(picks[0].second);
  ASSERT_EQ(phone.sentFiles.size(), 1u);
  EXPECT_EQ(phone.sentFiles[0].first, "p2");
  pickAnswer.clear();
  rows[1]->findChild<QToolButton*>("SendFiles")->click();
  // The count stays at 1 because the cancelled pick must not start an empty transfer.
  EXPECT_EQ(phone.sentFiles.size(), 1u);

  // The download folder is made and opened.
  QAction* last = menu->actions().back();
  last->trigger();
  ASSERT_EQ(openedFolders.size(), 1u);
  // Checked on disk, because the entry has to create the folder before handing it to openFolder.
  EXPECT_TRUE(fs::is_directory(openedFolders[0]));
  delete menu;
}

TEST_F(DevicesBarTest, APhonesEntryOpensItsFilesWhenTheProgramOffersTheWindow) {
  phone.Add("p1", "Pixel", true, true);
  bar->RenderDevicesBar();
  // The fixture's bar was built without browseFiles, so its menu must not offer the entry.
  QMenu* plain = bar->DevicesMenu(bar->Button(), false);
  EXPECT_EQ(plain->findChild<QToolButton*>("BrowseFiles"), nullptr);
  delete plain;
  std::vector<std::string> browsed;
  DevicesBar::Neighbours h;
  h.browseFiles = [&](const Link::Peer& p) { browsed.push_back(p.Id); };
  // A second bar over the same phone is needed because the neighbours are handed over at
  // construction.
  auto* own = new DevicesBar(&phone, h, window.get());
  own->RenderDevicesBar();
  QMenu* menu = own->DevicesMenu(own->Button(), false);
  auto* browse = menu->findChild<QToolButton*>("BrowseFiles");
  ASSERT_NE(browse, nullptr);
  browse->click();
  EXPECT_EQ(browsed, std::vector<std::string>{"p1"});
  delete menu;
}

TEST_F(DevicesBarTest, PairedDevicesAreListedAndOneCanBeForgotten) {
  // The last field says whether the device is connected now: d1 gets the matching tooltip and
  // keeps the badge from being idle.
  std::vector<PairedDevice> paired{{"d1", "Phone", true}, {"d2", "Tablet", false}};
  std::vector<std::string> forgotten;
  DevicesBar::Neighbours h;
  h.pairedDevices = [&] { return paired; };
  h.forgetPaired = [&](const std::string& id) {
    forgotten.push_back(id);
    // The list shrinks inside the callback, so the bar sees one device when it asks pairedDevices
    // again.
    std::erase_if(paired, [&](const PairedDevice& d) { return d.id == id; });
  };
  auto* own = new DevicesBar(&phone, h, window.get());
  own->RenderDevicesBar();
  ASSERT_NE(own->Button(), nullptr);  // paired devices alone show the button
  EXPECT_EQ(own->Glyph()->Count(), 2);
  EXPECT_FALSE(own->Glyph()->Idle());
  QMenu* menu = own->DevicesMenu(own->Button(), false);
  auto rows = menu->findChildren<QWidget*>("PairedRow");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->toolTip().toStdString(), Base::Lang::Tr("지금 연결됨"));
  rows[1]->findChild<QToolButton*>("ForgetPaired")->click();
  EXPECT_EQ(forgotten, std::vector<std::string>{"d2"});
  ASSERT_NE(own->Button(), nullptr);
  // Read without pumping the queue: the badge has to be right as soon as the click returns.
  EXPECT_EQ(own->Glyph()->Count(), 1);
  // Posted work runs here, while the lists that the callbacks capture by reference still exist.
  Tests::PumpPosted();
}

TEST_F(DevicesBarTest, DroppedFilesGoAtOnceToTheOneDeviceElseThroughAMenu) {
  phone.Add("p1", "Pixel", true, true);
  bar->RenderDevicesBar();
  // With a single device there is nothing to choose, so no menu comes back and the files are
  // already sent.
  EXPECT_EQ(bar->SendDroppedFiles(bar->Button(), {"/tmp/x"}, false), nullptr);
  ASSERT_EQ(phone.sentFiles.size(), 1u);
  EXPECT_EQ(phone.sentFiles[0], (std::pair<std::string, std::vector<std::string>>{"p1", {"/tmp/x"}}));

  phone.Add("p2", "Tab", false, false);
  QMenu* menu = bar->SendDroppedFiles(bar->Button(), {"/tmp/x", "/tmp/y"}, false);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(menu->actions()[1]->text().contains("Tab") && menu->actions()[1]->text().contains("status of Tab"));
  // Still only the first transfer: building the menu sends nothing until an entry is chosen.
  EXPECT_EQ(phone.sentFiles.size(), 1u);
  menu->actions()[1]->trigger();
  ASSERT_EQ(phone.sentFiles.size(), 2u);
  EXPECT_EQ(phone.sentFiles[1].first, "p2");
  // Both dropped files travel in one transfer, not one each.
  EXPECT_EQ(phone.sentFiles[1].second.size(), 2u);
  delete menu;
}

}  // namespace
}  // namespace Pylonar::UI
