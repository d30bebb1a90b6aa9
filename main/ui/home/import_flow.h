// Importing saved hosts from other tools' connection lists, and exporting the saved hosts to
// a file the person chooses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/import/host_import.h"

class QWidget;

namespace Pylonar::Hosts {
class Vault;
}

namespace Pylonar::UI {

class ImportFlow {
 public:
  // Wide enough for each source's one-line description in every language shipped.
  static constexpr int Width = 600;
  static constexpr const char* ExportName = "pylonar-hosts.json";

  // Every source the chooser offers.
  enum class Source {
    RdpFile,              // a Remote Desktop connection file (.rdp)
    ConnectionListA,      // format A connection list (.xml)
    ConnectionListB,      // format B document (.rtsx, .rtsz bundle)
    ConnectionListC,      // format C export (.rdm)
    TerminalSessions,     // the terminal client's session folder
    TerminalSessionsReg,  // the terminal client's sessions in a registry export (.reg)
    RdpHistory,           // the Remote Desktop history in a registry export (.reg)
  };
  struct SourceInfo {
    Source Kind;
    std::string Title, Text, Glyph;
    // File-picker filter; empty for sources that need no file.
    std::string Filter;
  };
  static const std::vector<SourceInfo>& Sources();

  // The import chooser (Width wide). Imported hosts are added to the vault.
  static void Choose(QWidget* owner, Hosts::Vault& vault);
  static void Choose(QWidget* owner);
  // Reads one source; a file that cannot be read throws Importers::Unreadable, a file of
  // another kind gives a result without hosts and with a note saying so.
  static Import::Importers::Result Read(Source source, const std::optional<std::filesystem::path>& file);
  // Adds the hosts to the vault; the count added.
  static size_t Store(Hosts::Vault& vault, const Import::Importers::Result& result);
  // Read and Store with the person told what happened (owner may be null for no message).
  static size_t Run(QWidget* owner, Hosts::Vault& vault, Source source, const std::optional<std::filesystem::path>& file);

  // Exports in the background: the person chooses the file, the hosts are written to it
  // atomically, and a message says how it went.
  static void Export(QWidget* owner, Hosts::Vault& vault);
  static void Export(QWidget* owner);
  // The export file's text: a JSON array of the hosts without their secrets.
  static std::string ExportText(const std::vector<Hosts::Host>& hosts);
  static void ExportTo(const std::vector<Hosts::Host>& hosts, const std::filesystem::path& file);
  // What the last Run or Export told the person (for tests).
  static QString LastMessage();
};

}  // namespace Pylonar::UI
