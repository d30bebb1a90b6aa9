// The transfer window's header: the window's name, the address it logs in to, the button that
// logs in as another user, the connection's badge (connecting, connected, failed, with the
// detail as its tip) and the folder comparison's button. It shows; what its buttons do is the
// window's (Neighbours). UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>
#include <QWidget>

#include "main/hosts/host.h"

class QPushButton;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class RoundFrame;

class TransferHeader : public QWidget {
 public:
  static constexpr const char* UserSeparator = "@";
  static constexpr const char* PortColon = ":";

  // What the header's buttons ask of the window; empty members do nothing.
  struct Neighbours {
    std::function<void()> askUser;
    // Compare the two folders (with their sub-folders when true).
    std::function<void(bool subfolders)> compare;
  };

  TransferHeader(const QString& name, const Hosts::Host& host, Neighbours neighbours);

  // "user@address", with the port when it is not SSH's own.
  static QString AddressFor(const Hosts::Host& host);
  void ShowAddress(const Hosts::Host& host);
  // Connecting (nothing), connected or failed, with the detail as the badge's tip.
  void ShowState(std::optional<bool> state, const std::string& detail);
  // The comparison needs a connection, and is there only with the folder tools.
  void ShowCompare(bool shown);
  void EnableCompare(bool enabled);

  QString BadgeText() const;
  QString AddressText() const;
  QWidget* Badge() const;
  QPushButton* CompareButton() const { return compare_; }

 private:
  Neighbours neighbours_;
  UI::TextBlock* address_ = nullptr;
  RoundFrame* badge_ = nullptr;
  QPushButton* compare_ = nullptr;
};

}  // namespace Pylonar::Sftp
