// The two windows that show transfers outside the main window's layout:
// - TransferFloat: the transfer panel in a small borderless window owned by the main window,
//   over its top-right corner (or bottom-right when the panel is docked at the bottom), shown
//   while the panel is shown in a visible, not minimised main window;
// - MiniTransfer: one small always-on-top card per transfer batch that starts while the main
//   window is hidden or minimised, in the bottom-right corner of the primary screen, stacked
//   upwards in opening order, following its batch every 300 ms and closing itself a few
//   seconds after the batch ended.
// UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include "main/kit/ui_timer.h"

class QFrame;

namespace Pylonar::UI {

class MainWindow;
class TextBlock;

class TransferFloat : public QObject {
 public:
  // Setting: where the transfer panel is docked (at the bottom when it holds Bottom).
  static constexpr const char* PositionKey = "transferPanelPosition";
  static constexpr const char* Bottom = "bottom";

  // Where the panel goes, in the main window's client points: the panel's top-left corner and
  // the floating window's top padding.
  struct Spot {
    int x = 0, y = 0, top = 0;
  };
  static Spot PlaceFor(QSize window, QSize panel, bool bottom, int titleBarBottom);

  TransferFloat(MainWindow* window, QWidget* panel);
  ~TransferFloat() override;

  void RefreshTransferWindow();
  void PlaceTransferWindow();
  // A test seam: shows the panel when it is not visible (the window follows); the program shows it
  // through the panel's own toggle.
  void ShowTransfers();
  // The floating window while it is shown, else none.
  QWidget* Window() const { return transferWindow_ && transferWindow_->isVisible() ? transferWindow_.data() : nullptr; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QPointer<MainWindow> main_;
  QPointer<QWidget> panel_;
  QPointer<QWidget> transferWindow_;
  QPointer<QWidget> border_;
  int pad_ = 12;  // the see-through padding (0 without a compositing manager)
  bool refreshing_ = false;
};

class MiniTransfer : public QWidget {
 public:
  static constexpr int RefreshMs = 300;
  static constexpr int Width = 340;
  static constexpr int DoneShownMs = 5000;
  static constexpr int FailedShownMs = 10000;

  struct Neighbours {
    std::function<void()> showTransfers;  // opens the main window's transfer panel
  };

  // Opens a card for every batch that starts while the main window is hidden or minimised.
  // Called once; the returned connection keeps the subscription.
  static boost::signals2::connection Open(MainWindow* window, Neighbours neighbours);
  // A test seam: the open cards in opening order (the stacking order), read by the tests.
  static const std::vector<MiniTransfer*>& OpenWindows();
  static void PlaceAll();

  MiniTransfer(MainWindow* window, int64_t batchId, Neighbours neighbours);
  ~MiniTransfer() override;

  int64_t BatchId() const { return batchId_; }
  void Refresh();
  void Place();

  // The parts a test reads.
  QString TitleText() const;
  QString DetailText() const;
  QWidget* StopButton() const;
  QWidget* CloseButton() const;
  int FillWidth() const;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  QPointer<MainWindow> main_;
  int64_t batchId_;
  Neighbours neighbours_;
  TextBlock* title_ = nullptr;
  TextBlock* detail_ = nullptr;
  TextBlock* icon_ = nullptr;
  QWidget* track_ = nullptr;
  QWidget* fill_ = nullptr;
  QWidget* stop_ = nullptr;
  QWidget* close_ = nullptr;
  UiTimer timer_;
  bool endSeen_ = false;
  int64_t endSeenAt_ = 0;
  bool leftPressed_ = false;
};

}  // namespace Pylonar::UI
