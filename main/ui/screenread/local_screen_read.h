// Reading text or QR codes from a region of this PC's screen: the monitor under the pointer is
// frozen into a picture, shown in an overlay over that monitor where the person drags a
// rectangle, and the chosen region is read as text and as QR codes in a result dialog (copy,
// open a link, send to a phone, read another region).
//
// One reader per main window, on the UI thread. It is started from the tray menu, the window's
// shortcut and the global hotkey; a start while a reading is under way is ignored.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <boost/signals2/connection.hpp>

#include "main/ui/tools/otp/screen_qr_ui.h"

class QWidget;

namespace Pylonar::UI {

class MainWindow;
class Modal;

class LocalScreenRead : public QObject {
 public:
  // One captured monitor: tight rows of blue, green, red, alpha (alpha always 255), the
  // monitor's bounds in desktop pixels (its size is the picture's) and its scale factor.
  struct Shot {
    std::shared_ptr<const std::vector<uint8_t>> Bgra;
    int32_t Width = 0;
    int32_t Height = 0;
    QRect Area;
    double Scaling = 1.0;
    bool operator==(const Shot& o) const;
  };
  struct Selection {
    bool Ok = false;
    QRect Area;  // in picture pixels, inside the picture
  };

  // The person's phones as the result dialog sends to them.
  class Phones {
   public:
    struct Phone {
      std::string Id;
      std::string Name;  // unique among the phones
      bool Nearby = false;
    };
    // What a send ends with (on any thread).
    struct Outcome {
      bool Sent = false;
      std::string Device;
      std::string Reason;
    };
    virtual ~Phones() = default;
    virtual std::vector<Phone> List() = 0;
    // Both return at once; the outcome comes through OnOutcome.
    virtual void SendLink(const Phone& phone, const std::string& url) = 0;
    virtual void SendText(const Phone& phone, const std::string& text) = 0;
    virtual boost::signals2::connection OnOutcome(std::function<void(const Outcome&)> f) = 0;
  };

  struct Neighbours {
    // The text lines of a picture (tight BGRA rows); none when recognition failed or is not
    // available. Runs on a worker thread.
    std::function<std::optional<std::vector<std::string>>(const std::vector<uint8_t>&, int, int)> OcrLines;
    // The texts of the QR codes of a picture; runs on a worker thread. Unset: ScreenQr::Decode.
    std::function<std::vector<std::string>(const std::vector<uint8_t>&, int, int)> DecodeQr;
    std::shared_ptr<Phones> PhoneList;  // none: no phone link in this program
    std::function<bool()> SignedIn;
    // Opens an address in the system's browser; false when it could not be started.
    std::function<bool(const std::string&)> OpenUrl;
    // A toast in the main window: text, glyph, duration in ms.
    ScreenQrUi::NotifyFn Notify;
    // The QR cards' account store (enrolment codes add to it); may be null.
    Codes::OtpStore* Store = nullptr;
    // The monitor under the pointer; unset: Capture().
    std::function<std::optional<Shot>()> CaptureScreen;
  };

  static constexpr int StartDelayMs = 180;
  static constexpr double MinDragUnits = 6;
  static constexpr int MaskAlpha = 120;
  static constexpr int ToastMs = 4500;
  static constexpr int ListMaxHeight = 420;
  static constexpr int DialogWidth = 640;
  // Whether a finished action closes the dialog with a toast (on) or only says so in it.
  static constexpr const char* CloseWhenDoneKey = "screenReadCloseWhenDone";
  static constexpr const char* BusyLog = "Screen reading: already under way";
  static constexpr const char* FailedLog = "Screen reading: ";
  static constexpr const char* CaptureFailedLog = "Screen reading: the capture failed: ";
  static constexpr const char* QrFailedLog = "Screen reading: QR decoding failed: ";
  static constexpr const char* OpenFailedLog = "Screen reading: the link could not be opened: ";
  // Between the lines when all of them are copied, and when they are sent as one text.
  static constexpr const char* CopySeparator = "\r\n";
  static constexpr const char* SendSeparator = "\n";
  static constexpr const char* NotNearbySeparator = " · ";

  LocalScreenRead(MainWindow* window, Neighbours n);
  ~LocalScreenRead() override;

  // The whole reading: capture after a short pause, selection, result dialog.
  void Start();
  bool Busy() const { return busy_; }

  // The monitor under the pointer (else the primary one); none when there is no screen or the
  // grab failed. UI thread.
  static std::optional<Shot> Capture();
  // Shows the overlay over the shot's monitor and returns it at once; `done` is posted once,
  // after the overlay has closed.
  static QWidget* Select(const Shot& shot, std::function<void(Selection)> done);
  // The BGRA bytes of `area`: the shot's own array for the whole picture, else a copy.
  static std::shared_ptr<const std::vector<uint8_t>> Crop(const Shot& shot, const QRect& area);
  // The rectangle spanned by two points (NaN coordinates propagate).
  static QRectF RectBetween(QPointF a, QPointF b);
  // The four darkened bands around a selection on a canvas of `size`: top, bottom, left, right;
  // without a selection the whole canvas (about its centre).
  static std::array<QRectF, 4> Masks(QSizeF size, std::optional<QRectF> selection);
  // A drag on the canvas in picture pixels; none when it is narrower or lower than 6 units.
  static std::optional<QRect> ToPicture(const QRectF& drag, QSizeF canvas, int32_t width, int32_t height);

  // The result dialog for the area of the shot, built and not shown (Result shows it); its
  // state lives as long as the dialog. `again` is set when the person asks for another region.
  Modal* MakeResult(QWidget* parent, const Shot& shot, const QRect& area, std::shared_ptr<bool> again = {});
  // Shows the result dialog modally; a request to read another region starts again after it.
  void Result(QWidget* parent, const Shot& shot, const QRect& area);
  // Asks, then opens a found web link; false when it is none, refused or could not be started.
  bool OpenLink(QWidget* owner, const Codes::QrFound& code, const std::function<void(const QString&, bool)>& status);

 private:
  void Selected(QWidget* parent, const Shot& shot, Selection s);

  QPointer<MainWindow> window_;
  Neighbours n_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Pylonar::UI
