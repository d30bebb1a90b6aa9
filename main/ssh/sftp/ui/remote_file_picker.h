// A modal dialog that picks a file or a folder on the server of an SSH terminal view and
// returns its absolute path. It browses by running shell commands through the view's own
// command channel (IFileHost::Run), not SFTP, so it works wherever the terminal works. Also the
// POSIX path helpers of the remote side.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/ssh/sftp/file_host.h"

class QPushButton;
class QVBoxLayout;
class QWidget;

namespace Pylonar::UI {
class Modal;
class TextBlock;
}

namespace Pylonar::Sftp {

class RemoteFilePicker {
 public:
  static constexpr int Width = 480;
  static constexpr int ProbeSeconds = 10;
  static constexpr int ListSeconds = 15;
  static constexpr const char* MarkerPrefix = "__PYLONAR_LIST__";
  static constexpr const char* SuccessMarker = "__PYLONAR_LIST__OK";
  static constexpr const char* ProbeCommand = "pwd";

  // Modal; the picked path, or nothing when the dialog was closed otherwise. `view` is the SSH
  // view (its SshViewSide side gives the terminal's folder prefix).
  static std::optional<std::string> Pick(QWidget* owner, IFileHost& view);

  static std::string ShellQuote(const std::string& path);
  static std::string Quote(const std::string& path);
  static std::string Join(const std::string& folder, const std::string& name);
  static std::string Parent(const std::string& path);
  // The command that lists `folder`: one name a line, "/" after folders, then a marker line.
  // Names that hold a line break are left out, since a line cannot carry them.
  static std::string ListCommand(const std::string& folder);

  struct Listing {
    bool Ok = false;
    std::vector<std::string> Folders, Files;  // shown names, ordered ignoring case
  };
  static Listing ParseListing(const std::optional<std::string>& output);

  // One dialog: the state of a Pick, for tests that drive it without a modal loop.
  class Dialog {
   public:
    Dialog(QWidget* owner, IFileHost& view);
    ~Dialog();
    // Starts the start-folder probe.
    void Begin();
    void Navigate(const std::string& path);
    void Up();
    UI::Modal* Frame() const { return frame_; }
    const std::string& Folder() const { return folder_; }
    const std::optional<std::string>& Result() const { return result_; }
    int Counter() const { return counter_; }
    QPushButton* UpButton() const { return up_; }
    // What the list shows: a message, or rows of folders and files.
    std::optional<QString> Message() const { return message_; }
    std::vector<std::string> RowNames() const { return rows_; }
    // Clicks the shown row of that name (for tests).
    void Click(const std::string& name);
    void Select();

   private:
    void ShowMessage(const QString& text, bool error);
    void Show(const Listing& listing);
    void Clear();

    IFileHost& view_;
    std::string prefix_;
    // Results of commands reach the dialog only while it lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    UI::Modal* frame_ = nullptr;
    UI::TextBlock* path_ = nullptr;
    QPushButton* up_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    std::string folder_ = "/";
    std::optional<std::string> result_;
    int counter_ = 0;
    std::optional<QString> message_;
    std::vector<std::string> rows_;
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
  };
};

}  // namespace Pylonar::Sftp
