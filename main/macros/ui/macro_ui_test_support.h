// A session for the macro windows' tests: a fixed frame, a player that records what it was
// asked, and toasts kept in a list.
#pragma once

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QObject>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "main/macros/ui/macro_ui.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::Tests {

// Runs `step` on the next modal dialog that is open and not closing (a closing one still
// shows while it fades), looking again every few milliseconds for a bounded time.
// `avoid` (a dialog that stays open below) is never taken.
inline void OnOpenDialog(std::function<void(UI::Modal*)> step, QWidget* avoid = nullptr, int tries = 500) {
  QTimer::singleShot(tries == 500 ? 0 : 10, [step, avoid, tries] {
    auto* m = dynamic_cast<UI::Modal*>(QApplication::activeModalWidget());
    if (!m || m == avoid || m->Result().has_value()) {
      if (tries > 1) OnOpenDialog(step, avoid, tries - 1);
      return;
    }
    step(m);
    if (m->isVisible() && !m->Result()) m->Close(std::nullopt);
  });
}

// The text blocks under `in` (the class has no meta-object of its own, so findChildren would
// take every label).
inline std::vector<UI::TextBlock*> Blocks(QWidget* in) {
  std::vector<UI::TextBlock*> out;
  for (QWidget* w : in->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<UI::TextBlock*>(w)) out.push_back(t);
  return out;
}

// The button whose text is `text`, with or without a glyph before it.
inline QPushButton* Button(QWidget* in, const QString& text) {
  for (auto* b : in->findChildren<QPushButton*>())
    if (b->text() == text || b->text().endsWith(QStringLiteral("  ") + text)) return b;
  return nullptr;
}

struct FakeMacroView : QObject, MacroUi::MacroView {
  std::string host = "host-1", title = "Office PC", address = "office.lan";
  bool ready = true, recording = false, playing = false;
  std::optional<QImage> frame;
  std::unique_ptr<QWidget> surface = std::make_unique<QWidget>();
  std::vector<Macros::MacroStep> recorded;
  std::vector<std::pair<std::string, Macros::MacroLog::Vias>> played;
  std::vector<std::string> toasts;
  int stops = 0, focuses = 0;
  std::optional<std::vector<std::string>> lines;
  Macros::MacroTexts::PlayerState state;
  // What the windows over this session get of the program (a test fills what it needs).
  MacroUi::Neighbours program;

  std::string HostId() const override { return host; }
  bool Ready() const override { return ready; }
  bool Recording() const override { return recording; }
  bool Playing() const override { return playing; }
  std::pair<int32_t, int32_t> FrameSize() const override {
    return frame ? std::pair{frame->width(), frame->height()} : std::pair{0, 0};
  }
  void Play(const Macros::Macro& m, Macros::MacroLog::Vias via) override {
    played.push_back({m.Name, via});
    playing = true;
  }
  std::string HostTitle() const override { return title; }
  std::string HostAddress() const override { return address; }
  std::optional<QImage> CopyFrame() const override { return frame; }
  QWidget* Surface() const override { return surface.get(); }
  void FocusSurface() override { ++focuses; }
  void Stop() override {
    ++stops;
    playing = false;
  }
  void StartRecording() override { recording = true; }
  std::vector<Macros::MacroStep> StopRecording() override {
    recording = false;
    return std::exchange(recorded, {});
  }
  Macros::MacroTexts::PlayerState State() const override { return state; }
  std::function<std::optional<std::vector<std::string>>()> TextReader(int32_t, int32_t, int32_t, int32_t) const override {
    return [l = lines] { return l; };
  }
  void Notify(const std::string& text, const std::string&, int) override { toasts.push_back(text); }
  QObject* Anchor() const override { return const_cast<FakeMacroView*>(this); }
  const MacroUi::Neighbours& Program() const override { return program; }
};

}  // namespace Pylonar::Tests
