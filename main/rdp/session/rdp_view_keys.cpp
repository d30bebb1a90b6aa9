#include "main/rdp/session/rdp_view_keys.h"

#include <QMenu>

#include <functional>
#include <memory>

#include "main/base/lang.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/rdp/ui/q_text.h"

namespace Pylonar::Rdp {

using Base::Lang;

void RdpViewKeys::Play(std::vector<KeyAction> actions) {
  bool idle = queue_.empty();
  queue_.insert(queue_.end(), actions.begin(), actions.end());
  if (!idle) return;
  std::function<void()> step;
  auto run = std::make_shared<std::function<void()>>();
  *run = [this, run] {
    while (!queue_.empty()) {
      KeyAction a = queue_.front();
      queue_.erase(queue_.begin());
      if (!surface_.HasSession()) continue;
      if (a.What == KeyAction::Kind::Wait) {
        timer_.Start(a.WaitMs, 0, [run] { (*run)(); });
        return;
      }
      if (a.What == KeyAction::Kind::Key)
        surface_.Input().SendScan(a.Scan, a.Extended, a.Down);
      else
        surface_.Input().SendUnicodeKey(a.Char, a.Down);
    }
  };
  (*run)();
}

void RdpViewKeys::SendKey(int32_t vk, bool down) {
  KeyEntry k = RdpKeys::ScanOf(vk);
  surface_.Input().SendScan(k.Scan, k.Extended, down);
}
void RdpViewKeys::SendChord(const std::vector<KeyEntry>& keys) { Play(RdpKeys::Chord(keys)); }
void RdpViewKeys::SendCombo(int32_t vk, bool ctrl, bool alt, bool shift, bool win) {
  Play(RdpKeys::Combo(vk, ctrl, alt, shift, win));
}
void RdpViewKeys::SendCtrlAltDel() { Play(RdpKeys::CtrlAltDel()); }
void RdpViewKeys::TypeText(const std::string& text) { Play(RdpKeys::TypingPlan(text)); }
void RdpViewKeys::RunProgram(const std::string& command) {
  auto a = RdpKeys::Chord({RdpKeys::Win, {82, 19, false}});
  a.push_back({KeyAction::Kind::Wait, 0, false, false, 0, 450});
  auto t = RdpKeys::TypingPlan(command + "\n");
  a.insert(a.end(), t.begin(), t.end());
  Play(a);
}
void RdpViewKeys::FillKeysMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("Ctrl+Alt+Del 보내기")), [this] { SendCtrlAltDel(); });
  menu.addAction(Q(Lang::Tr("Esc 보내기")), [this] { SendChord({{27, 1, false}}); });
  menu.addAction(Q(Lang::Tr("작업 보기 (Win+Tab)")), [this] { SendChord({RdpKeys::Win, {9, 15, false}}); });
}
void RdpViewKeys::FillDesktopKeysMenu(QMenu& menu) {
  menu.addAction(Q(Lang::Tr("이전 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {37, 75, true}}); });
  menu.addAction(Q(Lang::Tr("다음 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {39, 77, true}}); });
  menu.addAction(Q(Lang::Tr("새 가상 데스크톱")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {68, 32, false}}); });
  menu.addAction(Q(Lang::Tr("가상 데스크톱 닫기")), [this] { SendChord({RdpKeys::Win, RdpKeys::Ctrl, {115, 62, false}}); });
}

}  // namespace Pylonar::Rdp
