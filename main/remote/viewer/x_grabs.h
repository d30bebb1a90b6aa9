// The X server's keyboard and pointer grabs of the stream view, on the toolkit's own X
// connection (given as an opaque display): the keyboard taken from the desktop's shortcuts,
// and the captured pointer held inside a rectangle of a window.
#pragma once

#include <cstdint>

namespace Pylonar::Companion::XGrabs {

// True when the keyboard now goes to `window` alone.
bool GrabKeyboard(void* display, unsigned long window);
void UngrabKeyboard(void* display);

// An input-only child of `parent` at the rectangle (made on the first call, moved after),
// mapped; the pointer's confinement. Returns the window.
unsigned long PlaceConfine(void* display, unsigned long parent, unsigned long confine, int x, int y, unsigned w,
                           unsigned h);
// True when the pointer's events go to `window` and the pointer stays inside `confine`.
bool GrabPointer(void* display, unsigned long window, unsigned long confine);
// Frees the pointer and unmaps the confinement (0: none).
void UngrabPointer(void* display, unsigned long confine);
void DestroyWindow(void* display, unsigned long window);
// Asks the X server to send no release for a key it repeats, only further presses (XKB's
// detectable auto-repeat, for the connection). True when it does: then every release the
// toolkit reports is a real one, whatever its timing.
bool DetectableAutoRepeat(void* display);

}  // namespace Pylonar::Companion::XGrabs
