// The floating bar of shared sessions and the chat window of the current one: one of each per
// process, made here and handed to the web remote and, in the support mode, to the support
// room's serving sessions.
#pragma once

#include <functional>
#include <memory>

namespace Pylonar::UI {
class SupportChatWindow;
class WebRemoteBar;
}  // namespace Pylonar::UI

namespace Pylonar {

struct SessionBars {
  std::unique_ptr<UI::WebRemoteBar> bar;
  std::unique_ptr<UI::SupportChatWindow> chat;
  ~SessionBars();
};

// `supportMode`: the support-only run, which keeps the chat window's size for the run only.
std::unique_ptr<SessionBars> MakeSessionBars(bool supportMode);

// Viewers of the link stream get the link viewer's bar while their stream runs (the phone
// link's stream hook, when nothing else took it); `bar` is read on the UI thread.
void ShowLinkViewers(std::function<UI::WebRemoteBar*()> bar);

// The support room's serving sessions show themselves on `bars`: the support bar with its
// hang-up, chat, files and clipboard switch, and the chat window of the helper.
void ServeSupportOn(SessionBars& bars);

}  // namespace Pylonar
