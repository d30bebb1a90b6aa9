/*
 * Wires the phone link, the title bar's devices button, the phone notes and the transfer cards
 * together for one main window. Signals from the link are posted through UiTimer and reach the
 * widgets through weak pointers, so a late call finds nothing instead of a destroyed object.
 */
#include "main/ui/devices/devices_attach.h"

#include <QHBoxLayout>
#include <QPointer>

#include "main/ui/devices/devices_bar.h"
#include "main/ui/devices/phone_notes.h"
#include "main/ui/devices/transfer_windows.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar::UI {

namespace {
class Attached : public DevicesAttach {
 public:
  Attached(MainWindow* window, std::shared_ptr<Link::PhoneDevices> phone, Neighbours neighbours) : phone_(std::move(phone)) {
    // Opened before the check below, so the transfer cards exist without a phone link as well.
    mini_ = MiniTransfer::Open(window, {neighbours.showTransfers});
    if (!phone_ || !window || !window->Title().Tools()) return;
    auto* tools = static_cast<QHBoxLayout*>(window->Title().Tools()->layout());
    DevicesBar::Neighbours barNeighbours;
    barNeighbours.openStream = neighbours.openStream;
    barNeighbours.manage = neighbours.manage;
    barNeighbours.browseFiles = neighbours.browseFiles;
    barNeighbours.pairedDevices = neighbours.pairedDevices;
    barNeighbours.forgetPaired = neighbours.forgetPaired;
    bar_ = new DevicesBar(phone_.get(), std::move(barNeighbours), window->Title().Tools());
    tools->insertWidget(0, bar_, 0, Qt::AlignVCenter);
    notes_ = std::make_shared<PhoneNotes>(window, bar_->DevicesText(), PhoneNotes::Neighbours{neighbours.refreshPhoneProgress, {}});
    // A weak pointer, so that a note still waiting to be delivered does not keep `notes_` alive.
    std::weak_ptr<PhoneNotes> weak = notes_;
    noted_ = phone_->Noted.connect([weak](const Link::PhoneLink::Note& note) {
      UiTimer::Post([weak, note] {
        if (auto notes = weak.lock()) notes->OnPhoneNote(note);
      });
    });
    if (neighbours.watchPaired) {
      neighbours.watchPaired([bar = bar_] {
        UiTimer::Post([bar] {
          if (bar) bar->RenderDevicesBar();
        });
      });
    }
    // The first drawing; later ones follow from changes.
    bar_->RenderDevicesBar();
  }

 private:
  std::shared_ptr<Link::PhoneDevices> phone_;
  QPointer<DevicesBar> bar_;
  std::shared_ptr<PhoneNotes> notes_;
  // Declared last and therefore destroyed first: the signals are disconnected before the members
  // above go away.
  boost::signals2::scoped_connection mini_, noted_;
};
}  // namespace

std::unique_ptr<DevicesAttach> DevicesAttach::Attach(MainWindow* window, std::shared_ptr<Link::PhoneDevices> phone,
                                                     Neighbours neighbours) {
  return std::make_unique<Attached>(window, std::move(phone), std::move(neighbours));
}

}  // namespace Pylonar::UI
