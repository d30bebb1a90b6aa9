// Helpers of the SFTP tests: a real sshd (main/ssh/testdata/ssh_server.h) with its own test
// user, SFTP clients on it, and files made on the server's side with the user as owner.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "main/hosts/host.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace Pylonar::Sftp::Tests {

using Ssh::Tests::SshServer;

inline std::unique_ptr<SftpClient> OpenClient(const SshServer& server) {
  return std::make_unique<SftpClient>(Ssh::Tests::Login(server));
}

// A file on the server's side owned by the test user.
inline std::filesystem::path UserFile(const SshServer& server, const std::filesystem::path& path,
                                      const std::string& bytes, mode_t mode) {
  Pylonar::Tests::WriteFile(path, bytes);
  if (passwd* pw = getpwnam(server.User().c_str())) (void)!chown(path.c_str(), pw->pw_uid, pw->pw_gid);
  chmod(path.c_str(), mode);
  return path;
}

inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A saved SSH host for `server` (address 127.0.0.1, Linux).
inline Hosts::Host HostFor(const SshServer& server, uint16_t port = 0) {
  Hosts::Host h;
  h.Protocol = Hosts::Protocol::SSH;
  h.Os = Hosts::HostOs::LINUX;
  h.Address = "127.0.0.1";
  h.Port = port ? port : server.Port();
  h.User = server.User();
  return h;
}

// Records the server's key in the known-hosts file, as an earlier connection would have.
inline void RecordHostKey(const SshServer& server) {
  std::string pub = Sys::ReadWholeFile(server.HostKeyPublicFile()).value_or("");
  auto sp = pub.find(' ');
  auto end = pub.find_first_of(" \n", sp == std::string::npos ? 0 : sp + 1);
  std::filesystem::create_directories(Ssh::KnownHosts::Path().parent_path());
  Sys::WriteWholeFileSynced(Ssh::KnownHosts::Path(),
                            "[127.0.0.1]:" + std::to_string(server.Port()) + " " + pub.substr(0, end) + "\n");
}

}  // namespace Pylonar::Sftp::Tests
