// The QR codes of a captured screen picture as cards: copy the text, open a web link, add
// one-time-code accounts, or copy a Wi-Fi network's name and password. A screen-reading
// dialog embeds the pane and starts the reading once its picture is ready; a single code read
// from a screen region gets one card from the same builder. UI thread only; the decoding runs
// on a worker and comes back to the UI thread before it touches a control.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "main/codes/screen_qr.h"

class QDialog;
class QToolButton;
class QWidget;

namespace Pylonar::Codes {
class OtpStore;
}

namespace Pylonar::UI {

class ScreenQrUi {
 public:
  // A toast in the main window: text, glyph, duration in ms.
  using NotifyFn = std::function<void(const QString&, const QString&, int)>;
  // The texts of the codes in a picture, or none when the picture could not be read. Runs on
  // a worker thread; an exception counts as a failed reading.
  using ReaderFn = std::function<std::optional<std::vector<std::string>>(const QImage&)>;
  using CopyFn = std::function<void(const QString&)>;
  // Called with the code and an empty panel; controls it puts there join the card's buttons.
  using ExtrasFn = std::function<void(const Codes::QrFound&, QWidget*)>;

  static constexpr int ListSpacing = 8;
  static constexpr int ListMaxHeight = 460;
  static constexpr int MaxOtpLines = 5;
  static constexpr int MaxTextLines = 12;
  static constexpr int ToastMs = 4500;
  // Shown for an enrolment entry without issuer and account, and between the two.
  static constexpr const char* EntryFallback = "OTP";
  static constexpr const char* EntrySeparator = " · ";
  static constexpr const char* WifiBadge = "Wi-Fi";
  static constexpr const char* ReadFailedLog = "screen QR: reading failed: ";
  static constexpr const char* OpenFailedLog = "screen QR: the link could not be opened: ";

  // What the program around the cards gives them.
  struct Neighbours {
    NotifyFn Notify;
    Codes::OtpStore* Store = nullptr;  // enrolment cards add to it
    // Opens an address in the system's browser; false when it could not be started.
    std::function<bool(const std::string&)> OpenLink;
  };

  struct Pane {
    QWidget* Control = nullptr;
    QToolButton* ReadButton = nullptr;
    // Clears the list and reads the picture again; `done` gets the number of codes on the UI
    // thread (not called when the pane is gone by then).
    std::function<void(std::function<void(int)> done)> Read;
  };

  // The decoding of the program: every code of the picture in reading order.
  static std::optional<std::vector<std::string>> DecodePicture(const QImage& picture);

  static Pane MakePane(QDialog* owner, Neighbours neighbours, QImage picture, std::function<void(int)> count,
                       ReaderFn reader = DecodePicture);
  static QWidget* Card(QDialog* owner, const Codes::QrFound& code, CopyFn copy, ExtrasFn extras, bool openElsewhere,
                       std::function<void()> afterAdd, const Neighbours& neighbours);
};

}  // namespace Pylonar::UI
