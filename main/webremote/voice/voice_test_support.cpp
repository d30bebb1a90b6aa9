/*
 * Readies the process for the voice page in one static initializer, which runs once even with
 * several callers: a private PulseAudio, its tone source, the web engine's environment, then the
 * Qt application. The outcome is kept, so a failed first try is reported again and not retried.
 */
#include "main/webremote/voice/voice_test_support.h"

#include <unistd.h>

#include <QApplication>

#include "main/kit/kit_test_app.h"
#include "testsupport/pulse_daemon.h"

namespace Pylonar::Tests {

std::string VoiceSetup() {
  static const std::string why = [] {
    static PulseDaemon pulse;
    std::string reason;
    if (!pulse.Start({"sink_name=speakers"}, &reason)) return reason;
    if (!pulse.Pactl({"load-module", "module-sine-source", "source_name=tone", "frequency=440"}) ||
        !pulse.Pactl({"set-default-source", "tone"}))
      return std::string("the tone source did not load: ") + pulse.Log();
    // The sandbox cannot start as root; the program itself never turns it off.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            "--disable-gpu --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns");
    // Qt wants this attribute set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    KitApp();
    return std::string();
  }();
  return why;
}

}  // namespace Pylonar::Tests
