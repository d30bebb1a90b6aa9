// OpenSSH's clients (ssh, sftp) started against a bench's sshd on loopback with its key and no
// host-key check, their standard input and output on pipes.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace Pylonar::Tests {

struct OpenSshChild {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output
};

// Runs `tool` with `options`, the common options, `user`@127.0.0.1 and `after`. False, with
// the reason in `why`, when it could not start.
inline bool StartOpenSsh(const std::string& tool, std::vector<std::string> options, const std::string& keyFile,
                         const std::string& user, const std::vector<std::string>& after, OpenSshChild& child,
                         std::string& why) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    why = "no pipes";
    return false;
  }
  for (const char* o : {"-i", keyFile.c_str(), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-o", "IdentitiesOnly=yes"})
    options.emplace_back(o);
  options.insert(options.begin(), tool);
  options.push_back(user + "@127.0.0.1");
  options.insert(options.end(), after.begin(), after.end());
  std::vector<char*> argv;
  for (auto& a : options) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto program = Sys::FindProgram(tool);
  int rc = program ? Sys::SpawnProgram(child.pid, *program, argv.data(), environ, {.stdinFd = in[0], .stdoutFd = out[1]})
                   : ENOENT;
  ::close(in[0]);
  ::close(out[1]);
  child.in = in[1];
  child.out = out[0];
  if (rc != 0) {
    ::close(out[0]);
    child.out = -1;
    child.pid = -1;
    why = "cannot start " + tool;
    return false;
  }
  return true;
}

}  // namespace Pylonar::Tests
