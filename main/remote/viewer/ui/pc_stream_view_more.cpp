// The stream view's window list and shared clipboard.
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_view.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& line) { Base::App::Log("Stream view: " + line); }
}  // namespace

// Both callbacks hand their work to post with their own copy of the data, because the references
// they receive need not outlive the call.
void PcStreamView::HookWindowsAndClipboard(PcStreamClient& c, const std::function<void(std::function<void()>)>& post) {
  // Forgets the last shared text, so the first ClipToPc after this sends even a text that was
  // shared before.
  lastClipboard_.clear();
  c.Controls().WindowsListed = [this, post](const std::vector<StreamControls::ListedWindow>& list) {
    std::vector<PcStreamMenu::ListedWindow> shown;
    for (const auto& w : list) shown.push_back({w.Title, w.Program, w.Id});
    post([this, shown] {
      // Checked when the posted work runs, since the menu may have closed since the list came.
      if (menu_ && menu_->isVisible()) menu_->ShowWindows(shown);
    });
  };
  c.Controls().ClipboardFromHost = [this, post](const std::string& text) { post([this, text] { ClipFromPc(text); }); };
}

void PcStreamView::ClipFromPc(const std::string& text) {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board || !window()) return;
  // Remembered before the board changes, so a ClipToPc running from then on finds the same text
  // and does not echo it.
  lastClipboard_ = text;
  board->setText(QString::fromStdString(text));
}

void PcStreamView::ClipToPc() {
  if (!Running() || !client_->Terms().ClipboardOk()) return;
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) return;
  const std::string text = board->text().toStdString();
  // A clipboard without text, such as a picture, reads as empty and is skipped.
  if (text.empty() || text == lastClipboard_) return;
  // Only a successful send is remembered; after a failure the next call tries the same text again.
  if (client_->Controls().SendClipboard(text))
    lastClipboard_ = text;
  else
    Log("the clipboard was not sent (" + std::to_string(text.size()) + " bytes)");
}

void PcStreamView::AskForApp(std::string first, std::string second, std::string label) {
  appRequest_ = AppRequest{std::move(first), std::move(second), std::move(label)};
}

void PcStreamView::PickGame() {
  if (!n_.gamePicker) return;
  QPointer<PcStreamView> self = this;
  const auto picked = n_.gamePicker(window(), peer_, pcName_);
  // The view may be destroyed while the picker runs, so self is tested before the member closed_.
  // No value changes nothing, while an empty string means the desktop.
  if (!self || !picked || closed_) return;
  Log(picked->empty() ? "the desktop was picked" : "the game " + *picked + " was picked");
  appRequest_ = AppRequest{{}, {}, {}, *picked};
  CancelRetry(true);
  Connect();
}

// Applies a request once: the reset at the end makes later calls leave Choice alone.
void PcStreamView::TakeAppRequest(PcStreamClient& c) {
  if (!appRequest_) return;
  c.Choice.Game = appRequest_->game;
  c.Choice.AppFirst = appRequest_->first;
  c.Choice.AppSecond = appRequest_->second;
  if (!appRequest_->label.empty())
    ShowNotice(QString::fromStdString(Base::Lang::TrFormat("{0}을(를) 여는 중…", appRequest_->label)));
  appRequest_.reset();
}

}  // namespace Pylonar::Companion
