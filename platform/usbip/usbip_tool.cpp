/*
 * Finds the system's usbip programs, builds the argument vector of each operation and parses the
 * device listing. Operations that take a bus id or port number check it first and run nothing when
 * it is refused. All of them then go through one runner, which applies the time-out and reduces
 * the outcome to success or failure. The bus id check works in both directions: it guards what
 * goes into a command and filters what is taken from the listing.
 */
#include "platform/usbip/usbip_tool.h"

#include <sys/stat.h>

#include <cctype>
#include <sstream>

namespace Pylonar::Sys {

namespace {

bool RootOnly(const std::string& path, bool program) {
  struct stat st{};
  // stat follows symbolic links, so owner and mode are those of the target. Mode 0755 passes, 0775
  // does not.
  if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return !program || (S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0);
}

std::optional<std::string> FindRootProgram(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/local/sbin", "/sbin"}) {
    std::string p = std::string(dir) + "/" + name;
    // The folder counts too: whoever can write it could replace the program, whatever the file's
    // own mode. A refused candidate does not end the search.
    if (RootOnly(p, true) && RootOnly(dir, false)) return p;
  }
  return std::nullopt;
}

// One number of 1 to 999 without leading zeros at s[pos..]; advances pos.
bool Number(const std::string& s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 4) ++pos;
  // Up to four digits are taken so that a long number shows as n == 4: "1000" is refused instead
  // of being read as 100 with a 0 left over.
  size_t n = pos - start;
  return n >= 1 && n <= 3 && s[start] != '0';
}

}  // namespace

bool ValidBusId(const std::string& b) {
  size_t pos = 0;
  if (!Number(b, pos) || pos >= b.size() || b[pos] != '-') return false;
  ++pos;
  if (!Number(b, pos)) return false;
  // The port after the dash is level 1. In "2-1.2.3.4.5.6" the text ends as depth reaches 6; a
  // further ".7" would be refused there.
  for (int depth = 1; pos < b.size(); ++depth) {
    if (depth >= 6 || b[pos] != '.') return false;
    ++pos;
    if (!Number(b, pos)) return false;
  }
  return true;
}

std::optional<std::string> FindUsbip() { return FindRootProgram("usbip"); }
std::optional<std::string> FindUsbipd() { return FindRootProgram("usbipd"); }

std::vector<UsbipDevice> ParseUsbipList(const std::string& text) {
  std::vector<UsbipDevice> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("busid=", 0) != 0) continue;
    size_t hash = line.find('#');
    size_t usbid = line.find("usbid=", hash == std::string::npos ? 0 : hash);
    if (hash == std::string::npos || usbid != hash + 1) continue;
    // For "busid=1-1.4#usbid=046d:c52b#", hash is 11, usbid 12 and end 27, giving 5 characters of
    // bus id and 27 - 12 - 6 = 9 of vendor and product.
    std::string busId = line.substr(6, hash - 6);
    size_t end = line.find('#', usbid);
    std::string vp = line.substr(usbid + 6, end == std::string::npos ? std::string::npos : end - usbid - 6);
    if (!ValidBusId(busId) || vp.size() != 9 || vp[4] != ':') continue;
    out.push_back({busId, vp});
  }
  return out;
}

UsbipTool::UsbipTool(std::string program, UsbipRunner runner) : program_(std::move(program)), run_(std::move(runner)) {
  // Calling an empty std::function throws, so the default is put in here once.
  if (!run_) run_ = [](const std::vector<std::string>& argv, const ProcessOptions& o) { return RunProcess(argv, o); };
}

bool UsbipTool::Run(const std::vector<std::string>& argv, int64_t timeoutMs, std::string* out) {
  ProcessOptions o;
  o.timeoutMs = timeoutMs;
  ProcessResult r = run_(argv, o);
  // Output is handed over even when the command failed; the callers use it only after a true
  // result.
  if (out != nullptr) *out = r.out;
  return r.started && !r.timedOut && r.exitCode == 0;
}

bool UsbipTool::Bind(const std::string& busId) {
  return ValidBusId(busId) && Run({program_, "bind", "-b", busId}, UsbipCommandTimeoutMs);
}

bool UsbipTool::Unbind(const std::string& busId) {
  return ValidBusId(busId) && Run({program_, "unbind", "-b", busId}, UsbipCommandTimeoutMs);
}

std::optional<std::vector<UsbipDevice>> UsbipTool::ListLocal() {
  std::string out;
  if (!Run({program_, "list", "-p", "-l"}, UsbipListTimeoutMs, &out)) return std::nullopt;
  return ParseUsbipList(out);
}

bool UsbipTool::Attach(int port, const std::string& busId) {
  return port > 0 && port <= 65535 && ValidBusId(busId) &&
         Run({program_, "--tcp-port", std::to_string(port), "attach", "-r", "127.0.0.1", "-b", busId},
             UsbipCommandTimeoutMs);
}

bool UsbipTool::Detach(int vhciPort) {
  // Port 0 is accepted, unlike in Attach, because vhci ports count from 0.
  return vhciPort >= 0 && Run({program_, "detach", "-p", std::to_string(vhciPort)}, UsbipCommandTimeoutMs);
}

std::optional<std::string> UsbipTool::Ports() {
  std::string out;
  if (!Run({program_, "port"}, UsbipListTimeoutMs, &out)) return std::nullopt;
  return out;
}

}  // namespace Pylonar::Sys
