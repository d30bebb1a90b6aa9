// The sync dialogs on a real X display for a person to look at, against an account set by
// hand: the sync page, the devices tab, the waiting card, the typed deletion confirmation and
// the history dialog. Each is grabbed from the screen into <folder>/<name>.png.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "main/base/prefs.h"
#include "main/kit/demo_support.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/ui/syncdialogs/recording_sync_account.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/syncdialogs/sync_history_dialog.h"
#include "platform/clock.h"

using namespace Pylonar;
using Kind = UI::SyncState::Kind;

int main(int argc, char** argv) {
  Tests::DemoApp demo(argc, argv);
  if (!demo.HasFolder()) return 2;
  Tests::RecordingSyncAccount acc;
  // Read once, so the times below keep fixed distances from each other however long the shots
  // take.
  int64_t now = Sys::UnixMs();
  // The id doubles as the display name.
  auto dev = [&](std::string id, std::string kind, bool approved, int64_t seen) {
    Cloud::CloudDevice d;
    d.Id = id;
    d.Name = id;
    d.Kind = kind;
    d.Approved = approved;
    d.LastSeen = seen;
    return d;
  };
  auto self = dev("LAB-PC", "pc", true, now);
  self.IsCurrent = true;
  auto asking = dev("Office laptop", "pc", false, 0);
  // The request ends 600'000 ms, or ten minutes, after `now`. The approved devices below were last
  // seen one hour and one day before it.
  asking.ExpiresAt = now + 600'000;
  acc.devices = {self, dev("Home desktop", "pc", true, now - 3'600'000), dev("Pixel 8", "phone", true, now - 86'400'000),
                 asking};
  acc.state = UI::SyncState{Kind::Running, false, 0, now - 120'000};
  acc.days.days = std::vector<UI::SyncHistoryDay>{{20450, "2025-12-28", 12, 3}, {20449, "2025-12-27", 4, 0}};
  acc.days.keep = true;
  acc.trash.docs = std::vector<UI::SyncTrashedDoc>{{"docs", "h7", "host", "build server", now - 7'200'000}};
  UI::SyncDialog dialogs;
  dialogs.Use(&acc, {});

  QWidget owner;
  owner.resize(1000, 720);
  owner.setWindowTitle("Pylonar");
  owner.show();
  // Has to be called before the dialog it is meant for, because it arms the shot for the next one
  // to open.
  auto shoot = [&](const char* name, std::function<void(UI::Modal*)> then) { demo.ShootNextDialog(name, then, 900); };
  dialogs.RememberedTab = 0;
  // `asking` is the last entry, so this takes the open request out for the first shot. It goes
  // back in before the second.
  acc.devices.pop_back();
  shoot("sync-page", {});
  dialogs.Open(&owner);
  acc.devices.push_back(asking);
  shoot("devices-tab", {});
  dialogs.Open(&owner);
  // The deadline counts from the `now` read at the start, not from this shot.
  acc.state = UI::SyncState{Kind::WaitingApproval, false, 0, 0, "LAB-PC", now + 61'000};
  shoot("waiting-card", {});
  dialogs.Open(&owner);
  acc.state = UI::SyncState{Kind::Running, false, 0, now - 120'000};
  // Fills in the tick and the typed word before the grab. A widget that is not found is skipped,
  // and the shot is still taken.
  shoot("delete-confirmation", [](UI::Modal* m) {
    if (auto* t = m->findChild<QCheckBox*>("deleteTick")) t->setChecked(true);
    if (auto* i = m->findChild<QLineEdit*>("deleteWord")) i->setText(UI::SyncDialog::ConfirmWord(false));
  });
  dialogs.ConfirmDelete(&owner, nullptr, false);
  shoot("history", {});
  // Shows the two days and the one deleted host set on `acc` above.
  UI::SyncHistoryDialog::Show(&owner, &acc);
  return 0;
}
