// The macro windows of RDP sessions in the program: the views' macro tool and list, the key
// combination dialog and saved hosts they ask for, the QR pane of the text reader, the
// account's other PCs of UI element steps, and the schedule timer of the main window.
#pragma once

#include <functional>

namespace Pylonar::UI {
class MainWindow;
}
namespace Pylonar::Cloud {
class CloudSync;
}

namespace Pylonar {

// `cloud` gives the program's account when there is one (asked at each question).
void WireMacros(UI::MainWindow* main, std::function<Cloud::CloudSync*()> cloud);

}  // namespace Pylonar
