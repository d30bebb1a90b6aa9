// The title bar's devices button: a glyph with a badge counting the person's known devices
// (green while any is linked), a menu that sends files, folders or the clipboard to one
// device and opens the download folder, and a drop target that sends dropped files. Beside it
// stands the small devices text that the phone notes fill. UI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <boost/signals2/connection.hpp>

#include "main/link/peer.h"
#include "main/phone/phone_notes.h"
#include "main/kit/tone.h"

class QMenu;


namespace Pylonar::UI {

class TextBlock;

// A device paired with this PC's companion host.
struct PairedDevice {
  std::string id, name;
  bool online = false;
};

// The glyph with its count badge (the button's content).
class DevicesGlyph : public QWidget {
 public:
  DevicesGlyph(int count, bool idle, QWidget* parent = nullptr);
  int Count() const { return count_; }
  bool Idle() const { return idle_; }
  Tone BadgeTone() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int count_;
  bool idle_;
};

class DevicesBar : public QWidget {
 public:
  static const QString DevicesGlyphText, ClipboardGlyph, FilesGlyph, FolderGlyph, NearbyGlyph, AwayGlyph,
      DropNearbyGlyph, StreamGlyph, ManageGlyph, ForgetGlyph, BrowseGlyph;

  struct Neighbours {
    // The status text of a device (connected, or when last seen).
    std::function<std::string(const Link::Peer&)> peerStatus;
    // Asks for files (or folders) to send; the local paths picked, empty when cancelled.
    std::function<std::vector<std::string>(QWidget* owner, const QString& title, bool folders)> pick;
    // Shows a folder in the file browser.
    std::function<void(const std::filesystem::path&)> openFolder;
    // Another PC of the account: its stream and its manager. While `openStream` is set, a PC's
    // entry offers these in place of sending (a click on the entry opens the stream), and
    // dropped files go only to the other devices.
    std::function<void(const Link::Peer&)> openStream;
    std::function<void(const Link::Peer&)> manage;
    // A phone's files in their own window; without it a phone's entry has no such button.
    std::function<void(const Link::Peer&)> browseFiles;
    // The devices paired with this PC's companion host, and forgetting one (which ends its
    // session); without them the menu has no such section.
    std::function<std::vector<PairedDevice>()> pairedDevices;
    std::function<void(const std::string& id)> forgetPaired;
  };

  DevicesBar(Link::PhoneDevices* phone, Neighbours neighbours, QWidget* parent = nullptr);
  ~DevicesBar() override;

  // Rebuilds the button when the device list (names, nearby and linked marks) changed.
  void RenderDevicesBar();
  // The devices menu on the button; `open` false builds it without showing it.
  QMenu* DevicesMenu(QWidget* button, bool open = true);
  // Sends dropped files: at once to the one device, through a menu when there are several.
  // Returns the menu it opened, if any.
  QMenu* SendDroppedFiles(QWidget* anchor, const std::vector<std::string>& paths, bool open = true);
  void SendFilesTo(const Link::Peer& peer);
  void SendFolderTo(const Link::Peer& peer);

  TextBlock* DevicesText() const { return devicesText_; }
  QToolButton* Button() const { return button_; }
  DevicesGlyph* Glyph() const { return glyph_; }
  const std::optional<std::string>& DevicesKey() const { return devicesKey_; }

 private:
  std::string Key(const std::vector<Link::Peer>& peers, const std::vector<PairedDevice>& paired);
  std::vector<PairedDevice> Paired() const;
  void AddPairedRows(QMenu* menu);
  QString DisplayName(const Link::Peer& peer);
  bool IsPc(const Link::Peer& peer) const;

  Link::PhoneDevices* phone_;
  Neighbours neighbours_;
  TextBlock* devicesText_ = nullptr;
  QPointer<QToolButton> button_;
  QPointer<DevicesGlyph> glyph_;
  std::optional<std::string> devicesKey_;
  boost::signals2::scoped_connection changed_;
};

}  // namespace Pylonar::UI
