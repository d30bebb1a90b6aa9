// The window in which this PC signs in to the account by a QR code: the code the person's
// signed-in phone scans, a short code to read, the pairing's progress, a retry after a failure.
// It closes by itself when the sign-in is complete; closing it cancels the running attempt.
// Whether the sign-in succeeded shows in the account's state.
#pragma once

#include <string>

#include <QImage>
#include <QString>

class QWidget;

namespace Pylonar::UI {

class ApprovalAccount;

class QrLoginWindow {
 public:
  static constexpr int SmallQr = 150, LargeQr = 220;
  static constexpr int SmallScreenHeight = 640;

  static void Show(QWidget* owner, ApprovalAccount* account);
  // The short code as shown: two groups of four for eight characters, else unchanged.
  static QString DisplayCode(const std::string& code);
  // The QR code of `payload`, `size` pixels square with a quiet zone (null when it cannot be made).
  static QImage QrImage(const std::string& payload, int size);
};

}  // namespace Pylonar::UI
