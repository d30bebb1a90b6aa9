// The macro windows of RDP sessions in the program: the views' macro tool and list, the key
// combination dialog and saved hosts they ask for, the QR pane of the text reader, and the
// schedule timer of the main window.
#pragma once

namespace Pylonar::UI {
class MainWindow;
}

namespace Pylonar {

void WireMacros(UI::MainWindow* main);

}  // namespace Pylonar
