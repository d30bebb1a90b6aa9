// The transfers panel's visible state without its widgets: hidden, folded to its header
// (compact), pinned open by the person, and the moment the last running batch ended. The
// panel feeds it what it reads of the queue on every tick and does what the step answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::UI {

class PanelState {
 public:
  static constexpr int64_t FoldAfterMs = 3000;
  static constexpr int64_t HideAfterMs = 7000;

  // The pop-up mode setting: Manual never opens by itself, Automatic folds and hides when idle,
  // Open opens by itself and stays.
  enum class Mode { Automatic, Manual, Open };
  static Mode ParseMode(const std::string& text);
  static constexpr const char* AutomaticText = "auto";
  static constexpr const char* ManualText = "manual";
  static constexpr const char* OpenText = "open";

  struct Reading {
    bool any = false;          // the queue holds a batch
    bool running = false;      // a batch runs
    int64_t version = 0;       // the queue's version counter
    bool pointerOver = false;  // the pointer rests on the panel
    Mode mode = Mode::Automatic;
    bool listOn = true;        // the list setting
    int64_t nowMs = 0;         // tick clock
  };
  struct Step {
    bool visible = false;  // show the panel exactly when true
    bool rebuild = false;  // rebuild the header and the cards
    bool summary = false;  // raise the summary event without a rebuild (emptied queue)
  };

  // The transfers button on a closed panel.
  void OpenPinned();
  // A new batch started; false when the mode keeps the panel as it is (then only a refresh).
  bool OpenOnBatch(Mode mode);
  void Hide() { hidden = true; }
  // Forces the next step to rebuild.
  void Invalidate() { lastVersion = -1; }
  Step Refresh(const Reading& r);
  // Whether the card list shows.
  bool ListShows(bool listOn, bool snapshotEmpty) const { return (listOn && !compact) || snapshotEmpty; }

  bool hidden = true;
  bool compact = false;
  bool pinned = false;
  std::optional<int64_t> idleSince;  // none: not idle
  int64_t lastVersion = -1;
};

}  // namespace Pylonar::UI
