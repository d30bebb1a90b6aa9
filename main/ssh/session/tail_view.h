// The tail window: the last lines of a remote text file (a log, typically), read by running
// one command on the server through an SSH view or a file host, without downloading the file.
// F5 loads again, Escape closes; closing ends nothing on the server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "main/hosts/host.h"

class QLabel;
class QPlainTextEdit;

namespace Pylonar::Sftp {
class IFileHost;
}

namespace Pylonar::Ssh {

class SshView;

class TailView : public QWidget {
 public:
  // Runs a command on the server (any thread): its output, or none.
  using Runner = std::function<std::optional<std::string>(const std::string& command, int seconds)>;

  static constexpr const char* Separator = " — ";
  static constexpr const char* MonoFamily = "DejaVu Sans Mono";

  // Builds the window, shows it (not modal) and starts the first load.
  static TailView* Show(QWidget* owner, SshView& view, const std::string& path);
  static TailView* Show(QWidget* owner, std::shared_ptr<Sftp::IFileHost> host, const std::string& path);
  static TailView* Show(QWidget* owner, const Hosts::Host& host, Runner run, const std::string& path);

  // Shows the loading text and loads again in the background.
  void Refresh();
  void Copy();
  std::string Text() const;
  std::string StatusText() const;
  // Loads started and loads whose result has been shown.
  int Started() const { return started_; }
  int Shown() const { return shown_; }

 private:
  TailView(QWidget* owner, const Hosts::Host& host, Runner run, const std::string& path);
  void keyPressEvent(QKeyEvent* event) override;

  Hosts::Host host_;
  Runner run_;
  std::string path_;
  QLabel* status_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  std::shared_ptr<int> latest_ = std::make_shared<int>(0);
  int started_ = 0, shown_ = 0;
};

}  // namespace Pylonar::Ssh
