// The narrow form of the side column: a 56-pixel rail with one button per saved host (its
// tile and a state mark), a button back to the full panel and one to add a host.
#pragma once

#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QWidget>

#include "main/hosts/host.h"

class QVBoxLayout;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class VaultOwner;
class VaultPanel;

class VaultRail : public QWidget {
 public:
  static constexpr int Width = 56;
  static constexpr const char* PanelMode = "panel";
  // `panel` gives the host menu of the right-click.
  VaultRail(VaultOwner* owner, Hosts::Vault* vault, VaultPanel* panel, QWidget* parent = nullptr);
  ~VaultRail() override;
  void Refresh();
  void ReachCheck();
  // The hosts in rail order: pinned first, then by group and title.
  static std::vector<Hosts::Host> Ordered(std::vector<Hosts::Host> hosts);
  std::vector<std::string> ShownIds() const { return shown_; }
  int Refreshes() const { return refreshes_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* Item(const Hosts::Host& host);
  VaultOwner* owner_;
  Hosts::Vault* vault_;
  VaultPanel* panel_;
  std::string signature_;
  QVBoxLayout* list_ = nullptr;
  std::vector<std::string> shown_;
  int refreshes_ = 0;
  boost::signals2::scoped_connection vaultLink_, reachLink_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
