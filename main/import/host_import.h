// Importers: the connection lists of other remote-access tools turned into saved hosts.
//
// Three XML connection-list formats (one of them also as a zip bundle), the saved sessions
// of the terminal client, and the Remote Desktop client's history with its default
// connection file. Only RDP and SSH entries are imported; passwords and keys never are.
// Nothing is stored here: every importer returns a Result, and a file that is recognised but
// cannot be read throws Unreadable, so a bad file never yields part of its hosts.
//
// The terminal client and the Remote Desktop client keep their lists in the Windows
// registry. Here the terminal client's sessions are read from the folder where it keeps them
// on Linux (one file per session), and both can be read from a registry export (".reg")
// that the person picks.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Import {

class Importers {
 public:
  struct Result {
    std::string Source;
    std::vector<Hosts::Host> Hosts;
    std::vector<std::string> Notes;
  };

  // A file that was recognised but cannot be read; the message is for the person.
  class Unreadable : public std::runtime_error {
   public:
    explicit Unreadable(const std::string& message) : std::runtime_error(message) {}
  };

  struct Endpoint {
    std::string User;
    std::string Host;
    bool HasPort = false;
    int64_t Port = 0;
  };

  // File-name patterns of the import dialog's file picker.
  static const std::vector<std::string>& Patterns();

  // Recognises and reads a file; none when it is none of the known formats.
  static std::optional<Result> Load(const std::filesystem::path& path);

  // The terminal client's saved sessions from the folder it keeps them in
  // (~/.putty/sessions, else $XDG_CONFIG_HOME/putty/sessions), or from a registry export
  // when one is given.
  static Result FromTerminalSessions(const std::optional<std::filesystem::path>& exported = std::nullopt);
  static Result FromTerminalSessionsFolder(const std::filesystem::path& folder);

  // The Remote Desktop client's history from a registry export (when given) and the default
  // connection file in the Documents folder.
  static Result FromRdpHistory(const std::optional<std::filesystem::path>& exported = std::nullopt);
  static Result FromRdpHistory(const std::optional<std::filesystem::path>& exported,
                               const std::filesystem::path& defaultFile);

  static Hosts::Host MakeHost(std::string_view name, Hosts::Protocol protocol, std::string_view address, int64_t port,
                       std::string_view user, std::string_view domain, std::string_view group);
  static Endpoint SplitEndpoint(std::string_view text);
  static int32_t ParsePort(std::string_view text, Hosts::Protocol protocol);
  static std::string PercentDecode(std::string_view text);

  // Readers of the three formats, for text already in hand.
  static Result ReadFormatA(std::string_view xml);
  static Result ReadFormatB(std::string_view xml);
  static Result ReadFormatC(std::string_view xml);

  // The folder of the terminal client's sessions and the default connection file.
  static std::filesystem::path TerminalSessionsFolder();
  static std::filesystem::path DefaultConnectionFile();

  // The largest file or bundle entry read (larger ones are refused as unreadable).
  static constexpr uint64_t MaxFileBytes = 64ull * 1024 * 1024;
};

}  // namespace Pylonar::Import
