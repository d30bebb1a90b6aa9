// The transfers panel: a floating card over the main window with a header (title, summary,
// overall bar, clear / fold / close buttons) and one card per batch of the transfer queue,
// each with its file list. It refreshes every 250 ms from the queue's snapshots and version
// counter, opens by itself on a new batch (unless the pop-up mode is manual) and, in the
// automatic mode, folds to its header 3 s and hides 7 s after the last batch ended while the
// pointer is away. UI thread only; the queue's new-batch event may come from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <QPointer>
#include <QWidget>

#include "main/activity/transfers.h"
#include "main/kit/controls.h"
#include "main/kit/ui_timer.h"
#include "main/ui/transfers/panel_state.h"

class QLabel;
class QScrollArea;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {

class TextBlock;

class TransferPanel : public CardFrame {
 public:
  static constexpr int RefreshMs = 250;
  static constexpr int Width = 400;
  static constexpr int ListMaxHeight = 440;
  static constexpr int MaxFileRows = 300;
  static constexpr int FadeMs = 160;
  static constexpr const char* PopupModeKey = "transferPopup";
  static constexpr const char* ListKey = "transferList";

  // A rounded progress bar; the fill is never narrower than the bar is high.
  class Bar : public QWidget {
   public:
    explicit Bar(double height, QWidget* parent = nullptr);
    void SetValue(double v);
    double Value() const { return value_; }
    Tone fill;
    // The fill's width for a bar w x h at value v (0: no fill).
    static double FillWidth(double w, double h, double v);

   protected:
    void paintEvent(QPaintEvent*) override;

   private:
    double value_ = 0;
  };

  struct Neighbours {
    std::function<void()> wakePhone;                          // refreshes the phone link's transfers
    std::function<bool()> atBottom;                           // the panel sits at the window's bottom
    std::function<bool(const std::string& hostId)> hostSaved;  // the id names a saved host
    std::function<void(const std::string& path)> open;         // opens a received file or folder
  };

  explicit TransferPanel(Neighbours neighbours, QWidget* parent = nullptr);
  ~TransferPanel() override;

  void Toggle();
  void Hide();
  void HideIfOpen();
  void Refresh();
  void Rebuild();
  std::string UpdateSummary();

  // (the queue holds a batch, the running batches' percentage or empty)
  boost::signals2::signal<void(bool, const std::string&)> SummaryChanged;
  boost::signals2::signal<void(const std::string& hostId, const std::string& folder)> OpenRemote;

  // A rounded square of `side` in `tone` at `alpha` with a glyph of `size` in the tone.
  static QWidget* Badge(double side, double radius, Tone tone, uint8_t alpha, const QString& glyph, double size);

  // The target of the open button: a folder or an ordinary document itself, the folder of a
  // file that would run (executable, desktop entry, script) rather than the file.
  static std::string SafeOpenTarget(const std::string& path);

  // The parts a test reads.
  const PanelState& State() const { return state_; }
  QString SummaryText() const;
  QWidget* List() const;
  int CardCount() const;
  QWidget* CardOf(int64_t id) const;
  QPushButton* ClearButton() const { return clear_; }
  QToolButton* ListButton() const { return listButton_; }
  QToolButton* CloseButton() const { return close_; }
  Bar* OverallBar() const { return bar_; }
  bool IsExpanded(const Activity::Transfers::View& v) const;
  // Test hook: the pointer rests on the panel (none: ask the widget).
  std::function<bool()> pointerOver;

 private:
  void OnNewBatch();
  QWidget* Card(const Activity::Transfers::View& v);
  QWidget* FileList(const Activity::Transfers::View& v);
  QWidget* FileRow(const Activity::Transfers::ItemView& item, bool indented, bool running);
  void ToggleExpanded(const Activity::Transfers::View& v);
  void AfterAction();
  bool PointerOver() const;

  Neighbours neighbours_;
  PanelState state_;
  std::set<int64_t> expanded_, collapsed_;
  QVBoxLayout* cards_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  TextBlock* summary_ = nullptr;
  Bar* bar_ = nullptr;
  QPushButton* clear_ = nullptr;
  QToolButton* listButton_ = nullptr;
  QToolButton* close_ = nullptr;
  UiTimer timer_;
  boost::signals2::scoped_connection started_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
