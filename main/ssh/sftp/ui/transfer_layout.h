// How a transfer window lays its two panes out by its width: wide, with the folder tools'
// rails beside the cards and captioned transfer tiles between them; medium, with the rails
// folded into slot buttons in the panes' headers and bare tiles; narrow, one pane at a time
// with a switch above it and one transfer button below it that moves the shown side's
// selection. It makes the switch bar, the body and the bottom bar the window stacks, and
// keeps which layout and which side are shown; what its buttons do is the window's
// (Neighbours). UI thread only.
#pragma once

#include <cstddef>
#include <functional>

#include <QString>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace Pylonar::Sftp {

class TransferLayout {
 public:
  static constexpr int WideFrom = 1000, MediumFrom = 520;
  enum Mode { Unset = -1, Wide = 0, Medium = 1, Narrow = 2 };

  // What the layout's buttons ask of the window; empty members do nothing.
  struct Neighbours {
    std::function<void()> upload, download;
    // A slot button was pressed (the remote pane's when true).
    std::function<void(bool remote, QPushButton* button)> slotMenu;
    std::function<void(QPushButton* button)> pairsMenu;
    // The layout changed to the one given.
    std::function<void(Mode mode)> laidOut;
  };

  // Lays out the two panes; `remoteName` names the remote side on the narrow switch.
  TransferLayout(QWidget* local, QWidget* remote, const QString& remoteName, Neighbours neighbours);

  // The layout of a window this wide; nothing changes within one layout.
  void ApplyWidth(int width);
  // Which pane the narrow layout shows (and which one the narrow button moves from).
  void ShowSide(bool remote);
  // The transfer buttons by the connection and the counts chosen on each side.
  void ShowSelection(bool connected, size_t local, size_t remote);
  // The slot buttons, the pairs label and button are there only with the folder tools.
  void ShowFolderTools(bool shown);

  Mode LayoutMode() const { return mode_; }
  bool RemoteShown() const { return remoteShown_; }

  // What the window stacks, top to bottom.
  QWidget* SwitchBar() const { return switchBar_; }
  QWidget* Body() const { return body_; }
  QWidget* BottomBar() const { return bottomBar_; }
  // What the folder tools fill (the rails above their stretch, the pairs bar) and place (the
  // slot buttons, in the panes' headers).
  QVBoxLayout* LeftRail() const { return leftRail_; }
  QVBoxLayout* RightRail() const { return rightRail_; }
  QVBoxLayout* PairsBar() const { return pairsBar_; }
  QPushButton* LocalSlotButton() const { return localSlot_; }
  QPushButton* RemoteSlotButton() const { return remoteSlot_; }
  // The controls (tests).
  QPushButton* UploadTile() const { return upload_; }
  QPushButton* DownloadTile() const { return download_; }
  QPushButton* NarrowTransfer() const { return narrowTransfer_; }
  QPushButton* PairsButton() const { return pairsButton_; }
  QPushButton* SwitchLocal() const { return switchLocal_; }
  QPushButton* SwitchRemote() const { return switchRemote_; }
  QWidget* Middle() const { return middle_; }
  QWidget* PairsLabel() const { return pairsLabel_; }
  QWidget* LeftRailBox() const { return leftRailBox_; }
  QWidget* RightRailBox() const { return rightRailBox_; }
  QWidget* LocalCard() const { return localCard_; }
  QWidget* RemoteCard() const { return remoteCard_; }

 private:
  void MakeMiddle();
  void MakeBars(const QString& remoteName);
  void PaintSwitch();
  void ShowTransferButton();

  Neighbours neighbours_;
  QWidget* local_;
  QWidget* remote_;
  Mode mode_ = Unset;
  bool remoteShown_ = false;
  bool folderTools_ = false;
  bool connected_ = false;
  size_t localChosen_ = 0, remoteChosen_ = 0;

  QWidget* body_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QWidget* middle_ = nullptr;
  QPushButton* upload_ = nullptr;
  QPushButton* download_ = nullptr;
  QLabel* uploadCaption_ = nullptr;
  QLabel* downloadCaption_ = nullptr;
  QWidget* rule_ = nullptr;
  QWidget* pairsLabel_ = nullptr;
  QVBoxLayout* pairsBar_ = nullptr;
  QVBoxLayout* leftRail_ = nullptr;
  QVBoxLayout* rightRail_ = nullptr;
  QWidget* leftRailBox_ = nullptr;
  QWidget* rightRailBox_ = nullptr;
  QWidget* localCard_ = nullptr;
  QWidget* remoteCard_ = nullptr;
  QPushButton* localSlot_ = nullptr;
  QPushButton* remoteSlot_ = nullptr;
  QWidget* switchBar_ = nullptr;
  QPushButton* switchLocal_ = nullptr;
  QPushButton* switchRemote_ = nullptr;
  QWidget* bottomBar_ = nullptr;
  QPushButton* narrowTransfer_ = nullptr;
  QPushButton* pairsButton_ = nullptr;
};

}  // namespace Pylonar::Sftp
