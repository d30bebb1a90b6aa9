// The voice page's surroundings in tests: one Qt application and one private PulseAudio for the
// test process (the web engine keeps its first audio server for good). This PC's microphone is
// a 440 Hz tone source of that PulseAudio, its speakers a null sink. Test programs that run the
// voice page link pylonar_voice_test_peer.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "main/link/rtc/rtc_fixture.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// Readies the process for the voice page once: empty when it is ready, else why voice cannot
// run here (PulseAudio did not start, or its tone source did not load).
std::string VoiceSetup();

}  // namespace Pylonar::Tests

// At the start of a test that runs the voice page: skips it where voice cannot run. The page's
// links gather on this machine only (no outside STUN server).
#define PYLONAR_VOICE_SETUP()                                                         \
  do {                                                                                \
    PYLONAR_REQUIRE_TOOL("pulseaudio");                                               \
    ::Pylonar::Link::RtcTest::UseLoopbackOnly();                                      \
    if (auto why = ::Pylonar::Tests::VoiceSetup(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)
