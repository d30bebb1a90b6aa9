// The local window of one shown remote window: it draws the remote window's picture (cropped
// to what the remote frame leaves of it) and sends pointer and key input back to the server.
// The remote window draws its own title bar and frame; the local window has no decorations
// and follows what the server reports.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "main/rdp/remoteapp/rail_msg.h"

namespace Pylonar::Rdp {

class RailSession;
struct RailIconPicture;

class RailWindow : public QWidget {
 public:
  RailWindow(RailSession& session, uint32_t windowId, bool popup);
  ~RailWindow() override;

  static const std::vector<RailWindow*>& All();
  RailSession& Session() const { return session_; }
  uint32_t WindowId() const { return windowId_; }
  bool Popup() const { return popup_; }
  RailRect Crop() const { return crop_; }

  // Positions and sizes the window so that it shows exactly that rectangle of device pixels.
  void Place(QPoint screenPoint, int32_t width, int32_t height);
  // 0 normal, 1 minimized (a maximized request counts as normal).
  void SetState(int32_t state);
  void SetIcon(const RailIconPicture& icon);
  void SetPicture(const QImage& picture);
  void SetCrop(RailRect crop) { crop_ = crop; }
  void SetShowInTaskbar(bool on);
  void SetTopmost(bool on);
  void ShowOwned(RailWindow* owner);
  void BringToFront();
  // Closes the window for good without asking the server. The window is deleted later and may
  // outlive its session: from here on, nothing it receives reaches the session.
  void CloseFromSession();
  double Scaling() const;

  // Of each crop side, only the run of dark border pixels that starts at the edge, measured
  // along the middle row or column and at most as long as that side's crop, is cut.
  static RailRect MeasureEdges(const QImage& picture, RailRect crop);
  // The wheel flags of one delta (120 units a notch, 1 to 255 units); 0 when nothing is sent.
  static int32_t WheelFlags(double delta, int32_t wheelFlag);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void leaveEvent(QEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  void SendPointer(int32_t flags, QPointF local, bool extended);

  RailSession& session_;
  uint32_t windowId_;
  bool popup_;
  QImage picture_;
  RailRect crop_;
  int32_t requestedState_ = 0;
  bool closingFromSession_ = false;
  bool echoSuppressed_ = false;
  // Whether a compositing manager blends the see-through edges (asked when the window opens).
  const bool composited_;
};

}  // namespace Pylonar::Rdp
