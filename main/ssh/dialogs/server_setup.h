// The server set-up: the managed block of the remote bash start-up file (aliases, a message
// of the person's own, a login banner with a help alias that shows it again), edited with a
// live preview of the banner and written over SFTP on the session's connection data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/text/shell_block.h"

class QWidget;

namespace Pylonar::Sftp {
class SftpClient;
}

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Ssh {

class SshView;

class ServerSetup {
 public:
  using Block = Text::BashrcBlock;
  static constexpr int Width = 680;
  static constexpr int BodyHeight = 600;
  static constexpr const char* SubtitleSuffix = " \u00B7 ~/.bashrc";
  // Typed into the open shell after an apply, so that it takes the new block.
  static constexpr const char* ReloadCommand = "source ~/.bashrc\r";
  static constexpr const char* ReloadTooltip = "source ~/.bashrc";
  static constexpr int WarnedNames = 12;
  static constexpr const char* EmptyLine = "\u00A0";
  // Preview colours: the panel and the line kinds (plain lines and every line without colour
  // take the default one).
  static constexpr uint32_t PreviewBackground = 0xFF14161B;
  static constexpr uint32_t PreviewDefault = 0xFFD7DAE0;
  static constexpr uint32_t FrameColour = 0xFF56B6C2;
  static constexpr uint32_t HeadingColour = 0xFFE5C07B;
  static constexpr uint32_t EntryColour = 0xFF98C379;
  static constexpr uint32_t HintColour = 0xFF8B919C;

  // Names the remote shell takes as alias names.
  static bool ValidName(const std::string& name);

  struct Remote {
    std::string Home;  // the SFTP session's first folder, without a trailing '/'
    std::string Content;
    bool Exists = false;
  };
  // Reads the start-up file; `strict` makes a file that exists but cannot be read an error,
  // else it reads as empty. Throws on a connection error.
  static Remote Read(Sftp::SftpClient& sftp, bool strict);
  // Writes the block for `setup` into the start-up file (replaced in one step, its mode kept),
  // the banner file, and the backup of the file's content before the first change (an existing
  // backup is kept). Throws on any failure, leaving the start-up file as it was.
  static void Write(Sftp::SftpClient& sftp, const Block::Setup& setup);

  // The dialog, built but not shown (its loading has started), and shown.
  static UI::Modal* Make(QWidget* owner, SshView& view);
  static std::optional<bool> Show(QWidget* owner, SshView& view);
};

}  // namespace Pylonar::Ssh
