// A second run of this test program, for a test that needs a second PC with a data folder of
// its own: started with one test case as its filter and one variable added to the environment,
// it reads one command a line on its standard input and answers each with a line "OK <text>".
// It ends when its input closes; the destructor closes it and waits for it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace Pylonar::Tests {

class SecondProcess {
 public:
  // Runs this program's test `filter` with `variable=value` beside the environment it has.
  SecondProcess(const std::string& filter, const std::string& variable, const std::string& value) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(variable + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", f = "--gtest_filter=" + filter;
    char* argv[] = {exe.data(), f.data(), nullptr};
    Sys::SpawnSetup setup;
    setup.stdinFd = in[0];
    setup.stdoutFd = out[1];
    ok_ = Sys::SpawnProgram(pid_, exe, argv, envp.data(), setup) == 0;
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~SecondProcess() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (from_) fclose(from_);
  }
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  bool Started() const { return ok_; }
  // Sends one command and returns the text of its answer line ("?" when none came).
  std::string Ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "?";
    char buf[65536];
    while (from_ && fgets(buf, sizeof buf, from_)) {
      std::string got(buf);
      if (got.rfind("OK ", 0) == 0) return got.substr(3, got.find('\n') - 3);
    }
    return "?";
  }

 private:
  bool ok_ = false;
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

}  // namespace Pylonar::Tests
