// The macro windows of a remote desktop session: the session's macro button and menu, the
// dialog that saves a recording, the macro list with copying to another PC, the run log, the
// run options, the editor with its pages and step dialogs, the screen area picker, and reading
// text from the session screen. UI thread only; the stores are written only by these functions'
// own saves.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/macros/macro.h"
#include "main/macros/macro_editing.h"
#include "main/macros/macro_scheduler.h"
#include "main/macros/macro_texts.h"
#include "main/kit/tone.h"

class QComboBox;
class QObject;
class QMenu;
class QTimer;
class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::MacroUi {

using Macros::Macro;
using Macros::MacroRow;
using Macros::MacroStep;

// What the macro windows use of the program around them (an empty member: the feature is not
// offered). The session's MacroView hands it to the windows.
struct Neighbours {
  // The key combination dialog: (virtual-key code, Ctrl, Alt, Shift, Win), none when cancelled
  // or not understood.
  struct Key {
    int32_t Vk = 0;
    bool Ctrl = false, Alt = false, Shift = false, Win = false;
  };
  std::function<std::optional<Key>(QWidget* owner)> askKey;
  // The account's linked PCs (id, name) and the one serving a host address.
  struct Pc {
    std::string Id, Name;
  };
  std::function<std::vector<Pc>()> linkedPcs;
  std::function<std::optional<std::string>(const std::string& address)> pcForHost;
  // One element query to a linked PC (pc, operation, x, y, wait ms) -> its answer; runs on a
  // worker thread.
  std::function<nlohmann::json(const std::string&, const std::string&, int32_t, int32_t, int64_t)> askPc;
  std::function<std::string(const std::string& error)> pcErrorText;
  // The saved hosts: (id, title, glyph, tone, whether it is an RDP host); macros are copied to
  // RDP hosts only.
  struct Target {
    std::string Id, Title;
    QString Glyph;
    UI::Tone Tone;
    bool Rdp = true;
  };
  std::function<std::vector<Target>()> rdpHosts;
  // The screen QR pane (reading codes in a frame) of the text reader; none: text only.
  struct QrPane {
    QWidget* Control = nullptr;
    QWidget* Button = nullptr;
    std::function<void(std::function<void(int)> done)> Read;
  };
  std::function<QrPane(UI::Modal* owner, QImage frame, std::function<void(int)> count)> makeQrPane;
};

// A remote desktop session as the macro windows use it.
class MacroView : public Macros::MacroSession {
 public:
  virtual std::string HostTitle() const = 0;
  virtual std::string HostAddress() const = 0;
  // A copy of the current frame; none before the first picture.
  virtual std::optional<QImage> CopyFrame() const = 0;
  // The session's picture control (none before the session has one).
  virtual QWidget* Surface() const = 0;
  virtual void FocusSurface() = 0;
  virtual void Stop() = 0;
  virtual void StartRecording() = 0;
  virtual std::vector<MacroStep> StopRecording() = 0;
  virtual Macros::MacroTexts::PlayerState State() const = 0;
  // The recognised lines of a region of the current frame ((0, 0, 0, 0): all of it); empty when
  // there is none, none when reading failed. Runs on a worker thread.
  virtual std::function<std::optional<std::vector<std::string>>()> TextReader(int32_t x, int32_t y, int32_t w,
                                                                              int32_t h) const = 0;
  // A toast of the main window.
  virtual void Notify(const std::string& text, const std::string& glyph, int ms) = 0;
  // An object that lives exactly as long as this session: work posted for later checks it.
  virtual QObject* Anchor() const = 0;
  // What the windows opened over this session use of the program.
  virtual const Neighbours& Program() const = 0;
};

// ---- Texts as widgets and the row list ----
QWidget* RowView(const std::vector<MacroStep>& steps, const MacroRow& row, const QString& caption, QWidget* trailing,
                 bool selected, int number, std::optional<QString> pause);
constexpr int MaxListedRows = 200;
QWidget* RowList(const std::vector<MacroStep>& steps, const std::vector<MacroRow>& rows, int height);
UI::Tone ToneOf(Macros::MacroTone tone);

// ---- Run options ----
// A combo of preset values and the values the person adds; keys are the values' texts.
QComboBox* PresetCombo(QWidget* owner, const std::vector<std::string>& presetKeys,
                       std::function<QString(const std::string& key)> format, const std::string& current,
                       const QString& promptTitle, const QString& promptLabel,
                       std::function<std::optional<std::string>(const QString& typed)> check,
                       std::function<void(const std::string& key)> onChanged = {});
std::pair<QWidget*, Macros::MacroEditing::Apply> RunOptionsForm(QWidget* owner, const Macro& macro);
std::optional<Macro> RunOptions(QWidget* owner, const Macro& macro);

// ---- Run log ----
struct LogChoice {
  bool Chosen = false;
  Macro Which;
  bool Run = false;
};
LogChoice RunLog(QWidget* parent, MacroView& view);

// ---- Editor ----
void EditMacro(QWidget* owner, MacroView& view, const Macro& macro, QWidget* parent = nullptr);
// The editor's dialog for tests: built and shown without its own loop; `done` runs after close.
UI::Modal* OpenEditor(QWidget* owner, MacroView& view, const Macro& macro, std::function<void()> done = {});
std::pair<QWidget*, Macros::MacroEditing::Apply> TimingTab(QWidget* dialog, const Macro& macro,
                                                           const std::vector<Macro>& hostMacros);

// ---- Step dialogs ----
struct TextAnswer {
  bool Ok = false;
  std::string Text;
  bool ClearFirst = false;
};
TextAnswer AskText(QWidget* owner);
struct ClickEdit {
  bool Editing = false;
  int32_t X = 0, Y = 0;
};
std::optional<std::vector<MacroStep>> AskClick(QWidget* owner, const Macro& macro, MacroView& view, ClickEdit edit);
std::optional<int64_t> AskSeconds(QWidget* owner, const QString& title, int64_t initialMs);
std::optional<std::string> AskWaitArea(QWidget* owner, MacroView& view, const Macro& macro, const std::string& region);
QString AreaText(const std::string& region);
std::optional<MacroStep> EditClickText(QWidget* owner, MacroView& view, const Macro& macro,
                                       std::optional<MacroStep> step);
std::optional<std::string> PickArea(QWidget* owner, MacroView& view, int32_t sw, int32_t sh, const std::string& region,
                                    const QString& title, const QString& subtitle);
std::optional<std::string> PickAreaFor(QWidget* owner, MacroView& view, const Macro& macro, const std::string& region);
std::optional<MacroStep> AskUi(QWidget* owner, MacroView& view, const Macro& macro, std::optional<MacroStep> step);

// ---- Session: button, menu, recording, runs, list ----
void MacroButton(QWidget* owner, MacroView& view, QMenu& menu);
void SessionMenu(QWidget* owner, MacroView& view, QMenu& menu);
void StartRecording(QWidget* owner, MacroView& view);
void SaveRecording(QWidget* owner, MacroView& view);
// Runs with the fit question first; false when nothing plays.
bool Run(QWidget* owner, MacroView& view, const Macro& macro, Macros::MacroLog::Vias via);
void MacroList(QWidget* owner, MacroView& view);
void CopyToHost(QWidget* owner, QWidget* parent, MacroView& view, const Macro& macro);
// The schedule timer over the sessions the function yields; lives with `owner`.
QTimer* StartScheduler(QWidget* owner, Macros::MacroScheduler::Sessions sessions);

// ---- Reading text from the session screen ----
void Show(QWidget* owner, MacroView& view);
// The darkened frame over the session; `done` gets the region text ("" = whole screen) or none.
QWidget* ScreenAreaOverlay(QWidget* surface, const QImage& frame, std::function<void(std::optional<std::string>)> done);
void ScreenTextResult(QWidget* owner, MacroView& view, const std::string& region);

}  // namespace Pylonar::MacroUi
