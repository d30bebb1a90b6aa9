// The macro windows bound to RDP session views: one MacroView per view (living as long as the
// view), the view's macro tool, list and texts, and the sessions of the schedule timer.
#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

#include "main/macros/ui/macro_ui.h"

namespace Pylonar::Rdp {
class RdpView;
}

namespace Pylonar::MacroUi {

class RdpMacroView : public QObject, public MacroView {
 public:
  explicit RdpMacroView(Rdp::RdpView* view);

  // The view's MacroView (made on first use, a child of the view).
  static RdpMacroView* Of(Rdp::RdpView* view);
  // The MacroViews of every open RDP view of the program.
  static std::vector<Macros::MacroSession*> OpenSessions();
  // Installs the macro windows as the RDP views' macro tool and list.
  static void Install();

  std::string HostId() const override;
  bool Ready() const override;
  bool Recording() const override;
  bool Playing() const override;
  std::pair<int32_t, int32_t> FrameSize() const override;
  void Play(const Macro& macro, Macros::MacroLog::Vias via) override;
  std::string HostTitle() const override;
  std::string HostAddress() const override;
  std::optional<QImage> CopyFrame() const override;
  QWidget* Surface() const override;
  void FocusSurface() override;
  void Stop() override;
  void StartRecording() override;
  std::vector<MacroStep> StopRecording() override;
  Macros::MacroTexts::PlayerState State() const override;
  std::function<std::optional<std::vector<std::string>>()> TextReader(int32_t x, int32_t y, int32_t w,
                                                                      int32_t h) const override;
  void Notify(const std::string& text, const std::string& glyph, int ms) override;
  QObject* Anchor() const override { return const_cast<RdpMacroView*>(this); }

 private:
  QPointer<Rdp::RdpView> view_;
  int64_t recordingStartMs_ = 0;
};

}  // namespace Pylonar::MacroUi
