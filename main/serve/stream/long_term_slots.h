// The encoder's two long-term reference slots as a viewer session sees them: the frame marked
// in each and whether the viewer acknowledged it. A recovery predicts from the newer
// acknowledged slot; the encoder then forgets every picture after it, so the other slot's mark,
// if newer, is forgotten here too (else a later recovery would predict from a picture the
// encoder no longer holds, and the viewer's picture would break).
#pragma once

#include <cstdint>

namespace Pylonar::Companion {

struct LongTermSlots {
  int64_t ids[2] = {-1, -1};
  bool acked[2] = {false, false};

  void Mark(int slot, int64_t id) {
    ids[slot] = id;
    acked[slot] = false;
  }
  void Reset() { *this = {}; }
  void Acknowledge(int64_t id) {
    for (int i = 0; i < 2; ++i)
      if (ids[i] >= 0 && ids[i] == id) acked[i] = true;
  }
  // The slot a recovery predicts from, -1 for none (a key frame).
  int Use() {
    int slot = -1;
    if (acked[0] && ids[0] >= 0) slot = 0;
    if (acked[1] && ids[1] >= 0 && (slot < 0 || ids[1] > ids[0])) slot = 1;
    if (slot >= 0 && ids[slot ^ 1] > ids[slot]) Mark(slot ^ 1, -1);
    return slot;
  }
};

}  // namespace Pylonar::Companion
