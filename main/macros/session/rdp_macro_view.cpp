/*
 * Connects the macro windows to live RDP views. RdpMacros finds or creates the one RdpMacroView of
 * a view and hands out callbacks that the view calls for its macro tool, list and texts.
 * RdpMacroView forwards playing, recording and frame access to the view's own macro runner and
 * surface, and answers with empty values once the view is gone.
 */
#include "main/macros/session/rdp_macro_view.h"

#include <QApplication>
#include <QMenu>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/macros/session/stream_ocr.h"
#include "main/rdp/screen_reading.h"
#include "main/rdp/session/rdp_view.h"
#include "main/kit/window_notices.h"
#include "platform/clock.h"

namespace Pylonar::MacroUi {

using Rdp::RdpView;

RdpMacros::RdpMacros(Neighbours program) : program_(std::make_shared<const Neighbours>(std::move(program))) {}

RdpMacroView* RdpMacros::Of(RdpView* view) const {
  if (!view) return nullptr;
  // The view's child list is the only registry: a repeated call finds the earlier object, so the
  // recording start time kept in it survives between calls. Qt deletes it together with the view.
  for (QObject* child : view->children())
    if (auto* existing = dynamic_cast<RdpMacroView*>(child)) return existing;
  return new RdpMacroView(view, program_);
}

std::vector<Macros::MacroSession*> RdpMacros::OpenSessions() const {
  std::vector<Macros::MacroSession*> out;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // findChildren returns descendants only, so a top-level widget that is itself an RDP view
    // needs its own check.
    if (auto* v = dynamic_cast<RdpView*>(top)) out.push_back(Of(v));
    for (QWidget* w : top->findChildren<QWidget*>())
      if (auto* v = dynamic_cast<RdpView*>(w)) out.push_back(Of(v));
  }
  return out;
}

RdpView::MacroWindows RdpMacros::ViewWindows() const {
  RdpView::MacroWindows w;
  // Each callback captures a copy of this object, so it may outlive the RdpMacros it came from;
  // the copies share the same Neighbours.
  w.ToolClick = [macros = *this](RdpView* v, QMenu& menu) {
    RdpMacroView* mv = macros.Of(v);
    QWidget* owner = v->window();
    // Read before MacroButton, which may itself end a recording. Checked afterwards, a click that
    // stops recording would look idle and add the reading entry to a menu that should stay empty.
    bool idle = !mv->Recording() && !mv->Playing();
    MacroButton(owner, *mv, menu);
    if (idle && v->Surface()) {
      menu.addSeparator();
      QObject::connect(menu.addAction(QString::fromUtf8(Macros::MacroGlyphs::Read) + "  " +
                                      QString::fromStdString(Base::Lang::Tr("화면 글자 읽기"))),
                       &QAction::triggered, mv, [mv, owner] { Show(owner, *mv); });
    }
  };
  w.ShowList = [macros = *this](RdpView* v) { MacroList(v->window(), *macros.Of(v)); };
  w.StateWord = [macros = *this](const RdpView* v) {
    // The const is cast away because Of may have to add a child to the view on first use.
    auto* mv = macros.Of(const_cast<RdpView*>(v));
    return Macros::MacroTexts::RunStateWord(mv->Recording(), mv->Playing());
  };
  w.StatusLine = [macros = *this](const RdpView* v) {
    return Macros::MacroTexts::RunStatusLine(macros.Of(const_cast<RdpView*>(v))->State(), Sys::UnixMs());
  };
  return w;
}

RdpMacroView::RdpMacroView(RdpView* view, std::shared_ptr<const Neighbours> program)
    : QObject(view), view_(view), program_(std::move(program)) {
  setObjectName("rdpMacroView");
}

std::string RdpMacroView::HostId() const { return view_ ? view_->Host().Id : std::string(); }
bool RdpMacroView::Ready() const { return view_ && view_->CurrentStatus() == RdpView::Status::Connected && view_->IsLive(); }
bool RdpMacroView::Recording() const { return view_ && view_->Macros().Recording(); }
bool RdpMacroView::Playing() const { return view_ && view_->Macros().Playing(); }

std::pair<int32_t, int32_t> RdpMacroView::FrameSize() const {
  if (!view_ || !view_->Surface()) return {0, 0};
  QSize d = view_->Surface()->DesktopSize();
  // Until the desktop size is known, the frame's size stands in: a desktop of 0x0 with a frame of
  // 1024x768 gives {1024, 768}.
  if (d.width() <= 0 || d.height() <= 0) d = view_->Surface()->FrameSize();
  return {d.width(), d.height()};
}

void RdpMacroView::Play(const Macro& macro, Macros::MacroLog::Vias via) {
  if (view_) view_->Macros().Play(macro, via);
}

std::string RdpMacroView::HostTitle() const { return view_ ? view_->Host().Title() : std::string(); }
std::string RdpMacroView::HostAddress() const { return view_ ? view_->Host().Address : std::string(); }

std::optional<QImage> RdpMacroView::CopyFrame() const {
  if (!view_ || !view_->Surface()) return std::nullopt;
  return view_->Surface()->Reading().CopyFrame();
}

QWidget* RdpMacroView::Surface() const { return view_ ? static_cast<QWidget*>(view_->Surface()) : nullptr; }

void RdpMacroView::FocusSurface() {
  if (QWidget* s = Surface()) s->setFocus();
}

void RdpMacroView::Stop() {
  if (view_) view_->Macros().Stop();
}

void RdpMacroView::StartRecording() {
  if (!view_) return;
  // Kept here for State, which passes it on for the status line; it is wall-clock time in
  // milliseconds, like the Sys::UnixMs() that ViewWindows compares it with.
  recordingStartMs_ = Sys::UnixMs();
  view_->Macros().StartRecording();
}

std::vector<MacroStep> RdpMacroView::StopRecording() {
  return view_ ? view_->Macros().StopRecording() : std::vector<MacroStep>();
}

Macros::MacroTexts::PlayerState RdpMacroView::State() const {
  Macros::MacroTexts::PlayerState s;
  if (!view_) return s;
  Rdp::MacroRun& run = view_->Macros();
  s.Recording = run.Recording();
  s.RecordingStartMs = recordingStartMs_;
  // Counts analysed rows rather than raw recorded steps, so a move, press and release at one point
  // can show as a single step.
  if (s.Recording) s.RecordedRows = static_cast<int32_t>(Macros::MacroEdit::Analyze(run.Recorded()).size());
  s.Playing = run.Playing();
  s.PlayingName = run.RunningName();
  auto p = run.CurrentProgress();
  // Without rows there is nothing to measure against, so progress counts as known only while
  // playing with at least one row.
  s.ProgressKnown = p.Playing && p.Rows > 0;
  s.Round = p.Pass, s.Row = p.Row, s.Rows = p.Rows;
  return s;
}

std::function<std::optional<std::vector<std::string>>()> RdpMacroView::TextReader(int32_t x, int32_t y, int32_t w,
                                                                                  int32_t h) const {
  // The frame is copied here, on the UI thread; the worker recognises the copy.
  auto frame = CopyFrame();
  // A missing frame still yields a callable reader, one that reports failure, so the caller needs
  // no separate check.
  if (!frame || frame->isNull()) return [] { return std::optional<std::vector<std::string>>(); };
  QImage picture = frame->convertToFormat(QImage::Format_ARGB32);
  // Capturing the QImage by value keeps its pixels alive until the reader has run, even if the
  // view closes first.
  return [picture, x, y, w, h]() -> std::optional<std::vector<std::string>> {
    // The stride is in bytes, not pixels: an ARGB32 picture 900 wide has 3600 bytes per line.
    Rdp::FrameView view{picture.constBits(), picture.width(), picture.height(),
                        static_cast<int32_t>(picture.bytesPerLine())};
    auto words = Rdp::ScreenReading::OcrWords(StreamOcr::Instance(), view, x, y, w, h);
    // No value means that recognition failed; an empty list means that it ran and found no text.
    if (!words) return std::nullopt;
    return Rdp::ScreenReading::Lines(*words);
  };
}

void RdpMacroView::Notify(const std::string& text, const std::string& glyph, int ms) {
  // With no notice area to be found for the view, the text goes to the log instead of being lost.
  if (auto* notices = UI::WindowNotices::Nearest(view_)) notices->Notice(QString::fromStdString(text), QString::fromUtf8(glyph.c_str()), ms);
  else Base::App::Log("Macro notice: " + text);
}

}  // namespace Pylonar::MacroUi
