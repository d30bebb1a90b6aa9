// The desktop side of files offered before they exist (an RDP server's copied files): the set
// goes on the desktop clipboard as copied files (text/uri-list and the GNOME file managers'
// x-special/gnome-copied-files) and nothing is read until a program pastes. The first request
// for either format writes the whole set into a fresh folder of this run (0700, below the
// folder the owner names, where the folders earlier runs left are removed then) and answers with the URIs of its top entries; later requests
// answer from that folder. The paste runs on the UI thread, which owns the X selection: the
// server's ranges arrive on the session's own thread, so nothing the read waits for needs the
// UI thread.
#pragma once

#include <QMimeData>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <optional>

#include "main/virtual_files/virtual_files.h"

namespace Pylonar::Rdp {

class DesktopFiles final : public VirtualFiles::IMaterialiser {
 public:
  static constexpr const char* UriListFormat = "text/uri-list";
  static constexpr const char* GnomeFormat = "x-special/gnome-copied-files";

  // `root` holds one private folder per run, made at the first paste.
  explicit DesktopFiles(std::filesystem::path root);

  // Any thread: the clipboard work is queued to the UI thread, in the order of the calls.
  bool Publish(const std::shared_ptr<VirtualFiles::ISet>& set) override;
  void Withdraw(const std::shared_ptr<VirtualFiles::ISet>& set) override;

  // The set behind clipboard data, when it is ours (none for anything else).
  static std::shared_ptr<VirtualFiles::ISet> SetOf(const QMimeData* data);

  struct Folders;

 private:
  std::shared_ptr<Folders> folders_;
};

}  // namespace Pylonar::Rdp
