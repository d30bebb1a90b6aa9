// The text of remote paths as the SFTP windows show and build them: a name in a folder, a
// folder's parent (the root's is the root) and an entry's mode as ls writes it.
#pragma once

#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

std::string JoinPath(const std::string& folder, const std::string& name);
std::string ParentOf(const std::string& folder);
std::string ModeText(const Entry& entry);

}  // namespace Pylonar::Sftp
