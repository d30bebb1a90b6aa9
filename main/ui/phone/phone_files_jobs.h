// The work side of the phone files window: one phone operation at a time on a worker thread,
// the status line and its quiet label, the progress bar with its stop button, the buttons after
// a download, the overlay over an empty list (the last failure of a quiet load and its access
// hint) and the stages of reaching the phone. The window adds its action buttons, which are
// off while an operation runs. UI thread only, except where a member says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <boost/signals2/connection.hpp>

#include "main/kit/ui_timer.h"
#include "main/phone/link/phone_file_calls.h"

class QProgressBar;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {

class TextBlock;

class PhoneFilesJobs : public QObject {
 public:
  using Calls = Link::PhoneFileCalls;
  // Reports a transfer's progress (done, total, the name); false once the person asked to stop.
  using Reporter = std::function<bool(int64_t, int64_t, const std::string&)>;

  static constexpr int QuietLabelMs = 700;
  static constexpr int64_t SlowLinkMs = 3000;
  // The failure code of the phone's files that earns the access hint.
  static constexpr const char* AccessCode = "not-allowed";

  struct Host {
    std::string phoneId;
    // The phone link's file calls, whose stages it shows; may be none.
    Calls* calls = nullptr;
    // Whether the list shows no row; whether a phone folder (not the places view) is shown.
    std::function<bool()> listEmpty, inFolder;
    // Lists the shown place again (the overlay's reload button).
    std::function<void()> reload;
    // The program's file actions for the buttons after a download (see PhoneFilesWindow::Services).
    std::function<bool(const std::string&)> openFile;
    std::function<void(const std::string&)> showInFolder, openFolder;
  };

  explicit PhoneFilesJobs(Host host);
  ~PhoneFilesJobs() override;

  // The overlay, for the card above the list.
  QWidget* Overlay() const { return overlay_; }
  // Adds the bar, the status line, the buttons after a download and the stop button to `column`.
  void AddTo(QVBoxLayout* column);
  void AddAction(QPushButton* button) { actions_.push_back(button); }

  // Runs `work` on a worker thread; `done` gets whether it finished without an exception. A
  // quiet run (a load) shows its label only after QuietLabelMs and keeps its failure for the
  // overlay.
  void Run(const QString& label, std::function<void()> work, bool quiet, std::function<void(bool)> done = {});
  // Progress reports for a worker thread; safe to call after the window has gone.
  Reporter Report();
  // A test seam (the workers report through Report()): any thread, reports a transfer's progress;
  // false once the person asked to stop.
  bool Progress(int64_t done, int64_t total, const std::string& name) { return Report()(done, total, name); }
  void OnStage(const Calls::FilesStage& stage);
  // Ends the running operation at its next report and hears no more stages (the window closes).
  void Stop();

  void SetStatus(const QString& text);
  void UpdateOverlay();
  // Shows the buttons to open a saved file and to show it in its folder.
  void ShowDone(const std::string& saved, const std::string& folder);

  bool Busy() const { return busy_; }
  QString StatusText() const;
  QString OverlayTitle() const;
  bool OverlayShown() const;
  std::optional<std::string> SlowNote() const { return slowNote_; }

 private:
  void SetActionsEnabled(bool on);

  const Host h_;
  bool busy_ = false, quiet_ = false, accessHint_ = false;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  uint32_t counter_ = 0;
  std::optional<QString> lastError_;
  std::optional<std::string> slowNote_;
  UiTimer quietTimer_;
  boost::signals2::scoped_connection staged_;

  QWidget* overlay_ = nullptr;
  TextBlock *overlayTitle_ = nullptr, *overlaySub_ = nullptr;
  QPushButton* reload_ = nullptr;
  QProgressBar* bar_ = nullptr;
  TextBlock* status_ = nullptr;
  QWidget* done_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::vector<QPushButton*> actions_;
};

}  // namespace Pylonar::UI
