// The host editor's search of the local network: a button that looks for machines of this
// PC's /24 network answering on the host's port, and a row of what it finds, each of which
// puts its address into the address field. The search runs on a thread of its own and stops
// when the control goes. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "main/network/lan_finder.h"

class QPushButton;

namespace Pylonar::UI {

class TextBlock;

class LanSearch final : public QWidget {
 public:
  using Found = Network::LanFinder::Found;

  // `port` gives the port to look for at the moment of the search, `pick` takes a find's address.
  LanSearch(std::function<int32_t()> port, std::function<void(const QString& address)> pick);
  ~LanSearch() override;

 private:
  struct Run;
  void Start();
  void Add(const Found& found);
  void Finish(int32_t count);

  std::function<int32_t()> port_;
  std::function<void(const QString&)> pick_;
  QPushButton* button_ = nullptr;
  TextBlock* status_ = nullptr;
  QWidget* finds_ = nullptr;
  int shown_ = 0;
  std::shared_ptr<Run> run_;
};

}  // namespace Pylonar::UI
