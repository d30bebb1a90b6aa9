// The folder work of the transfer window: the local places bar, the numbered folder slots of
// both sides (rails, slot buttons, slot menus, digit keys), the folder pairs with linked
// browsing, the folder comparison with its dialog and the synchronisation it starts.
//
// The window builds its panes and hands them over in a Window; FolderTools fills the bars it
// is given, makes the rails and slot buttons the window places, and with Attach follows the
// panes' folder and connection changes. Everything runs on the UI thread but the comparison
// scan and the synchronisation runs, which work on threads of their own over the remote
// pane's client and post one outcome back; an outcome for a window that has gone is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "main/hosts/host.h"
#include "main/ssh/sftp/folders/folder_compare.h"
#include "main/ssh/sftp/folders/folder_lists.h"
#include "main/ssh/sftp/folders/folder_sync.h"
#include "main/ssh/sftp/transfer_group.h"
#include "main/kit/tone.h"

class QCheckBox;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {
class Modal;
class TextBlock;
}  // namespace Pylonar::UI

namespace Pylonar::Sftp {

class LocalPanel;
class SftpPanel;
class PanelRuns;

class FolderTools {
 public:
  using Side = FolderLists::Side;
  using Pair = FolderLists::Pair;
  using CompareRow = FolderCompare::CompareRow;

  struct Window {
    QWidget* Owner = nullptr;
    Hosts::Host Host;
    LocalPanel* Local = nullptr;
    SftpPanel* Remote = nullptr;
    // The remote pane's runs: their client serves the scan and the synchronisation.
    std::shared_ptr<PanelRuns> Runs;
    // The window's own group of batches, which its strip shows and its closing stops.
    std::shared_ptr<TransferGroup> Group;
    // The bar the window gave the local pane as its extra control (filled here).
    QWidget* PlacesBar = nullptr;
    // The pairs bar of the middle column (filled here).
    QWidget* PairsBar = nullptr;
    std::function<void(const QString&)> Status;
    // Whether the window shows its narrow layout (chips draw smaller then).
    std::function<bool()> Narrow;
  };

  // Fixed texts.
  static constexpr const char* StarColour = "#F5B301";
  static constexpr const char* SlotMark = "#";
  static constexpr const char* LocalModifier = "Ctrl";
  static constexpr const char* RemoteModifier = "Alt";
  static constexpr const char* PairMarker = "·";
  static constexpr const char* PairSeparator = " ⇄ ";
  static constexpr const char* DigitsText = "1…0";
  static constexpr const char* TimeFormat = "yyyy-MM-dd HH:mm:ss";

  explicit FolderTools(Window window);
  ~FolderTools();
  FolderTools(const FolderTools&) = delete;
  FolderTools& operator=(const FolderTools&) = delete;

  // Follows the panes: after a local folder change the places, pairs, linked browsing and
  // slots; after a remote folder change the slots and linked browsing; after a connection
  // change the slots and pairs. Renders everything once. For tests: the transfer window
  // forwards these changes itself (WindowFolders).
  void Attach();

  // ---- Local places ----
  void RenderPlaces();
  void TogglePlace();
  void RenamePlace(size_t position);
  void RemovePlace(size_t position);
  // A menu of a rename entry and a remove entry.
  static QMenu* TwoActionMenu(std::function<void()> first, std::function<void()> second);

  // ---- Folder slots ----
  QWidget* Rail(Side side) const { return side == Side::Local ? localRail_ : remoteRail_; }
  QToolButton* SlotButton(Side side) const { return side == Side::Local ? localButton_ : remoteButton_; }
  std::string SideFolder(Side side) const;
  void GoToSlot(Side side, int n);
  QMenu* SlotMenu(Side side);
  // Slot n (1 to 10) takes the side's current folder (nothing when there is none), or is
  // emptied.
  void KeepInSlot(Side side, int n);
  void ClearSlot(Side side, int n);
  // The window's digit keys (n from 1 to 10): Ctrl local slots, Alt remote slots, Shift
  // folder pairs; true when taken.
  bool KeyCommand(Qt::KeyboardModifiers modifiers, int n);
  void RenderSlots();

  // ---- Folder pairs ----
  void RenderPairs();
  void AddPair();
  void UsePair(const Pair& pair);
  void RenamePair(size_t position);
  void DeletePair(size_t position);
  void FollowLocal();
  void FollowRemote(const std::string& folder);
  const std::optional<Pair>& ActivePair() const { return active_; }

  // ---- Comparison and synchronisation ----
  void Compare(bool subfolders);
  bool Comparing() const { return comparing_; }
  // The compare dialog, built and not yet shown.
  UI::Modal* CompareDialog(const std::string& localFolder, const std::string& remoteFolder,
                           const std::vector<CompareRow>& rows);
  static std::vector<QCheckBox*> AddCompareSection(QVBoxLayout* parent, const QString& glyph, const QString& title,
                                                   UI::Tone tone, const std::vector<const CompareRow*>& rows);
  static QString DescribeSide(int64_t timeMs, int64_t size);
  void UploadItems(const std::string& remoteFolder, const std::vector<FolderSync::UploadItem>& items);
  void DownloadItems(const std::string& localFolder, const std::vector<FolderSync::DownloadItem>& items);

  // The dialogs, replaceable for tests: the name question, and how the compare dialog is
  // shown (modally by default; the dialog deletes itself when closed).
  std::function<std::optional<QString>(const QString& title, const QString& label, const QString& initial)> Prompt;
  std::function<void(UI::Modal*)> Present;
  // Raised on the UI thread when a synchronisation run has ended.
  std::function<void(bool upload, const FolderSync::Outcome&)> SyncEnded;

 private:
  // What the workers reach the tools through; `self` is read and cleared on the UI thread.
  struct Shared {
    FolderTools* self = nullptr;
  };
  void Status(const QString& text) const;
  bool RemoteConnected() const;
  // Runs `work` on a thread of its own; `then` gets its result on the UI thread while the
  // window's tools still exist.
  void Spawn(std::function<std::function<void(FolderTools&)>()> work);
  FolderSync::Context SyncContext() const;
  void SyncEnd(bool upload, const FolderSync::Outcome& outcome);
  void RenderRail(Side side);

  Window w_;
  std::shared_ptr<Shared> shared_;
  QWidget* localRail_ = nullptr;
  QWidget* remoteRail_ = nullptr;
  QToolButton* localButton_ = nullptr;
  QToolButton* remoteButton_ = nullptr;
  std::optional<Pair> active_;
  bool following_ = false;
  bool comparing_ = false;
  std::vector<boost::signals2::scoped_connection> conns_;
};

}  // namespace Pylonar::Sftp
