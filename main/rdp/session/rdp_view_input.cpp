#include "main/rdp/session/rdp_view.h"

// The view's input: keys and typing, the macro tools, keyboard capture and dropped files.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QDateTime>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/network/reachability.h"
#include "main/network/wake_wait.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remoteapp/rail_view_hook.h"
#include "main/rdp/session/macro_panel.h"
#include "main/rdp/ui/q_text.h"
#include "main/rdp/view_helpers.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/code_prompt.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;
using Base::Prefs;

// ---- Keys ----

void RdpView::SendKey(int32_t vk, bool down) { keys_->SendKey(vk, down); }
void RdpView::SendCombo(int32_t vk, bool ctrl, bool alt, bool shift, bool win) {
  keys_->SendCombo(vk, ctrl, alt, shift, win);
}
void RdpView::SendCtrlAltDel() { keys_->SendCtrlAltDel(); }
void RdpView::TypeText(const std::string& text) { keys_->TypeText(text); }
void RdpView::RunProgram(const std::string& command) { keys_->RunProgram(command); }
std::optional<QImage> RdpView::CurrentFrame() const {
  if (conn_->ConnectedSinceMs() == 0) return std::nullopt;
  return surface_->Reading().CopyFrame();
}

void RdpView::FillKeysMenu(QMenu& menu) { keys_->FillKeysMenu(menu); }
void RdpView::FillDesktopKeysMenu(QMenu& menu) { keys_->FillDesktopKeysMenu(menu); }
void RdpView::FillZoomMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("자동")), [this] { sizing_->SetZoom(false, 0); });
  for (int p : {100, 125, 150, 200}) menu.addAction(QString::number(p) + "%", [this, p] { sizing_->SetZoom(true, p); });
}
std::string RdpView::MacroStateLabel() const {
  if (const auto& word = neighbours_.macroWindows.StateWord) return word(this);
  return macros_->Playing() ? Lang::Tr("매크로 실행 중") : Lang::Tr("매크로");
}
std::string RdpView::MacroStatusText() const {
  if (const auto& line = neighbours_.macroWindows.StatusLine) return line(this);
  auto p = macros_->CurrentProgress();
  if (!p.Playing) return "";
  return Lang::TrFormat("{0} · {1}/{2}", macros_->RunningName(), p.Row, p.Rows);
}
void RdpView::MacroToolClick(QMenu& offer) {
  if (const auto& click = neighbours_.macroWindows.ToolClick) {
    click(this, offer);
    return;
  }
  if (macros_->Playing()) {
    macros_->Stop();
    return;
  }
  if (macros_->Recording()) {
    SaveRecording();
    return;
  }
  offer.addAction(Q(Lang::Tr("녹화 시작")), [this] { macros_->StartRecording(); });
  for (const auto& m : Macros::MacroStore::Instance().ForHost(host_.Id))
    offer.addAction(Q(m.Name), [this, m] { macros_->Play(m, Macros::MacroLog::Vias::DIRECT); });
}
std::optional<std::string> RdpView::SaveRecording() {
  auto steps = macros_->StopRecording();
  if (steps.empty()) return std::nullopt;
  Macros::Macro m;
  m.Id = Macros::Macro::NewId();
  m.Name = Lang::TrFormat("녹화한 매크로 {0}", Macros::MacroStore::Instance().ForHost(host_.Id).size() + 1);
  m.Steps = std::move(steps);
  QSize d = surface_->DesktopSize();
  m.ScreenWidth = d.width(), m.ScreenHeight = d.height();
  Macros::MacroStore::Instance().Add(host_.Id, m);
  return m.Name;
}

void RdpView::ShowMacroPanel() {
  if (const auto& list = neighbours_.macroWindows.ShowList) {
    list(this);
    return;
  }
  MacroPanel::Show(window(), this);
}

// ---- Keyboard capture ----

void RdpView::ToggleKeyboardHook() {
  if (capture_->Active()) capture_->Release();
  else capture_->Enter();
}

bool RdpView::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl and Alt held together end the capture; the keys go on to the session.
  if (watched == surface_) capture_->OnKey(event);
  return QWidget::eventFilter(watched, event);
}

// ---- Dropped files ----

void RdpView::dragEnterEvent(QDragEnterEvent* e) {
  if (!e->mimeData()->hasUrls()) return;
  e->acceptProposedAction();
  card_->ShowDropHighlight();
  dropHide_.Start(DropHighlightMs, 0, [this] { card_->HideDropHighlight(); });
}

void RdpView::dragMoveEvent(QDragMoveEvent* e) {
  if (!e->mimeData()->hasUrls()) return;
  e->acceptProposedAction();
  dropHide_.Start(DropHighlightMs, 0, [this] { card_->HideDropHighlight(); });
}

void RdpView::dropEvent(QDropEvent* e) {
  card_->HideDropHighlight();
  std::vector<std::string> paths;
  for (const QUrl& u : e->mimeData()->urls())
    if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  if (paths.empty()) return;
  e->acceptProposedAction();
  if (DropFiles(paths, e->position()))
    Notify(Lang::TrFormat("파일 {0}개를 원격 컴퓨터에 붙여 넣습니다", paths.size()), 6000);
  else
    Notify(Lang::Tr("이 세션에는 파일을 보낼 수 없습니다 (클립보드 공유가 꺼져 있음)"), 6000);
}

bool RdpView::DropFiles(const std::vector<std::string>& paths, QPointF point) {
  bool clip = host_.GetBagBool(Hosts::Host::RdpOverrideAKey).value_or(Prefs::GetBool(ClipboardKey, true));
  if (!clip || paths.empty() || !FreeRdpSurface::Clipboard().AnyTakesPart()) return false;
  FreeRdpSurface::Clipboard().SetFilesAll(paths);
  QPointF at = surface_->mapFrom(this, point);
  dropPaste_.Start(DropPasteMs, 0, [this, at] {
    surface_->Input().ClickAt(at);
    surface_->setFocus();
    SendCombo('V', true, false, false, false);
  });
  return true;
}

}  // namespace Pylonar::Rdp
