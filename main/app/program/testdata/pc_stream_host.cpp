// The host side of a PC stream for the tests of the real program: streams the screen of the X
// display in DISPLAY to every viewer that proves the link secret on a loopback port, with the
// display's windows to pick from and its clipboard shared.
//   pc_stream_host <port file> <link secret> <media library>
// The port is written to the port file once the listener is up; the host runs until killed.
#include <cstdio>
#include <fstream>
#include <thread>

#include "main/base/prefs.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/windows/session_windows.h"
#include "main/link/link.h"
#include "main/link/pipe.h"
#include "main/link/test_util.h"
#include "platform/x11clipboard/x11_clipboard.h"

using namespace Pylonar;
namespace PL = Link::PylonarLink;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string portFile = argv[1], secret = argv[2];
  Companion::ScreenStreamNative::UseLibraryFile(argv[3]);
  // No address look-up outside this machine.
  Base::Prefs::SetString("udpStunServer1", "");
  Base::Prefs::SetString("udpStunServer2", "");
  Companion::StreamNeighbours n;
  n.udpOnLinkPort = false;
  n.windows = &Companion::StreamSessionWindows::Make;
  n.clipboard = {[] { return Sys::X11Clipboard::ReadText(); },
                 [](const std::string& text) { return Sys::X11Clipboard::WriteText(text); }};

  Tests::Link::Listener listener;
  {
    std::ofstream out(portFile + ".part");
    out << listener.Port() << "\n";
  }
  std::rename((portFile + ".part").c_str(), portFile.c_str());
  for (;;) {
    auto socket = listener.Accept();
    if (!socket) continue;
    std::thread([socket, secret, n] {
      try {
        auto channel = PL::Accept(std::make_shared<Link::SocketPipe>(socket, false), secret, "desk-pc", "Desk PC");
        if (auto request = PL::ReceiveJson(*channel)) Companion::LinkStream::Handle(n, channel, *request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "pc_stream_host: %s\n", e.what());
      }
    }).detach();
  }
}
