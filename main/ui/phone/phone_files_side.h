// The side pane of the phone files window: the places tab (pinned folders and storage roots),
// the received tab (ReceivedFiles, the files received on this PC), the tab kept in the
// settings, and the breakpoint below which the pane hides behind the tool row's toggle. It reads
// the places from the window's PhoneFilesPlaces and asks the window to enter one. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "main/kit/tone.h"
#include "main/ui/phone/phone_files_places.h"
#include "main/ui/phone/received_files.h"

class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {

class Segment;

class PhoneFilesSide : public QObject {
 public:
  static constexpr int SideBreakpoint = 820;
  static constexpr const char* SideTabKey = "phoneFilesSideTab";
  static constexpr const char* ReceivedTab = "received";
  static constexpr const char* PlacesTab = "places";

  struct Host {
    // The window: its width decides the pane; menus, dialogs and drags belong to it.
    QWidget* owner = nullptr;
    // The window's places, which outlive the pane.
    const PhoneFilesPlaces* places = nullptr;
    // A phone operation runs.
    std::function<bool()> busy;
    // Shows a place of the places tab: a pinned folder (true) or a storage root.
    std::function<void(const std::string& path, bool pinned)> enter;
    // Sends local files, or a folder tree, into the shown phone folder.
    std::function<void(const std::vector<std::string>&)> upload;
    std::function<void(const std::string&)> uploadFolder;
    std::function<void(const QString&)> status;
    // The program's file actions (see PhoneFilesWindow::Services).
    std::function<bool(const std::string&)> openFile;
    std::function<void(const std::string&)> showInFolder, openFolder;
    std::function<std::optional<std::string>(const std::string&)> recycle;
  };

  // Builds the pane and the toggle (both hidden), selects the tab of the settings and starts
  // watching the received files.
  explicit PhoneFilesSide(Host host);
  ~PhoneFilesSide() override;

  QWidget* Pane() const { return pane_; }
  QToolButton* Toggle() const { return toggle_; }

  // Shows the pane at a window width (from SideBreakpoint, or when the toggle forced it open).
  void Layout(int width);
  // Renders the shown tab again (nothing while the pane is hidden).
  void Render();
  void SelectTab(bool received);

  // ---- read by the tests ----
  bool Shown() const;
  bool ToggleShown() const;
  bool ReceivedSelected() const { return receivedTab_; }
  bool ReceivedMarked() const;
  int Renders() const { return renders_; }
  ReceivedFiles& Received() { return *received_; }
  QWidget* List() const { return list_; }

 private:
  void RenderPlaces();
  QWidget* Row(const QString& glyph, Tone tone, const QString& title, bool selected, bool enabled,
               std::function<void()> click, const QString& subtitle = {}, QWidget* thumbnail = nullptr);
  void AddHeader(const QString& text);

  const Host h_;
  QWidget* pane_ = nullptr;
  QToolButton* toggle_ = nullptr;
  Segment* tabs_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* buttons_ = nullptr;
  bool receivedTab_ = false, forcedOpen_ = false;
  std::unique_ptr<ReceivedFiles> received_;
  int renders_ = 0;
};

}  // namespace Pylonar::UI
