// Dead keys and Compose of this PC's keyboard, composed by the view itself from the keys in the
// order they come: the toolkit's own composing hands its character on at once while the plain
// keys read with it still wait in its queue, so a character made in a burst went ahead of the
// keys typed before it.
#pragma once

#include <cstdint>
#include <string>

struct xkb_context;
struct xkb_compose_table;
struct xkb_compose_state;

namespace Pylonar::Companion {

class KeyComposer {
 public:
  // The compose table of the person's locale (LC_ALL, LC_CTYPE, LANG, as the toolkit reads it).
  KeyComposer();
  ~KeyComposer();
  KeyComposer(const KeyComposer&) = delete;
  KeyComposer& operator=(const KeyComposer&) = delete;

  // What a pressed key's symbol did: nothing (no sequence holds it: the key goes on as it
  // is), a step of a sequence (the key is used up), the sequence's end with its characters in
  // `text`, or a sequence broken by this key (forgotten; the key goes on as it is).
  enum class Step { None, Composing, Composed, Broken };
  Step Feed(uint32_t keysym, std::string& text);
  void Reset();
  bool Usable() const { return state_ != nullptr; }

  // Whether the toolkit's input method is its own composing (no input method named, or that
  // one): then the view composes and takes no input method's text.
  static bool ToolkitComposes();

 private:
  xkb_context* context_ = nullptr;
  xkb_compose_table* table_ = nullptr;
  xkb_compose_state* state_ = nullptr;
};

}  // namespace Pylonar::Companion
