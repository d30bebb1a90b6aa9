// What the program's composition root uses of the play games. Only the interface is declared
// here; the program hands the games in.
#pragma once

namespace Pylonar::Play {

class PlayServices {
 public:
  virtual ~PlayServices() = default;
  // Saves the adventure's state now.
  virtual void FlushAdventure() = 0;
  // Attaches the play saves to the main window.
  virtual void RegisterSaves() = 0;
};

}  // namespace Pylonar::Play
