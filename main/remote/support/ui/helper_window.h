// The helper's window of a remote support session: it joins a room by its code or makes one,
// shows the other PC's picture from the session's decoder with its pointer, says how the
// connection stands (connecting, stalled, lost), and holds the chat, the files the other side
// offers (Accept / Decline), sending files and the clipboard, drawing, and leaving. Mouse,
// wheel and keys over the picture go through the session's input gates.
//
// The session raises its events on its own threads; the window copies what it needs there
// and hands it to the UI thread. Closing the window disposes the session.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/remote/support/support_helper.h"
#include "main/serve/support/support_chat.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Companion {

// The other PC's picture, scaled to fit with its proportions kept, and the mouse, wheel and
// keys over it.
class HelperPicture final : public QWidget {
 public:
  explicit HelperPicture(std::shared_ptr<SupportHelper> helper, QWidget* parent = nullptr);
  void SetFrame(QImage frame);
  void SetCursor(double x, double y, bool visible);
  void SetCursorImage(QImage image, int hotX, int hotY);
  // The text shown while there is no picture (the room code, what is happening).
  void SetWaitingText(const QString& big, const QString& small);
  // A picture that stopped coming is dimmed with the text over it.
  void SetStalled(bool stalled, const QString& text);
  void ClearFrame();
  // The drawing tool: empty for the pen, else a shape kind of the channel.
  void SetInkTool(const std::string& shape) { tool_ = shape; }
  const std::string& InkTool() const { return tool_; }
  // Clears the drawing on both sides (false when the other side cannot clear it).
  bool ClearInk();
  // What was drawn, as shown over the picture: a pen's points, or a shape's start and end.
  struct Mark {
    int Stroke = 0;
    std::string Shape;
    std::vector<QPointF> Points;
  };
  const std::vector<Mark>& Marks() const { return marks_; }
  bool HasFrame() const { return !frame_.isNull(); }
  // Where the picture lies in the widget.
  QRectF PictureRect() const;
  // The widget point as a place on the picture (0..1 each way, clamped).
  QPointF Place(const QPointF& point) const;

  // The key's code on the channel: the virtual key in bits 0-7, the extended flag in bit 8;
  // 0 when the key has none.
  static int KeyCode(uint32_t x11Keycode);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  // Text from an input method goes as typed text.
  void inputMethodEvent(QInputMethodEvent* e) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 private:
  void Pointer(QMouseEvent* e, const char* kind);
  void PaintMarks(QPainter& p, const QRectF& r) const;
  void Key(QKeyEvent* e, bool down);
  std::shared_ptr<SupportHelper> helper_;
  QImage frame_, cursorImage_;
  QPoint cursorHot_;
  QPointF cursor_;
  bool cursorVisible_ = false, stalled_ = false;
  QString stalledText_;
  QString waitingBig_, waitingSmall_;
  // Drawing: the stroke under way (0: none), the last stroke's number, the tool and the marks.
  int stroke_ = 0, strokes_ = 0;
  std::string tool_;
  std::vector<Mark> marks_;
  int wheelRest_ = 0;
};

class HelperWindow final : public QWidget {
 public:
  static constexpr const char* ObjectName = "PylonarHelperWindow";
  static constexpr int SideWidth = 300;

  explicit HelperWindow(std::shared_ptr<SupportHelper> helper, QWidget* parent = nullptr);
  ~HelperWindow() override;

  SupportHelper& Helper() const { return *helper_; }
  HelperPicture* Picture() const { return picture_; }
  const SupportChat& Chat() const { return chat_; }
  // Sends the chat line typed (nothing when empty or the session is not connected).
  void SendChat();
  // Opens a file of the chat with the system's opener: only a file this session saved.
  bool OpenSaved(const std::string& path);
  // The system's opener (tests put their own).
  void SetOpener(std::function<bool(const std::string& path)> opener) { opener_ = std::move(opener); }

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  // Reads the session's state into the controls (UI thread).
  void Refresh();
  void RefreshFiles();
  void RefreshChat();
  void AddNotice(const QString& text);
  void ChooseFiles();
  struct WindowGate;

  std::shared_ptr<SupportHelper> helper_;
  std::shared_ptr<WindowGate> gate_;
  SupportChat chat_;
  std::vector<boost::signals2::scoped_connection> links_;

  UI::TextBlock *peer_ = nullptr, *status_ = nullptr;
  QLabel* dot_ = nullptr;
  QWidget* start_ = nullptr;
  QLineEdit* code_ = nullptr;
  QCheckBox* viewOnly_ = nullptr;
  QPushButton *join_ = nullptr, *make_ = nullptr, *leave_ = nullptr, *draw_ = nullptr, *clip_ = nullptr,
              *sendFiles_ = nullptr, *sendChat_ = nullptr, *ask_ = nullptr, *clearInk_ = nullptr;
  QWidget* inkRow_ = nullptr;
  std::function<bool(const std::string&)> opener_;
  HelperPicture* picture_ = nullptr;
  QListWidget* chatList_ = nullptr;
  QLineEdit* chatBox_ = nullptr;
  QWidget* filesBox_ = nullptr;
  QVBoxLayout* filesRows_ = nullptr;
  std::vector<SupportHelper::Pending> shownPending_;
};

}  // namespace Pylonar::Companion
