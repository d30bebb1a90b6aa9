// QR codes found in a picture of the screen: decoding every code of a 32-bit pixel buffer, and
// sorting each text into what it means (a web link, one-time-password accounts, a Wi-Fi
// network, plain text). Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "main/codes/otp.h"

namespace Pylonar::Codes {

enum class QrKind : int32_t { Web = 0, Otp = 1, Wifi = 2, Text = 3 };

struct QrFound {
  QrKind Kind = QrKind::Text;
  std::string Text;      // the code's text, trimmed
  std::string Host;      // Web: the link's host in ASCII form, lower case
  std::optional<std::vector<OtpEntry>> Entries;  // Otp: the accounts
  std::string Ssid;      // Wifi: the network name
  std::string Password;  // Wifi: the password, empty when none
  std::string Security;  // Wifi: the security type, or DefaultWifiSecurity
  bool Hidden = false;   // Wifi: the network is hidden
  bool operator==(const QrFound&) const = default;
};

class ScreenQr {
 public:
  // Rows of this many pixels are read as one line, left to right.
  static constexpr int BandHeight = 24;
  // Links to these hosts would reach this PC, not the machine whose screen shows the code:
  // they are not offered as links.
  static constexpr const char* ExcludedHosts[2] = {"localhost", "127.0.0.1"};
  static constexpr const char* WifiPrefix = "WIFI:";
  static constexpr const char* DefaultWifiSecurity = "nopass";
  static constexpr const char* HiddenWord = "true";

  // The texts of all QR codes in `pixels` (blue, green, red, alpha bytes per pixel, rows top
  // to bottom, no padding), in reading order, without blank or repeated texts. Dark-on-light
  // and light-on-dark codes are both found. Empty for a buffer too small for its size.
  static std::vector<std::string> Decode(const std::vector<uint8_t>& pixels, int width, int height);
  static std::vector<std::string> Decode(const uint8_t* pixels, size_t size, int width, int height);
  // What the text of a code means.
  static QrFound Classify(std::string_view text);
  // The absolute http or https link of a Web record; none otherwise.
  static std::optional<std::string> WebLink(const QrFound& found);

  // A web link (http or https) with its authority in group 1. Ignores case.
  static const std::regex& LinkPattern();
  // Text that deserves a second look before it is copied anywhere: shell commands that fetch
  // and run code, and script or data links.
  static const std::regex& CautionPattern();

  // Reading order of found codes: band of the smallest Y, then the smallest X. Exposed for
  // the tests of the order rule.
  struct Placed {
    std::string Text;
    double MinX = 0;
    double MinY = 0;
  };
  static std::vector<std::string> InReadingOrder(std::vector<Placed> found);
};

}  // namespace Pylonar::Codes
