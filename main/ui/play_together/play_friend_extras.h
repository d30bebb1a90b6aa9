// Small parts of the play-together window: the QR code of an invite link, the invite text to
// paste into a chat, one participant's status line, the voice switch and the friends' pointer
// switch. The live parts refresh themselves while their `alive` callback says so.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "main/kit/tone.h"
#include "main/webremote/friends/play_together.h"

namespace Pylonar::UI {

class TextBlock;

// A QR bit matrix drawn from the top-left corner in black modules.
class QrView : public QWidget {
 public:
  QrView(int width, int height, std::vector<bool> bits, QWidget* parent = nullptr);
  int Modules() const { return width_; }
  bool At(int x, int y) const { return bits_[static_cast<size_t>(y) * width_ + x]; }
  // The module size for a control of this size (0 draws nothing).
  double ModuleSize() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int width_, height_;
  std::vector<bool> bits_;
};

class PlayFriendExtras {
 public:
  using Alive = std::function<bool()>;
  // The QR code of `text` on a white rounded card of size x size (padding 4); null view when
  // the text cannot be encoded (the card stays empty).
  static QWidget* Qr(const std::string& text, int size);
  static QString ShareText(const std::string& link, const std::string& code, int minutes);
  // The code in three groups of three.
  static QString GroupedCode(const std::string& code);
  // One participant's line: its figures, or the waiting text; danger when the link is poor.
  struct Line {
    QString text;
    bool danger = false;
  };
  static Line StatsText(const std::optional<Web::FriendRoster::Report>& status, int sessionRate, bool voiceOn);
  static TextBlock* StatsLine(Web::PlayTogether& service, int number, Alive alive);
  static QWidget* VoiceSection(Web::PlayTogether& service, Alive alive);
  static QString VoiceStateText(const Web::VoiceStatus& status);
  static QWidget* PointerRow(Web::PlayTogether& service);
};

}  // namespace Pylonar::UI
