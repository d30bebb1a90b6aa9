#include "main/remote/viewer/key_compose.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>

namespace Pylonar::Companion {

namespace {

const char* Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* v = std::getenv(name); v != nullptr && *v != 0) return v;
  return "C";
}

}  // namespace

KeyComposer::KeyComposer() {
  context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context_) return;
  table_ = xkb_compose_table_new_from_locale(context_, Locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  // An unknown locale composes as the C locale does.
  if (!table_) table_ = xkb_compose_table_new_from_locale(context_, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (table_) state_ = xkb_compose_state_new(table_, XKB_COMPOSE_STATE_NO_FLAGS);
}

KeyComposer::~KeyComposer() {
  if (state_) xkb_compose_state_unref(state_);
  if (table_) xkb_compose_table_unref(table_);
  if (context_) xkb_context_unref(context_);
}

KeyComposer::Step KeyComposer::Feed(uint32_t keysym, std::string& text) {
  text.clear();
  if (!state_ || keysym == 0) return Step::None;
  // A modifier's symbol neither takes part in a sequence nor breaks one.
  if (xkb_compose_state_feed(state_, keysym) == XKB_COMPOSE_FEED_IGNORED) return Step::None;
  switch (xkb_compose_state_get_status(state_)) {
    case XKB_COMPOSE_COMPOSING: return Step::Composing;
    case XKB_COMPOSE_COMPOSED: {
      char buffer[64] = "";
      xkb_compose_state_get_utf8(state_, buffer, sizeof buffer);
      text = buffer;
      xkb_compose_state_reset(state_);
      // A sequence that ends in a symbol without characters makes nothing to type.
      return text.empty() ? Step::Composing : Step::Composed;
    }
    case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(state_); return Step::Broken;
    case XKB_COMPOSE_NOTHING:
    default: return Step::None;
  }
}

void KeyComposer::Reset() {
  if (state_) xkb_compose_state_reset(state_);
}

bool KeyComposer::ToolkitComposes() {
  const char* im = std::getenv("QT_IM_MODULE");
  return im == nullptr || *im == 0 || std::strcmp(im, "compose") == 0;
}

}  // namespace Pylonar::Companion
