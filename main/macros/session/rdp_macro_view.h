// The macro windows bound to RDP session views: one MacroView per view (living as long as the
// view), the view's macro tool, list and texts, and the sessions of the schedule timer.
#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "main/macros/ui/macro_ui.h"
#include "main/rdp/session/rdp_view.h"

namespace Pylonar::MacroUi {

class RdpMacroView;

// The macro windows of the program's RDP views over what they use of the program; copies
// share it. Made by the program and handed to the views it makes.
class RdpMacros {
 public:
  explicit RdpMacros(Neighbours program);

  // The view's MacroView (made on first use, a child of the view).
  RdpMacroView* Of(Rdp::RdpView* view) const;
  // The MacroViews of every open RDP view of the program.
  std::vector<Macros::MacroSession*> OpenSessions() const;
  // The macro windows as an RDP view's macro tool and list.
  Rdp::RdpView::MacroWindows ViewWindows() const;

 private:
  std::shared_ptr<const Neighbours> program_;
};

class RdpMacroView : public QObject, public MacroView {
 public:
  RdpMacroView(Rdp::RdpView* view, std::shared_ptr<const Neighbours> program);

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
  const Neighbours& Program() const override { return *program_; }

 private:
  QPointer<Rdp::RdpView> view_;
  std::shared_ptr<const Neighbours> program_;
  int64_t recordingStartMs_ = 0;
};

}  // namespace Pylonar::MacroUi
