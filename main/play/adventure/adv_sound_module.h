// The sound module: the adventure's sound output over PulseAudio and FFmpeg, a shared module
// in the plugins folder beside the program, opened on the first sound so that the program does
// not load FFmpeg at start. Its one export makes the output; the program owns what it returns.
#pragma once

#include "main/play/adventure/adv_sound.h"

namespace Pylonar::Play {

// The module's file, relative to the program's folder.
inline constexpr const char* SoundModuleFile = "plugins/libpylonar-adventure-sound.so";
inline constexpr const char* MakeSoundOutExport = "pylonar_make_sound_out";

// Where the module's own messages go (a line of text, without its end).
using SoundLogFn = void (*)(const char* line);
using MakeSoundOutFn = AdvSoundOut* (*)(SoundLogFn log);

}  // namespace Pylonar::Play
