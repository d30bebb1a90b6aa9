// The chat view of a support conversation: the lines of a chat log as bubbles grouped by
// sender and minute, notices, pictures and transfer lines with live progress, and an input
// line that sends through its owner. The log is the model; the panel draws it again when it
// changes. UI thread only.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/serve/support/support_chat.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::Companion {

class SupportChatPanel final : public QFrame {
 public:
  static constexpr int MaxText = 500;
  static constexpr int PictureWidth = 220;
  static constexpr size_t PictureCacheMax = 64;

  SupportChatPanel(SupportChat& chat, std::function<bool(const std::string&)> send, std::function<bool()> beforeSend,
                   std::function<void()> onFile, bool framed, QWidget* parent = nullptr);

  std::optional<QString> Notice() const;
  void SetNotice(const std::optional<QString>& text);
  void SetEnabled(bool enabled, const QString& placeholder = {});
  void FocusInput();
  // The owner's slot between the notice and the lines (a request button, a banner).
  void SetSlot(QWidget* widget);
  QWidget* Slot() const { return slotWidget_; }
  void Render();
  // Sends what the input holds.
  void SendTyped();
  double MaxBubbleWidth() const;
  QLineEdit* Input() const { return input_; }

  // Whether line `i` ends its group and gets the time label.
  static bool EndsGroup(const std::deque<SupportChat::Line>& lines, size_t i);
  static double MaxBubbleWidthFor(double stackWidth);
  static QString FormatTime(int64_t unixMs);
  // A picture scaled to 220 pixels wide, or a null pixmap; kept in a cache of 64.
  static QPixmap LoadPicture(const std::string& path);
  // How many time labels the last render drew (what a person reads as groups).
  int TimeLabels() const { return timeLabels_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnProgress(const SupportChat::Line& line);

  SupportChat& chat_;
  std::function<bool(const std::string&)> send_;
  std::function<bool()> beforeSend_;
  QLabel* notice_ = nullptr;
  QVBoxLayout* slotRow_ = nullptr;
  QWidget* slotWidget_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* stack_ = nullptr;
  QVBoxLayout* lines_ = nullptr;
  QLineEdit* input_ = nullptr;
  QPushButton *sendButton_ = nullptr, *fileButton_ = nullptr;
  std::vector<QWidget*> bubbles_;
  std::map<std::string, std::pair<QProgressBar*, QLabel*>> progress_;
  double lastWidth_ = 0;
  int timeLabels_ = 0;
  boost::signals2::scoped_connection changed_, lineChanged_;
};

}  // namespace Pylonar::Companion
