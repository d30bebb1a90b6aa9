// This PC's server of the phone-files protocol (phone_files_protocol.h): the account's devices
// browse, search, download, upload into, create, rename and delete files in the folders and
// drives the person offers (PhoneFolders' settings, read at every request).
//
// Every path a request names goes through a jail: absolute, no "..", no wildcard, no NUL, under
// an offered root by exact name (the file system's own case), outside the system and program
// folders, no dot-named segment below the root, no symbolic link on the way. The checked path is
// then opened beneath its root's descriptor with symbolic links refused by the kernel, so a link
// swapped in after the check leads nowhere. Uploads go to a temporary file created exclusively
// and are moved into place without replacing anything; deletes move items to the Trash.
//
// Stateless but for the set of peers already logged and its neighbours; every member may run
// on any thread (each channel is served on its own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"

namespace Pylonar::Link {

class PhoneFiles {
 public:
  struct RootEntry {
    std::string Path;  // canonical, no trailing '/' but for "/"
    std::string Kind;  // FilesMsg::Drive, FolderKind or CoveredKind
    bool operator==(const RootEntry&) const = default;
  };

  // Where an upload to the received-files folder lands (Prefs' download folder).
  static constexpr const char* ReceiveFolderMarker = "*received*";
  // The end of an upload's temporary file name.
  static constexpr const char* PartSuffix = ".pylonar-part";

  struct Neighbours {
    // (peer name, saved full path) of every upload that was stored; the program posts a notice.
    std::function<void(const std::string&, const std::string&)> received;
  };
  explicit PhoneFiles(Neighbours n = {}) : n_(std::move(n)) {}

  // Answers one request of the channel; true when it answered. Members of the wrong JSON type
  // raise the JSON library's error; a broken channel raises its own.
  bool Handle(const std::shared_ptr<PylonarLink::Channel>& channel, const nlohmann::json& request) const;

  // The roots offered now (covered folders left out) and every offered root with its kind.
  static std::vector<std::string> Roots();
  static std::vector<RootEntry> AllRoots();
  // The roots from the folder lines, the drives' mount points and hide-covered.
  static std::vector<RootEntry> BuildRoots(const std::vector<std::string>& lines, const std::string& profile,
                                           const std::vector<std::string>& drives, bool hideCovered);

  // The accepted absolute path, or none; `mustExist` false admits a path whose tail does not
  // exist yet.
  static std::optional<std::string> Resolve(const std::string& path, const std::vector<std::string>& roots,
                                            bool mustExist);
  static bool IsSameOrUnder(const std::string& path, const std::string& root);
  // System and program folders, excluded names, and (with a root) dot-named segments below it.
  static bool IsProtected(const std::string& fullPath, const std::string& root = {});

  // Moves the item to the Trash; none on success, else a short translated reason.
  static std::optional<std::string> Recycle(const std::string& path);

 private:
  const Neighbours n_;
};

}  // namespace Pylonar::Link
