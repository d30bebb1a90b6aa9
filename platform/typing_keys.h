// The keys that type characters a keyboard layout has no key for, shared by the X11 and the
// Wayland input: a fixed number of slots (spare key codes, keys of a typing keymap), each
// standing for one key symbol at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Pylonar::Sys {

// A symbol keeps its slot while it is among the most recently pressed, so the characters of one
// text do not share a key whose meaning changes under them; a new symbol takes the slot pressed
// longest ago that is not held.
class TypingKeys {
 public:
  explicit TypingKeys(size_t count) : slots_(count) {}
  struct Pick {
    size_t slot = 0;
    // The slot stands for the symbol only from now on (its key must be bound to it).
    bool bind = false;
    // When the slot's earlier symbol was last pressed (0: never), in the caller's stamps.
    uint64_t before = 0;
  };
  // The slot of `sym` for a press at `stamp` (stamps grow), marked held; none when every
  // slot is held.
  std::optional<Pick> Press(uint32_t sym, uint64_t stamp);
  // The slot `sym` holds for `stamp` without pressing it (a text's symbols made ready at once).
  std::optional<Pick> Reserve(uint32_t sym, uint64_t stamp);
  // The held slot of `sym`, no longer held; none when it was not pressed.
  std::optional<size_t> Release(uint32_t sym);
  // The slot standing for `sym`, none when no slot does.
  std::optional<size_t> Find(uint32_t sym) const;
  // The symbol of a slot (0: none yet).
  uint32_t Symbol(size_t slot) const { return slots_[slot].sym; }
  size_t Count() const { return slots_.size(); }

 private:
  struct Slot {
    uint32_t sym = 0;
    uint64_t used = 0;
    bool held = false;
  };
  std::vector<Slot> slots_;
};

inline std::optional<TypingKeys::Pick> TypingKeys::Reserve(uint32_t sym, uint64_t stamp) {
  Slot* pick = nullptr;
  for (Slot& s : slots_)
    if (s.sym == sym && sym != 0) {
      pick = &s;
      break;
    }
  Pick out;
  if (pick == nullptr) {
    for (Slot& s : slots_)
      if (!s.held && (pick == nullptr || s.used < pick->used)) pick = &s;
    if (pick == nullptr) return std::nullopt;
    out.bind = true;
    out.before = pick->used;
    pick->sym = sym;
  }
  pick->used = std::max(pick->used, stamp);
  out.slot = static_cast<size_t>(pick - slots_.data());
  return out;
}

inline std::optional<size_t> TypingKeys::Find(uint32_t sym) const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (sym != 0 && slots_[i].sym == sym) return i;
  return std::nullopt;
}

inline std::optional<TypingKeys::Pick> TypingKeys::Press(uint32_t sym, uint64_t stamp) {
  std::optional<Pick> p = Reserve(sym, stamp);
  if (p) slots_[p->slot].held = true;
  return p;
}

inline std::optional<size_t> TypingKeys::Release(uint32_t sym) {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].held && slots_[i].sym == sym) {
      slots_[i].held = false;
      return i;
    }
  return std::nullopt;
}

}  // namespace Pylonar::Sys
