// The saved-computers side panel: header, search, OS and tag filters, the hosts in sections
// (detailed or compact entries, drag to reorder), their menus, delete with undo and the
// account bar at the bottom. It reads the vault on every render and keeps no copy of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QWidget>

#include "main/kit/ui_timer.h"
#include "main/ui/usage/usage_dialog.h"
#include "main/ui/vault/vault_owner.h"
#include "main/ui/vault/vault_rules.h"

class QLineEdit;
class QVBoxLayout;
class QScrollArea;
class QMenu;
class QPushButton;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class FlowLayout;
class TextBlock;

// What the account bar reads of the cloud account; all empty while there is none.
struct VaultAccount {
  std::function<bool()> signedIn;
  std::function<std::string()> name;
  std::function<AccountState()> state;
  std::function<bool()> networkFailure;
  std::function<void()> signIn;
  std::function<void()> syncNow;
  std::function<void()> openSync;
  std::function<void()> openSettings;
};

class VaultPanel : public QWidget {
 public:
  static constexpr const char* DragFormat = "application/x-pylonar-host-id";
  static constexpr int UndoMs = 10000;
  static constexpr int ToastMs = 4500;
  static constexpr int64_t MinuteMs = 60000;
  static constexpr double DragStart = 6;

  VaultPanel(VaultOwner* owner, Hosts::Vault* vault, VaultAccount account = {}, QWidget* parent = nullptr);
  ~VaultPanel() override;

  void Render();
  void ApplyLook();
  void RenderAccountBar();
  // The reachability of every host joined; renders when it changed.
  void CheckReachability();

  std::vector<Hosts::Host> VisibleHosts() const;
  VaultFilter& Filter() { return filter_; }
  void HostMenu(const Hosts::Host& host, QWidget* anchor, bool fromPointer);
  QMenu* GroupMenu(const std::string& group);
  void DeleteHost(const Hosts::Host& host);
  void ToggleLocalOnly(const Hosts::Host& host);
  void TogglePinned(const Hosts::Host& host);
  void DuplicateHost(const Hosts::Host& host);
  std::optional<std::string> GroupIcon(const std::string& group) const;
  void SetGroupIcon(const std::string& group, const std::string& glyph);
  void Select(const std::string& id);
  const std::optional<std::string>& Selected() const { return selected_; }
  void DropOnEntry(const std::string& dragged, const Hosts::Host& target, const std::optional<std::string>& groupKey,
                   bool after);
  void DropOnHeader(const std::string& dragged, const std::optional<std::string>& groupKey);
  void RefreshStatus();

  // For tests: the shown host ids in order, section titles, the search box and entries.
  std::vector<std::string> ShownIds() const { return shownIds_; }
  std::vector<std::string> SectionTitles() const { return sectionTitles_; }
  QLineEdit* Search() const { return search_; }
  QWidget* EntryOf(const std::string& id) const;
  QWidget* AccountBar() const { return accountHolder_; }

  Hosts::Vault* Vault() const { return vault_; }
  VaultOwner* Owner() const { return owner_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  friend class VaultEntry;
  friend class SectionHeader;
  void LayoutHeader();
  void RenderOsRow(const std::vector<Hosts::Host>& hosts);
  void RenderTagRow(const std::vector<Hosts::Host>& hosts);
  void RenderSection(const VaultSection& section);
  QWidget* MakeEntry(const Hosts::Host& host, const std::optional<std::string>& groupKey);
  QWidget* DetailedContent(const Hosts::Host& host, QWidget* actions, TextBlock** subtitle);
  QWidget* CompactContent(const Hosts::Host& host, QWidget* actions, TextBlock** subtitle);
  QWidget* RowActions(const Hosts::Host& host);
  void AddEmptyState(const std::vector<Hosts::Host>& all);
  void AddDuplicatesBanner(int count);
  void AddGroupBanner();
  void Merge();
  void ShowSortMenu();
  void ShowViewMenu();
  void OpenMultiConnect(std::optional<std::string> group);
  std::string SubtitleOf(const Hosts::Host& host, bool compact) const;
  std::optional<Hosts::Host> Lookup(const std::string& id) const;

  VaultOwner* owner_;
  Hosts::Vault* vault_;
  VaultAccount account_;
  // The usage window's choices, from one opening of its menu entry to the next.
  UsageDialog::Settings usageChoices_;
  std::string reachSignature_;
  VaultFilter filter_;
  QVBoxLayout* outer_ = nullptr;
  QWidget* header_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* searchRow_ = nullptr;
  TextBlock* count_ = nullptr;
  QWidget* osRow_ = nullptr;
  QWidget* tagRow_ = nullptr;
  FlowLayout* osFlow_ = nullptr;
  FlowLayout* tagFlow_ = nullptr;
  QWidget* sortButton_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* accountHolder_ = nullptr;
  std::map<std::string, bool> collapsed_;
  struct StatusCell {
    TextBlock* text;
    Hosts::Host host;
    bool dots;
  };
  std::vector<StatusCell> statusCells_;
  void ArmStatusTick(int64_t now);
  UiTimer minute_;
  std::optional<std::string> selected_;
  std::map<std::string, std::function<void()>> refreshers_;
  std::map<std::string, QWidget*> entries_;
  std::map<std::string, std::string> dupes_;
  std::vector<std::string> shownIds_, sectionTitles_;
  boost::signals2::scoped_connection vaultLink_, reachLink_, lookLink_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace Pylonar::UI
