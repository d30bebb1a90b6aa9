// The folder slots, folder pairs and folder comparison of one transfer window: FolderTools
// over the window's panes, bars, rails and slot buttons. The window forwards its panes'
// folder and connection changes, its digit keys and its compare, slot and pairs buttons here.
#pragma once

#include <memory>

#include "main/ssh/sftp/folders/ui/folder_tools.h"
#include "main/ssh/sftp/ui/transfer_window.h"

namespace Pylonar::Sftp {

class WindowFolders : public TransferWindowFolders {
 public:
  explicit WindowFolders(TransferWindow& window);
  // What the program gives a transfer window as its `makeFolders`.
  static std::unique_ptr<TransferWindowFolders> Make(TransferWindow& window);

  FolderTools& Tools() { return tools_; }

  void RenderPlaces() override;
  void RenderPairs() override;
  void RenderSlots() override;
  void FollowLocal() override;
  void FollowRemote() override;
  bool KeyCommand(int digit, Qt::KeyboardModifiers modifiers) override;
  void Compare(bool subfolders) override;
  QMenu* SlotMenu(bool remote, QWidget* owner) override;
  std::vector<PairItem> Pairs() override;
  void UsePair(size_t position) override;
  void AddPair() override;

 private:
  static FolderTools::Window ToolsOf(TransferWindow& window);
  TransferWindow& window_;
  FolderTools tools_;
};

}  // namespace Pylonar::Sftp
