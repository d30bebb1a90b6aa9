#include "service/usb_bind.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/nftables/nft.h"
#include "platform/process.h"
#include "platform/usbip/tcp_table.h"
#include "service/lan_rule.h"
#include "service/parameters.h"
#include "service/service_paths.h"

namespace Pylonar::Service {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint32_t FailedRun = 0xFFFFFFFFu;
constexpr size_t MaxRecords = 256;

bool ValidStorageId(const std::string& id) {
  if (id.size() != 8) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// A disk name as it appears under block/: no path separators, no dot names.
bool ValidDiskName(const std::string& d) {
  return !d.empty() && d.size() <= 32 && d.find('/') == std::string::npos && d != "." && d != "..";
}

std::optional<std::string> ReadLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<uint32_t> ReadKb(const fs::path& p) {
  auto line = ReadLine(p);
  if (!line || line->empty() || line->size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : *line) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

// 0, or the errno of the write.
int WriteKb(const fs::path& p, uint32_t kb) {
  FILE* f = std::fopen(p.c_str(), "we");
  if (!f) return errno != 0 ? errno : EIO;
  std::string text = std::to_string(kb) + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  int err = ok ? 0 : (errno != 0 ? errno : EIO);
  if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  return err;
}

uint32_t HexId(const std::string& s) {
  if (s.empty() || s.size() > 4) return 0x10000;  // never a 16-bit id
  uint32_t v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return 0x10000;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

json UsbipPort() {
  return {{"match",
           {{"op", "=="},
            {"left", {{"payload", {{"protocol", "tcp"}, {"field", "dport"}}}}},
            {"right", Sys::UsbipTcpPort}}}};
}

json PortDrop(const char* protocol, const char* loopback, int len) {
  json notLoopback = {{"match",
                       {{"op", "!="},
                        {"left", {{"payload", {{"protocol", protocol}, {"field", "saddr"}}}}},
                        {"right", {{"prefix", {{"addr", loopback}, {"len", len}}}}}}}};
  json port = UsbipPort();
  return {{"add",
           {{"rule",
             {{"family", "inet"},
              {"table", NftTable},
              {"chain", UsbChainKey},
              {"expr", json::array({notLoopback, port, {{"drop", nullptr}}})}}}}}};
}

}  // namespace

std::vector<std::string> ReadUsbBound() {
  std::vector<std::string> out;
  ParamsDoc doc = LoadParams();
  auto it = doc.find("UsbBound");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string() && Sys::ValidBusId(v.get<std::string>()) && out.size() < MaxRecords) out.push_back(v.get<std::string>());
  }
  return out;
}

void WriteUsbBound(const std::vector<std::string>& busIds) {
  UpdateParams([&](ParamsDoc& doc) { doc["UsbBound"] = busIds; });
}

std::vector<UsbXferEntry> ReadUsbXfer() {
  std::vector<UsbXferEntry> out;
  ParamsDoc doc = LoadParams();
  auto it = doc.find("UsbXfer");
  if (it == doc.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_object() || out.size() >= MaxRecords) continue;
    UsbXferEntry e;
    auto text = [&](const char* k) { return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string(); };
    auto number = [&](const char* k) -> std::optional<uint32_t> {
      if (!v.contains(k) || !v[k].is_number_unsigned() || v[k].get<uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
      return static_cast<uint32_t>(v[k].get<uint64_t>());
    };
    e.id = text("id");
    e.disk = text("disk");
    auto before = number("before"), set = number("set");
    if (!ValidStorageId(e.id) || !ValidDiskName(e.disk) || !before || !set) continue;
    e.beforeKb = *before;
    e.setKb = *set;
    out.push_back(e);
  }
  return out;
}

void WriteUsbXfer(const std::vector<UsbXferEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) list.push_back({{"id", e.id}, {"disk", e.disk}, {"before", e.beforeKb}, {"set", e.setKb}});
  UpdateParams([&](ParamsDoc& doc) { doc["UsbXfer"] = list; });
}

std::string UsbStorageId(uint16_t vendor, uint16_t product) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%04X%04X", vendor, product);
  return buf;
}

uint32_t ClampUsbXfer(uint32_t bytes) {
  return bytes < UsbXferMinBytes ? UsbXferMinBytes : bytes > UsbXferMaxBytes ? UsbXferMaxBytes : bytes;
}

namespace {

json UsbChain(const char* name, const char* hook) {
  json chain = {{"family", "inet"}, {"table", NftTable}, {"name", name}, {"type", "filter"},
                {"hook", hook},     {"prio", -10},        {"policy", "accept"}};
  return {{"add", {{"chain", chain}}}};
}

json FlushChain(const char* name) {
  json chain = {{"family", "inet"}, {"table", NftTable}, {"name", name}};
  return {{"flush", {{"chain", chain}}}};
}

// Connections over loopback from a socket of another user than `relayUid`.
json OtherUserDrop(uid_t relayUid) {
  json loopback = {{"match", {{"op", "=="}, {"left", {{"meta", {{"key", "oifname"}}}}}, {"right", "lo"}}}};
  json otherUser = {{"match",
                     {{"op", "!="},
                      {"left", {{"meta", {{"key", "skuid"}}}}},
                      {"right", static_cast<uint32_t>(relayUid)}}}};
  json rule = {{"family", "inet"},
               {"table", NftTable},
               {"chain", UsbOutChain},
               {"expr", json::array({loopback, UsbipPort(), otherUser, {{"drop", nullptr}}})}};
  return {{"add", {{"rule", rule}}}};
}

}  // namespace

UsbPortGuard NftUsbPortGuard(uid_t relayUid) {
  return [relayUid](std::string* error) {
    Sys::Nft nft;
    if (!nft.Usable()) {
      if (error) *error = "no packet filter";
      return false;
    }
    // The chains are made again from nothing each time, so they hold exactly these drops.
    json commands = json::array({
        {{"add", {{"table", {{"family", "inet"}, {"name", NftTable}}}}}},
        UsbChain(UsbChainKey, "input"),
        FlushChain(UsbChainKey),
        PortDrop("ip", "127.0.0.0", 8),
        PortDrop("ip6", "::1", 128),
        UsbChain(UsbOutChain, "output"),
        FlushChain(UsbOutChain),
        OtherUserDrop(relayUid),
    });
    Sys::NftResult r = nft.Run(commands);
    if (!r.ok && error) *error = r.error;
    return r.ok;
  };
}

bool LoadKernelModule(const std::string& module) {
  std::string sysName = module;
  std::replace(sysName.begin(), sysName.end(), '-', '_');
  std::error_code ec;
  if (fs::exists(SystemRoot() / "sys/module" / sysName, ec)) return true;
  for (const char* path : {"/usr/sbin/modprobe", "/sbin/modprobe"}) {
    struct stat st{};
    // Only the system's own copy: root's, and no one else may write it.
    if (::stat(path, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) continue;
    Sys::ProcessOptions o;
    o.timeoutMs = Sys::UsbipCommandTimeoutMs;
    o.workDir = "/";
    Sys::ProcessResult r = Sys::RunProcess({path, "-q", module}, o);
    return r.started && !r.timedOut && r.exitCode == 0;
  }
  return false;
}

UsbBinder::UsbBinder(UsbBindConfig config, LogFn log) : config_(std::move(config)), log_(std::move(log)) {
  if (!config_.findUsbip) config_.findUsbip = [] { return Sys::FindUsbip(); };
  if (!config_.run) {
    config_.run = [](const std::vector<std::string>& argv, const Sys::ProcessOptions& o) { return Sys::RunProcess(argv, o); };
  }
  if (!config_.closePort) config_.closePort = NftUsbPortGuard(config_.relayUid);
  if (config_.sysfs.empty()) config_.sysfs = SystemRoot() / "sys";
  if (!config_.loadModule) config_.loadModule = LoadKernelModule;
  if (!config_.listenerUsers) {
    config_.listenerUsers = [](uint16_t port) -> std::optional<std::vector<uid_t>> {
      auto sockets = Sys::TcpListeners(port);
      if (!sockets) return std::nullopt;
      std::vector<uid_t> out;
      for (const auto& s : *sockets) out.push_back(s.uid);
      return out;
    };
  }
}

std::pair<char, uint32_t> UsbBinder::Attach(uid_t asker, uint16_t port, const std::string& busId) {
  if (!Sys::ValidBusId(busId)) return {'b', 0};
  // The asker's own relay only: a port of another user's, usbipd's own, or a system one
  // would let root's attach reach what the asker cannot.
  auto users = port >= 1024 && port != Sys::UsbipTcpPort ? config_.listenerUsers(port) : std::nullopt;
  const bool own = users && !users->empty() &&
                   std::all_of(users->begin(), users->end(), [asker](uid_t u) { return u == asker; });
  if (!own) {
    log_("usb-attach-port", busId.c_str(), port);
    return {'p', 0};
  }
  auto program = config_.findUsbip();
  if (!program) return {'n', 0};
  if (!config_.loadModule("vhci-hcd")) {
    log_("usb-attach-module", "vhci-hcd", 1);
    return {'m', 0};
  }
  Sys::ProcessOptions o;
  o.timeoutMs = Sys::UsbipCommandTimeoutMs;
  o.workDir = "/";
  Sys::ProcessResult r =
      config_.run({*program, "--tcp-port", std::to_string(port), "attach", "-r", "127.0.0.1", "-b", busId}, o);
  uint32_t code = (!r.started || r.timedOut) ? FailedRun : static_cast<uint32_t>(r.exitCode);
  log_("usb-attach", busId.c_str(), code);
  return {code == 0 ? 'k' : 'e', code};
}

std::pair<char, uint32_t> UsbBinder::RunTool(const char* verb, const char* word, const std::string& busId,
                                             const std::string& program) {
  Sys::ProcessOptions o;
  o.timeoutMs = Sys::UsbipCommandTimeoutMs;
  o.workDir = "/";
  Sys::ProcessResult r = config_.run({program, verb, "-b", busId}, o);
  uint32_t code = (!r.started || r.timedOut) ? FailedRun : static_cast<uint32_t>(r.exitCode);
  log_(word, busId.c_str(), code);
  return {code == 0 ? 'k' : 'e', code};
}

std::pair<char, uint32_t> UsbBinder::Bind(const std::string& busId) {
  if (!Sys::ValidBusId(busId)) return {'b', 0};
  auto program = config_.findUsbip();
  if (!program) return {'n', 0};
  std::string error;
  bool closed = config_.closePort(&error);
  log_("usb-port-closed", closed ? nullptr : error.c_str(), closed ? 0 : 1);
  if (!closed) return {'e', FailedRun};
  // usbip-host may be built into the kernel or missing; the bind then says what it can.
  if (!config_.loadModule("usbip-host")) log_("usb-bind-module", "usbip-host", 1);
  auto res = RunTool("bind", "usb-bind", busId, *program);
  if (res.first == 'k') {
    auto bound = ReadUsbBound();
    if (std::find(bound.begin(), bound.end(), busId) == bound.end()) {
      bound.push_back(busId);
      WriteUsbBound(bound);
    }
  }
  return res;
}

std::pair<char, uint32_t> UsbBinder::Unbind(const std::string& busId) {
  if (!Sys::ValidBusId(busId)) return {'b', 0};
  auto program = config_.findUsbip();
  if (!program) return {'n', 0};
  auto res = RunTool("unbind", "usb-unbind", busId, *program);
  auto bound = ReadUsbBound();
  auto it = std::find(bound.begin(), bound.end(), busId);
  if (it != bound.end()) {
    bound.erase(it);
    WriteUsbBound(bound);
  }
  return res;
}

void UsbBinder::UnbindAll(const char* word) {
  auto bound = ReadUsbBound();
  if (bound.empty()) return;
  log_(word, nullptr, static_cast<uint32_t>(bound.size()));
  for (const auto& b : bound) Unbind(b);
  WriteUsbBound({});
}

std::vector<std::string> UsbBinder::DisksOf(uint16_t vendor, uint16_t product) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::path top = fs::weakly_canonical(config_.sysfs, ec);
  if (ec) return out;
  for (fs::directory_iterator it(config_.sysfs / "block", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!ValidDiskName(name)) continue;
    std::error_code ec2;
    fs::path dir = fs::canonical(it->path(), ec2);
    if (ec2) continue;
    // Up the device chain (disk, SCSI device, host, interface, USB device) within sysfs.
    const std::string& topText = top.string();
    for (fs::path p = dir.parent_path(); p.string().size() > topText.size() && p.string().rfind(topText, 0) == 0;
         p = p.parent_path()) {
      auto v = ReadLine(p / "idVendor"), pr = ReadLine(p / "idProduct");
      if (!v || !pr) continue;
      if (HexId(*v) == vendor && HexId(*pr) == product) out.push_back(name);
      break;  // the nearest USB device decides
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

char UsbBinder::XferOn(uint16_t vendor, uint16_t product, uint32_t bytes) {
  uint32_t value = ClampUsbXfer(bytes);
  uint32_t wantKb = value / 1024;
  std::string id = UsbStorageId(vendor, product);
  auto records = ReadUsbXfer();
  for (const auto& e : records) {
    if (e.id == id) return 'k';
  }
  auto disks = DisksOf(vendor, product);
  if (disks.empty()) {
    log_("usb-xfer-key", id.c_str(), ENOENT);
    return 'e';
  }
  char result = 'k';
  size_t added = 0;
  for (const auto& disk : disks) {
    fs::path queue = config_.sysfs / "block" / disk / "queue";
    auto current = ReadKb(queue / "max_sectors_kb");
    if (!current) {
      log_("usb-xfer-key", disk.c_str(), ENOENT);
      result = 'e';
      continue;
    }
    uint32_t target = wantKb;
    if (auto hw = ReadKb(queue / "max_hw_sectors_kb"); hw && *hw > 0 && *hw < target) target = *hw;
    if (*current >= target) {
      log_("usb-xfer-kept", disk.c_str(), *current);
      continue;
    }
    if (int err = WriteKb(queue / "max_sectors_kb", target); err != 0) {
      log_("usb-xfer-set", disk.c_str(), static_cast<uint32_t>(err));
      result = 'e';
      continue;
    }
    records.push_back({id, disk, *current, target});
    ++added;
    log_("usb-xfer-on", disk.c_str(), target * 1024);
  }
  if (added > 0) WriteUsbXfer(records);
  return result;
}

void UsbBinder::Restore(const UsbXferEntry& e) {
  fs::path file = config_.sysfs / "block" / e.disk / "queue" / "max_sectors_kb";
  auto current = ReadKb(file);
  uint16_t vendor = static_cast<uint16_t>(std::stoul(e.id.substr(0, 4), nullptr, 16));
  uint16_t product = static_cast<uint16_t>(std::stoul(e.id.substr(4), nullptr, 16));
  auto disks = DisksOf(vendor, product);
  bool sameDevice = std::find(disks.begin(), disks.end(), e.disk) != disks.end();
  // Someone else changed it since, or the name belongs to another disk now: left as it is.
  if (!current || *current != e.setKb || !sameDevice) {
    log_("usb-xfer-changed", e.disk.c_str(), current.value_or(0));
    return;
  }
  log_("usb-xfer-off", e.disk.c_str(), static_cast<uint32_t>(WriteKb(file, e.beforeKb)));
}

void UsbBinder::XferOff(uint16_t vendor, uint16_t product) {
  std::string id = UsbStorageId(vendor, product);
  auto records = ReadUsbXfer();
  std::vector<UsbXferEntry> kept;
  bool found = false;
  for (const auto& e : records) {
    if (e.id == id) {
      Restore(e);
      found = true;
    } else {
      kept.push_back(e);
    }
  }
  if (found) WriteUsbXfer(kept);
}

void UsbBinder::XferRestoreAll(const char* word) {
  auto records = ReadUsbXfer();
  if (records.empty()) return;
  log_(word, nullptr, static_cast<uint32_t>(records.size()));
  for (const auto& e : records) Restore(e);
  WriteUsbXfer({});
}

void AddUsbFeatures(SecureFeatures& f, std::shared_ptr<UsbBinder> binder) {
  f.usbBind = [binder](bool bind, const std::string& busId) { return bind ? binder->Bind(busId) : binder->Unbind(busId); };
  f.usbUnbindAll = [binder] {
    binder->UnbindAll("usb-unbind-all");
    return true;
  };
  f.usbAttach = [binder](uid_t asker, uint16_t port, const std::string& busId) {
    return binder->Attach(asker, port, busId);
  };
  f.usbXferOn = [binder](uint16_t v, uint16_t p, uint32_t bytes) { return binder->XferOn(v, p, bytes); };
  f.usbXferRestore = [binder](uint16_t v, uint16_t p) { binder->XferOff(v, p); };
  auto previous = f.clearLeftovers;
  f.clearLeftovers = [binder, previous] {
    if (previous) previous();
    binder->UnbindAll("usb-leftover");
    binder->XferRestoreAll("usb-xfer-leftover");
  };
}

}  // namespace Pylonar::Service
