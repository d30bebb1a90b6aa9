#include "main/serve/input/elevated.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "main/base/app.h"
#include "platform/process_wait/process_handle.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {

namespace {
void Log(const std::string& text) { Base::App::Log("elevated: " + text); }
}  // namespace

std::string Elevated::Sha256OfFd(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return {};
  }
  unsigned char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
  }
  unsigned char md[32];
  unsigned int len = 0;
  if (ok) ok = EVP_DigestFinal_ex(ctx, md, &len) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) return {};
  return Sys::Hex(md, len);
}

int64_t Elevated::Run(const std::string& path, const std::vector<std::string>& args, const std::string& expected,
                      int64_t timeoutMs, bool /*hidden*/, const std::string& launcher) {
  Sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    Log("cannot open " + path);
    return 0;
  }
  const int fd = file.get();
  struct stat held {};
  ::fstat(fd, &held);
  if (!expected.empty() && !Sys::AsciiIEquals(Sha256OfFd(fd), expected)) {
    Log("digest differs, not started: " + path);
    return 0;
  }
  // The final path of the open file; it must still be that file when the program starts.
  char real[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), real, sizeof real - 1);
  const std::string program = n > 0 ? std::string(real, static_cast<size_t>(n)) : path;
  struct stat now {};
  const bool same = ::stat(program.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
  // A file that its user may rewrite could change between the check and the start.
  const bool sealed = !expected.empty() && (held.st_uid != 0 || (held.st_mode & (S_IWGRP | S_IWOTH)) != 0);
  if (!same || (sealed && !launcher.empty())) {
    Log(std::string("not started, the file ") + (!same ? "was replaced: " : "is not root's alone: ") + program);
    return 0;
  }
  std::vector<std::string> argv;
  if (!launcher.empty()) argv.push_back(launcher);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  int err = 0;
  auto proc = std::make_shared<Sys::ProcessHandle>(Sys::ProcessHandle::Start(argv[0], argv, {}, &err));
  if (!proc->Valid()) {
    file.reset();
    throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(err) + ")");
  }
  if (proc->Wait(timeoutMs) == Sys::WaitResult::Ended) {
    const std::optional<int> code = proc->ExitCode();
    file.reset();
    return Pack(true, code.value_or(-1));
  }
  // Still running: a background wait keeps the file open until the program ends.
  std::thread([proc, file = std::move(file)]() mutable {
    proc->ExitCode();
    file.reset();
  }).detach();
  return Pack(true, -1);
}

}  // namespace Pylonar::Companion
