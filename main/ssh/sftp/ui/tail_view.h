// A small window with the last lines of a remote text file (a log, typically), read by one
// command on the server through the file host, never by downloading the file. Loads run on
// threads of their own; each posts its whole result back, and the newest load's result is
// the one left in view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "main/ssh/sftp/file_host.h"

class QPlainTextEdit;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class TailView : public QWidget {
 public:
  static constexpr int Lines = 500;
  static constexpr int CommandSeconds = 30;
  static constexpr const char* TimePattern = "HH:mm:ss";
  static constexpr const char* Separator = " · ";
  // The prefix of the command of Windows hosts; the script follows in Base64 of UTF-16LE.
  static constexpr const char* WindowsPrefix = "powershell -NoProfile -NonInteractive -EncodedCommand ";

  // Opens the window on the file and starts the first load.
  static TailView* Open(QWidget* owner, std::shared_ptr<IFileHost> host, const std::string& path);

  TailView(QWidget* owner, std::shared_ptr<IFileHost> host, std::string path);
  void Refresh();
  void Copy();

  // The file name shown in the title: the path's last name, trailing "/" ignored.
  static std::string FileName(const std::string& path);
  // The command that prints the file's last lines on a host of that kind.
  static std::string CommandFor(const std::string& path, bool windows);

  QString Text() const;
  QString Status() const;
  // Loads started and finished (tests).
  int Started() const { return started_; }
  int Finished() const { return finished_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Show(int load, std::optional<std::string> output);

  std::shared_ptr<IFileHost> host_;
  std::string path_;
  QPlainTextEdit* text_ = nullptr;
  UI::TextBlock* status_ = nullptr;
  int started_ = 0, finished_ = 0, shown_ = 0;
};

}  // namespace Pylonar::Sftp
