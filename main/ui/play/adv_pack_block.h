// The music pack's block of the adventure's sound settings: nothing while the music is off or
// the pack is whole; while it downloads, how many of its files are here; after a failed
// download, a line saying so and a button to try again; otherwise a button that fetches it,
// naming its size. It follows the pack's progress while it is shown. UI thread only.
#pragma once

class QWidget;

namespace Pylonar::Play {
class AdvSound;
}

namespace Pylonar::UI {

class AdvPackBlock {
 public:
  static QWidget* Make(Play::AdvSound& sound);
  // Shows the pack's state of now (after the music was switched on or off).
  static void Refresh(QWidget* block);
};

}  // namespace Pylonar::UI
