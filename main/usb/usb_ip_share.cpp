/*
 * Lists this PC's exportable USB devices, finds out who listens on the USB/IP port, and relays a
 * device's USB/IP stream between a link channel and the local daemon. Listing turns the tool's
 * output into devices and fills in their names and driver state from sysfs. Sharing announces the
 * device, waits for the peer's answer, connects to the daemon on loopback and then moves bytes
 * both ways, one direction on an extra thread and the other on the calling thread. The peer's
 * first bytes are held back until they prove to be an import of the announced device. The inputs
 * in sources_ replace the real system where they are set.
 */
#include "main/usb/usb_ip_share.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/platform_hooks.h"
#include "platform/usbip/tcp_table.h"
#include "main/usb/usb_ip_wire.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/usbip/usbip_tool.h"
#include "platform/write_all.h"

namespace Pylonar::Usb {

namespace PL = Link::PylonarLink;
using Base::Platform;
using Json = nlohmann::json;

namespace {

// A missing file and an empty one both give an empty string, so callers need no separate check for
// an absent sysfs attribute.
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Matches substrings, not whole words: "hub" is also found in "Hubble". Only the text is lowered,
// so the ignoringCase words must be given in lower case.
bool ContainsWord(const std::string& text, const std::vector<const char*>& ignoringCase,
                  const std::vector<const char*>& exact) {
  const std::string lower = Sys::AsciiLower(text);
  for (const char* w : ignoringCase) {
    if (lower.find(w) != std::string::npos) return true;
  }
  for (const char* w : exact) {
    if (text.find(w) != std::string::npos) return true;
  }
  return false;
}

// On failure the result is empty and *error holds the errno; on success *error is left as it was.
Sys::UniqueFd ConnectLoopback(int port, int* error) {
  Sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // The test of fd comes first, so a failed socket() keeps its own errno instead of one from a
  // connect on a bad descriptor.
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = errno;
    return {};
  }
  // Without Nagle's delay, small USB/IP headers leave at once instead of waiting for earlier data
  // to be acknowledged.
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

std::string FirstChars(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3; 0xF0 >> 3
    // is 30, so 4. A stray continuation byte counts as one character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A character cut off at the end of the text must not push i past its size.
    i = std::min(text.size(), i + len);
    ++count;
  }
  return text.substr(0, i);
}

std::string UsbIpShare::Device::VidPid() const {
  // The end of the instance id: "/vvvv:pppp".
  const std::string& id = InstanceId;
  // In "2-1/1234:5678", 13 characters long, the slash is at 13 - 10 = 3 and the colon at 13 - 5 =
  // 8. The size is tested first because the subtractions would wrap on a shorter id.
  if (id.size() < 10 || id[id.size() - 10] != '/' || id[id.size() - 5] != ':') return {};
  std::string out = id.substr(id.size() - 9);
  // Index 4 is left out: it is the colon, checked above.
  for (size_t i : {0, 1, 2, 3, 5, 6, 7, 8}) {
    if (!std::isxdigit(static_cast<unsigned char>(out[i]))) return {};
  }
  return Sys::AsciiLower(out);
}

bool UsbIpShare::Device::HasWordsA() const { return ContainsWord(Description, {"hub", "host controller"}, {}); }

bool UsbIpShare::Device::HasListedWords() const {
  return HasWordsA() || ContainsWord(Description, {"fingerprint", "smart card", "smartcard", "security key"}, {});
}

// HID and KVM count in capitals only, so a name with "hidden" in it does not match.
bool UsbIpShare::Device::HasWordsB() const {
  return ContainsWord(Description, {"keyboard", "mouse", "touchpad", "bluetooth", "receiver"}, {"HID", "KVM"});
}

std::string UsbIpShare::Device::Text() const {
  return "Device { BusId = " + BusId + ", Description = " + Description + ", InstanceId = " + InstanceId +
         ", Flagged = " + (Flagged ? "True" : "False") + ", Forced = " + (Forced ? "True" : "False") +
         ", Client = " + Client.value_or("") + ", VidPid = " + VidPid() + " }";
}

UsbIpShare::UsbIpShare() : UsbIpShare(Sources{}) {}

std::optional<std::string> UsbIpShare::FindUsbipd() { return Sys::FindUsbipd(); }

std::vector<UsbIpShare::Device> UsbIpShare::Parse(const std::string& listOutput) const {
  std::vector<Device> out;
  for (const auto& d : Sys::ParseUsbipList(listOutput)) {
    Device dev;
    dev.BusId = d.busId;
    // VidPid() reads the ids back from the end of this text, so the two must keep the same form.
    dev.InstanceId = d.busId + "/" + d.vendorProduct;
    std::string base = sources_.sysfs + "/bus/usb/devices/" + d.busId;
    std::string maker = ReadLine(base + "/manufacturer"), product = ReadLine(base + "/product");
    // With both names missing the description is empty, and then none of the word checks match.
    dev.Description = maker.empty() ? product : product.empty() ? maker : maker + " " + product;
    std::error_code ec;
    // The error code keeps a device without a bound driver from throwing; it simply ends up not
    // Flagged.
    auto driver = std::filesystem::read_symlink(base + "/driver", ec);
    dev.Flagged = !ec && driver.filename() == "usbip-host";
    // usbip-host's status: 1 free, 2 used by a remote client.
    if (dev.Flagged && ReadLine(base + "/usbip_status") == "2") dev.Client = "usbip";
    out.push_back(std::move(dev));
  }
  return out;
}

// No value means the list could not be obtained, which differs from an empty list of devices. A
// given listOutput skips the search for the tools.
std::optional<std::vector<UsbIpShare::Device>> UsbIpShare::List() const {
  std::optional<std::string> output;
  if (sources_.listOutput) {
    output = sources_.listOutput();
  } else {
    auto usbip = Sys::FindUsbip();
    if (!FindUsbipd() || !usbip) return std::nullopt;
    Sys::ProcessOptions o;
    o.timeoutMs = ListTimeoutMs;
    auto r = Sys::RunProcess({*usbip, "list", "-p", "-l"}, o);
    // Tested before the exit code, so that a run cut off by the time limit is logged as such.
    if (r.timedOut) {
      Platform::Log("USB: the device list did not end within 10 s");
      return std::nullopt;
    }
    if (!r.started || r.exitCode != 0) {
      Platform::Log("USB: the device list failed (" + std::to_string(r.exitCode) + ")");
      return std::nullopt;
    }
    output = r.out;
  }
  if (!output) return std::nullopt;
  return Parse(*output);
}

std::pair<bool, pid_t> UsbIpShare::ServiceState() const {
  if (sources_.serviceState) return sources_.serviceState();
  // The daemon: a process named usbipd running as root (only root can fake nothing here).
  std::error_code ec;
  // increment(ec) reports a failure through ec and ends the loop, where ++ would throw.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only the numeric entries of /proc are processes; this also lets std::stol below parse the
    // name.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (ReadLine(it->path().string() + "/comm") != ServiceName) continue;
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) {
        // The first number after "Uid:" is the real user id. Starting from 1 keeps a line that
        // does not parse from passing as root.
        unsigned long real = 1;
        if (std::sscanf(line.c_str() + 4, "%lu", &real) == 1 && real == 0) return {true, static_cast<pid_t>(std::stol(name))};
        // This usbipd belongs to another user; the scan goes on with the next process.
        break;
      }
    }
  }
  return {false, 0};
}

// The exe link of another user's process is often unreadable, so the name in comm and then the
// bare pid stand in for it. The result is therefore not empty, which PortConflict relies on.
std::string UsbIpShare::ProcessPath(pid_t pid) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec && !exe.empty()) return exe.string();
  std::string comm = ReadLine("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty()) return comm;
  return "process " + std::to_string(pid);
}

// Three answers: no value when the daemon runs and no other holder was found, an empty string when
// no other holder was found but the daemon is not running, and otherwise the name of the process
// or user in the way.
std::optional<std::string> UsbIpShare::PortConflict() const {
  auto [running, daemon] = ServiceState();
  auto listeners = Sys::TcpListeners(static_cast<uint16_t>(Port));
  if (listeners) {
    for (const auto& l : *listeners) {
      auto holders = Sys::SocketHolders(l.inode);
      for (pid_t p : holders) {
        // The pid counts only while running is true; otherwise daemon is just a placeholder.
        if (!(running && p == daemon)) return ProcessPath(p);
      }
      // A holder hidden from this process: the root daemon's own, else another user's.
      if (holders.empty() && !(running && l.uid == 0)) return "process of user " + std::to_string(l.uid);
    }
  }
  if (running) return std::nullopt;
  return std::string();
}

// "1234:5678" gives 4660 and 22136. A text with no colon, or with two, gives nothing.
std::optional<std::pair<uint16_t, uint16_t>> UsbIpShare::SplitVidPid(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return std::nullopt;
  auto hex = [](const std::string& part) -> std::optional<uint16_t> {
    const std::string s(Sys::TrimAscii(part));
    // At most four hexadecimal digits, so the value fits 16 bits and std::stoul cannot throw.
    // Shorter parts are accepted: "2" is 0x0002.
    if (s.empty() || s.size() > 4 || !std::all_of(s.begin(), s.end(), ::isxdigit)) return std::nullopt;
    return static_cast<uint16_t>(std::stoul(s, nullptr, 16));
  };
  auto v = hex(text.substr(0, colon)), p = hex(text.substr(colon + 1));
  if (!v || !p) return std::nullopt;
  return std::pair{*v, *p};
}

UsbIpShare::FirstRequest UsbIpShare::CheckFirstRequest(const uint8_t* data, size_t size, const std::string& busId) {
  constexpr size_t CodeEnd = 4, BusIdBytes = Wire::ReqImportBytes - Wire::OpHeaderBytes;
  // The code is judged as soon as four bytes are there. A device list request is shorter than an
  // import, so waiting for the full import size would leave it Incomplete.
  if (size >= CodeEnd && Wire::Be16(data + 2) != Wire::OpReqImport) return FirstRequest::Refused;
  if (size < Wire::ReqImportBytes) return FirstRequest::Incomplete;
  const auto* field = reinterpret_cast<const char*>(data + Wire::OpHeaderBytes);
  // strnlen stays inside the field even if the peer sent no terminating zero.
  std::string asked(field, strnlen(field, BusIdBytes));
  // Without the test for an empty busId, a field of zeros would count as a match.
  return !busId.empty() && asked == busId ? FirstRequest::Allowed : FirstRequest::Refused;
}

// Blocks until the share is over. No value means the relay ran and ended without a refused
// request; otherwise the text is the peer's reason or one of this class's own, with ServiceName
// standing for an unreachable daemon.
std::optional<std::string> UsbIpShare::Serve(const std::shared_ptr<Channel>& channel, const std::string& busId,
                                             const std::string& name, const std::function<void()>& started,
                                             const std::string& vidPid) const {
  if (!Sys::ValidBusId(busId)) return std::string(BadBusIdReason);
  Sys::UniqueFd tcp;
  try {
    PL::KeepOpen(*channel);
    Json request = {{"type", UsbMsg::AttachType}, {UsbMsg::BusId, busId}, {UsbMsg::Name, FirstChars(name, UsbMsg::NameChars)},
                    {UsbMsg::Fast, 0}};
    // The ids are optional: a vidPid that does not parse just leaves both fields out.
    if (auto ids = SplitVidPid(vidPid)) {
      request[UsbMsg::Vendor] = ids->first;
      request[UsbMsg::Product] = ids->second;
    }
    PL::SendJson(*channel, request);
    auto reply = PL::ReceiveJson(*channel);
    if (!reply || !reply->is_object() || reply->value("type", "") != UsbMsg::AcceptType) {
      std::string reason;
      if (reply && reply->is_object()) {
        // The reason field goes before the text field, and a value that is not a string is passed
        // over.
        if (reply->contains(UsbMsg::Reason) && (*reply)[UsbMsg::Reason].is_string()) reason = (*reply)[UsbMsg::Reason];
        else if (reply->contains(UsbMsg::Text) && (*reply)[UsbMsg::Text].is_string()) reason = (*reply)[UsbMsg::Text];
      }
      if (reason.empty()) reason = NoReplyReason;
      Platform::Log("USB: " + channel->PeerName() + " refused " + name + " (" + busId + "): " + reason);
      return reason;
    }
    int error = 0;
    tcp = ConnectLoopback(sources_.serverPort, &error);
    if (!tcp) {
      Platform::Log("USB: cannot reach usbipd on port " + std::to_string(sources_.serverPort) + ": " + std::strerror(error));
      channel->Dispose();
      return std::string(ServiceName);
    }
    Platform::Log("USB: sharing " + name + " (" + busId + ") over " + PL::Route(*channel));
    // Runs on this thread, after the peer accepted and the daemon answered; no data moves until it
    // returns.
    if (started) started();

    std::atomic<int64_t> sent{0};
    int64_t received = 0;
    // Carries the daemon's bytes to the peer. It uses tcp, sent and channel by reference, so it
    // must be joined before they go away.
    std::thread up([&] {
      std::vector<uint8_t> buf(UsbMsg::ChunkBytes);
      // An exception leaving a thread function would terminate the program.
      try {
        for (;;) {
          ssize_t n = ::recv(tcp.get(), buf.data(), buf.size(), 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          PL::Send(*channel, UsbMsg::StreamKind, buf.data(), static_cast<size_t>(n));
          sent.fetch_add(n);
        }
        PL::SendJson(*channel, {{"type", UsbMsg::EndType}});
      } catch (const std::exception&) {
      }
      channel->Dispose();
    });
    bool refused = false;
    // Errors are caught here, not by the outer handler, so that the shutdown and join below still
    // run; destroying a joinable std::thread terminates the program.
    try {
      // Until the peer's first request is whole it is held here: usbipd sees nothing but the
      // import of this device.
      Bytes first;
      bool allowed = false;
      for (;;) {
        auto [payload, kind] = PL::Receive(*channel);
        // A frame of another kind, such as the peer's end message, ends the relay.
        if (kind != UsbMsg::StreamKind) break;
        received += static_cast<int64_t>(payload.size());
        if (!allowed) {
          // The request may arrive split over several frames, so it is gathered until it can be
          // judged.
          first.insert(first.end(), payload.begin(), payload.end());
          FirstRequest check = CheckFirstRequest(first.data(), first.size(), busId);
          if (check == FirstRequest::Incomplete) continue;
          if (check == FirstRequest::Refused) {
            refused = true;
            Platform::Log("USB: " + channel->PeerName() + " asked for something other than " + busId + "; the share ends");
            break;
          }
          allowed = true;
          // Sends all that was gathered, including bytes that followed the request in the same
          // frame.
          if (!Sys::SendAll(tcp.get(), first.data(), first.size())) break;
          first.clear();
          continue;
        }
        if (!Sys::SendAll(tcp.get(), payload.data(), payload.size())) break;
      }
    } catch (const std::exception&) {
      // The end of the link ends the relay.
    }
    ::shutdown(tcp.get(), SHUT_RDWR);
    // The thread may be busy in PL::Send rather than in recv, where the socket shutdown alone does
    // not reach it.
    channel->Dispose();
    up.join();  // the shutdown ends its read at once
    // Closed only after the join, since the descriptor number could be reused while the thread
    // still reads from it.
    tcp.reset();
    channel->Dispose();
    Platform::Log("USB: " + name + " (" + busId + ") ended, " + std::to_string(sent.load() / 1024) + " KiB sent, " +
                  std::to_string(received / 1024) + " KiB received");
    if (refused) return std::string(FailedReason);
    return std::nullopt;
  } catch (const std::exception& e) {
    Platform::Log("USB: sharing " + name + " (" + busId + ") failed: " + e.what());
    return std::string(FailedReason);
  }
}

}  // namespace Pylonar::Usb
