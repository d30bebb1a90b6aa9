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
#include "main/rdp/view_helpers.h"
#include "main/ui/connecting/connect_card.h"
#include "main/ui/kit/code_prompt.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::Rdp {

using Base::Lang;
using Base::Prefs;

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// ---- Keys ----

void RdpView::Play(std::vector<KeyAction> actions) {
  bool idle = typingQueue_.empty();
  typingQueue_.insert(typingQueue_.end(), actions.begin(), actions.end());
  if (!idle) return;
  std::function<void()> step;
  auto run = std::make_shared<std::function<void()>>();
  *run = [this, run] {
    while (!typingQueue_.empty()) {
      KeyAction a = typingQueue_.front();
      typingQueue_.erase(typingQueue_.begin());
      if (!surface_->HasSession()) continue;
      if (a.What == KeyAction::Kind::Wait) {
        typing_.Start(a.WaitMs, 0, [run] { (*run)(); });
        return;
      }
      if (a.What == KeyAction::Kind::Key) surface_->SendScan(a.Scan, a.Extended, a.Down);
      else surface_->SendUnicodeKey(a.Char, a.Down);
    }
  };
  (*run)();
}

void RdpView::SendKey(int32_t vk, bool down) {
  KeyEntry k = RdpKeys::ScanOf(vk);
  surface_->SendScan(k.Scan, k.Extended, down);
}
void RdpView::SendChord(const std::vector<KeyEntry>& keys) { Play(RdpKeys::Chord(keys)); }
void RdpView::SendCombo(int32_t vk, bool ctrl, bool alt, bool shift, bool win) {
  Play(RdpKeys::Combo(vk, ctrl, alt, shift, win));
}
void RdpView::SendCtrlAltDel() { Play(RdpKeys::CtrlAltDel()); }
void RdpView::TypeText(const std::string& text) { Play(RdpKeys::TypingPlan(text)); }
void RdpView::RunProgram(const std::string& command) {
  auto a = RdpKeys::Chord({RdpKeys::Win, {82, 19, false}});
  a.push_back({KeyAction::Kind::Wait, 0, false, false, 0, 450});
  auto t = RdpKeys::TypingPlan(command + "\n");
  a.insert(a.end(), t.begin(), t.end());
  Play(a);
}
std::optional<QImage> RdpView::CurrentFrame() const {
  if (connectedSinceMs_ == 0) return std::nullopt;
  return surface_->CopyFrame();
}

void RdpView::FillKeysMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("Ctrl+Alt+Del 보내기")), [this] { SendCtrlAltDel(); });
  menu.addAction(Q(Lang::Tr("Esc 보내기")), [this] { SendChord({{27, 1, false}}); });
  menu.addAction(Q(Lang::Tr("작업 보기 (Win+Tab)")), [this] { SendChord({RdpKeys::Win, {9, 15, false}}); });
}
void RdpView::FillDesktopKeysMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("이전 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {37, 75, true}}); });
  menu.addAction(Q(Lang::Tr("다음 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {39, 77, true}}); });
  menu.addAction(Q(Lang::Tr("새 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {68, 32, false}}); });
  menu.addAction(Q(Lang::Tr("가상 데스크톱 닫기")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {115, 62, false}}); });
}
void RdpView::FillZoomMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("자동")), [this] { sizing_->SetZoom(false, 0); });
  for (int p : {100, 125, 150, 200}) menu.addAction(QString::number(p) + "%", [this, p] { sizing_->SetZoom(true, p); });
}
std::string RdpView::MacroStateLabel() const {
  if (auto ui = MacroUi.Get(); ui && ui().StateWord) return ui().StateWord(this);
  return macros_->Playing() ? Lang::Tr("매크로 실행 중") : Lang::Tr("매크로");
}
std::string RdpView::MacroStatusText() const {
  if (auto ui = MacroUi.Get(); ui && ui().StatusLine) return ui().StatusLine(this);
  auto p = macros_->CurrentProgress();
  if (!p.Playing) return "";
  return Lang::TrFormat("{0} · {1}/{2}", macros_->RunningName(), p.Row, p.Rows);
}
void RdpView::MacroToolClick(QMenu& offer) {
  if (auto ui = MacroUi.Get(); ui && ui().ToolClick) {
    ui().ToolClick(this, offer);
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
  if (auto ui = MacroUi.Get(); ui && ui().ShowList) {
    ui().ShowList(this);
    return;
  }
  MacroPanel::Show(window(), this);
}

// ---- Keyboard capture ----

void RdpView::ToggleKeyboardHook() {
  if (capture_->Active()) ReleaseKeyCapture();
  else EnterKeyCapture();
}

void RdpView::EnterKeyCapture() {
  if (IsLive()) capture_->Enter();
}

void RdpView::ReleaseKeyCapture() { capture_->Release(); }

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
    surface_->ClickAt(at);
    surface_->setFocus();
    SendCombo('V', true, false, false, false);
  });
  return true;
}

}  // namespace Pylonar::Rdp
