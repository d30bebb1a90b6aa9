// The home page of the main window: the saved hosts as cards with a search, and the entries
// to add, import and export hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QWidget>

#include "main/hosts/host.h"

class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class TextBlock;

class HomePane : public QWidget {
 public:
  static constexpr const char* LayoutKey = "homeLayout";
  static constexpr const char* LayoutNormal = "normal";
  static constexpr const char* LayoutWide = "wide";
  // The wide arrangement needs at least this width.
  static constexpr int WideWidth = 900;
  // 100-ns ticks of a minute, an hour and a day.
  static constexpr int64_t TicksPerMinute = 600000000LL;
  static constexpr int64_t TicksPerHour = 60 * TicksPerMinute;
  static constexpr int64_t TicksPerDay = 24 * TicksPerHour;

  HomePane(Hosts::Vault* vault, QWidget* parent = nullptr);
  ~HomePane() override;

  // Keeps `inset` pixels free at the top; lays out again only for a change of 0.5 or more.
  void SetTopInset(double inset);
  double TopInset() const { return inset_; }
  int InsetLayouts() const { return insetLayouts_; }
  // Rebuilds the cards from the vault.
  void Refresh();
  // Bands above the cards (a warning, a game's strip), in the order added, made again on every
  // Refresh and PlaceNotice; a maker that gives null shows nothing.
  void SetNotice(std::function<QWidget*()> make);
  void AddStrip(std::function<QWidget*()> make);
  // Runs on the designed heading each time it is made (a game's design makes its marks open
  // the game's window).
  void SetHeadingWrap(std::function<void(QWidget*)> wrap);
  void PlaceNotice();

  // What opens a session to a saved host: a card's double click, Enter and its menu's first
  // entry. Without it they open the host editor.
  void SetConnect(std::function<void(const Hosts::Host&)> connect) { connect_ = std::move(connect); }
  // The menu of a card (host, card, opened by the pointer); none: the page's own short menu.
  // The program gives the saved-computers panel's menu, so both places offer the same.
  void SetHostMenu(std::function<void(const Hosts::Host&, QWidget*, bool)> menu) { hostMenu_ = std::move(menu); }
  void ConnectHost(const std::string& id);

  // Opens the host editor for a new host or a saved one; the result is stored in the vault.
  void AddHost();
  void EditHost(const std::string& id);
  void DeleteHost(const std::string& id);

  // Relative age of a Unix time in ms: just now, minutes, hours or days ago; a fixed text
  // when there is no age (0 or less).
  static std::string AgoText(int64_t unixMs);
  static std::string AgoText(int64_t unixMs, int64_t nowMs);
  // How long AgoText(unixMs, nowMs) stays as it is (at most a minute): a text that shows it
  // is drawn again then, so two places that show the same time change together.
  static int64_t AgoStaysMs(int64_t unixMs, int64_t nowMs);
  // A length of time in 100-ns ticks: under a minute a fixed text, then whole minutes, hours
  // or days.
  static std::string DurationText(int64_t ticks);
  // The date and time relative to today (today, yesterday, else the date).
  static std::string WhenText(int64_t unixMs);

  // For tests: the cards shown, in order (host ids), and the search box.
  std::vector<std::string> ShownHosts() const { return shown_; }
  QLineEdit* Search() const { return search_; }
  QWidget* CardOf(const std::string& id) const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QWidget* MakeCard(const Hosts::Host& host);
  // The designed heading of the current design in front of the count.
  void PlaceHeading();
  void ShowMenu(const std::string& id, QWidget* anchor, bool fromPointer);
  int Columns() const;

  Hosts::Vault* vault_;
  std::function<void(const Hosts::Host&)> connect_;
  std::function<void(const Hosts::Host&, QWidget*, bool)> hostMenu_;
  double inset_ = 0;
  int insetLayouts_ = 0;
  int columns_ = 0;
  QVBoxLayout* outer_ = nullptr;
  QLineEdit* search_ = nullptr;
  TextBlock* count_ = nullptr;
  QHBoxLayout* titles_ = nullptr;
  QBoxLayout* head_ = nullptr;
  QHBoxLayout* entries_ = nullptr;
  QWidget* heading_ = nullptr;
  QWidget* grid_ = nullptr;
  QGridLayout* gridLayout_ = nullptr;
  QWidget* empty_ = nullptr;
  QVBoxLayout* noticeBox_ = nullptr;
  std::vector<QWidget*> notices_;
  std::function<QWidget*()> makeNotice_;
  std::vector<std::function<QWidget*()>> makeStrips_;
  std::function<void(QWidget*)> wrapHeading_;
  std::vector<std::string> shown_;
  std::vector<std::pair<std::string, QWidget*>> cards_;
  boost::signals2::scoped_connection changed_, lookLink_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
