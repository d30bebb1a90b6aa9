#include "main/serve/phone/phone_receiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "main/base/app.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/link/net.h"
#include "main/link/rdp_peers.h"
#include "main/link/reach.h"
#include "main/link/rtc_services.h"
#include "main/network/wake_on_lan.h"
#include "platform/unique_fd.h"

namespace Pylonar::Link {

namespace {

namespace PL = PylonarLink;
using Note = PhoneLink::Note;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

Note MakeNote(Note::Kind kind, const std::string& phone) {
  Note n;
  n.kind = kind;
  n.Device = phone;
  return n;
}

std::vector<IpAddress> SystemResolve(const std::string& host) {
  std::vector<IpAddress> out;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof ss));
    if (auto e = ToEndpoint(ss)) out.push_back(e->address);
  }
  ::freeaddrinfo(found);
  return out;
}

void BroadcastDatagram(int fd, const std::vector<uint8_t>& packet, const std::string& target, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) return;
  ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

}  // namespace

PhoneReceiver::PhoneReceiver(Host host) : host_(std::move(host)) {}

std::filesystem::path PhoneReceiver::Root() const {
  return host_.downloads ? host_.downloads() : Base::Prefs::DownloadFolder();
}

void PhoneReceiver::OnText(const std::string& text, const std::string& peerName) {
  if (host_.lastText) host_.lastText(text);
  if (!Base::Prefs::GetBool(TextToClipboardKey, true)) return;
  Base::Platform::WriteClipboardText(text);
  if (host_.post) host_.post(MakeNote(Note::Kind::Text, peerName));
}

void PhoneReceiver::OnClip(const std::string& text, const std::string& peerName) {
  if (host_.lastClip) host_.lastClip(text);
  if (!Base::Prefs::GetBool(ClipboardSyncKey, false) || text.empty()) return;
  Log("clipboard of " + std::to_string(text.size()) + " bytes from " + peerName);
  Base::Platform::WriteClipboardText(text);
  if (host_.post) host_.post(MakeNote(Note::Kind::Clip, peerName));
}

void PhoneReceiver::OnPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                              const std::string& peerName) {
  const bool on = Base::Prefs::GetBool(PictureToClipboardKey, true);
  Log("picture " + name + " of " + std::to_string(bytes.size()) + " bytes from " + peerName +
      (on ? "" : " (not put on the clipboard: switched off)"));
  if (!on) return;
  Base::Platform::WriteClipboardImage(bytes);
  if (host_.post) host_.post(MakeNote(Note::Kind::Picture, peerName));
}

std::optional<std::vector<uint8_t>> PhoneReceiver::WakePacket(const std::string& hardwareAddress) {
  std::string hex;
  for (char c : hardwareAddress)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  if (hex.size() != 12) return std::nullopt;
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  const auto packet = Network::WakeOnLan::Packet(mac);
  return std::vector<uint8_t>(packet.begin(), packet.end());
}

std::vector<std::string> PhoneReceiver::WakeTargets(const std::vector<std::string>& given) {
  std::vector<std::string> out{Network::WakeOnLan::Broadcast};
  for (const auto& text : given) {
    auto ip = PL::ParseAddress(text);
    if (!ip || !ip->is_v4() || !PL::IsLocalAddress(*ip)) continue;
    const std::string t = Unmapped(*ip).to_string();
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

bool PhoneReceiver::WakeDevice(const std::string& hardwareAddress, int port, const std::vector<std::string>& targets) {
  if (!Base::Prefs::GetBool(LocalServicesKey, true)) return false;
  auto packet = WakePacket(hardwareAddress);
  if (!packet) return false;
  const int to = port >= 1 && port <= 65535 ? port : WakeDefaultPort;
  auto send = host_.sendDatagram;
  Sys::UniqueFd socket;
  if (!send) {
    socket.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) throw std::system_error(errno, std::generic_category(), "wake-on-LAN socket");
    const int yes = 1;
    const int fd = socket.get();
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    send = [fd](const std::vector<uint8_t>& p, const std::string& t, int n) { BroadcastDatagram(fd, p, t, n); };
  }
  for (const auto& target : WakeTargets(targets))
    for (int i = 0; i < WakeRepeats; ++i) send(*packet, target, to);
  socket.reset();
  std::string digits;
  for (char c : hardwareAddress)
    if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 6) digits += c;
  Log("woke " + digits + "...");
  return true;
}


PylonarLink::LocalServices PhoneReceiver::ReachableServices() { return {RemoteDesktopPeers::RdpPort(host_.rdpConfig), host_.moreServices}; }

std::unique_ptr<TcpClient> PhoneReceiver::OpenTcp(const std::string& host, int port) {
  if (port < 1 || port > 65535 || !Base::Prefs::GetBool(LocalServicesKey, true)) return nullptr;
  std::vector<IpAddress> addresses;
  if (auto literal = PL::ParseAddress(host))
    addresses.push_back(*literal);
  else
    addresses = host_.resolve ? host_.resolve(host) : SystemResolve(host);
  auto local = std::find_if(addresses.begin(), addresses.end(), [](const IpAddress& a) { return PL::IsLocalAddress(a); });
  if (local == addresses.end()) {
    Log("no local address for " + host + ", no connection opened");
    return nullptr;
  }
  auto client = TcpReach::Connect(*local, static_cast<uint16_t>(port), OpenTcpMs, ReachableServices());
  if (client)
    Log("connected to " + local->to_string() + ":" + std::to_string(port));
  else
    Log("could not connect to " + host + ":" + std::to_string(port));
  return client;
}

std::shared_ptr<UdpSocket> PhoneReceiver::OpenUdp(const std::string& host, int port) {
  return UdpTarget(host, port, host_.resolve, host_.rdpUdpPort);
}

std::shared_ptr<UdpSocket> PhoneReceiver::UdpTarget(const std::string& host, int port,
                                                   const std::function<std::vector<IpAddress>(const std::string&)>& resolve,
                                                   const std::function<std::optional<int>()>& rdpUdpPort) {
  std::optional<Endpoint4> to;
  if (host == RdpHostName) {
    const std::optional<int> rdp = rdpUdpPort ? rdpUdpPort() : std::nullopt;
    if (!rdp || *rdp < 1 || *rdp > 65535) return nullptr;
    to = Endpoint4::Parse("127.0.0.1", *rdp);
  } else {
    if (port < 1 || port > 65535 || !Base::Prefs::GetBool(LocalServicesKey, true)) return nullptr;
    std::vector<IpAddress> addresses;
    if (auto literal = PL::ParseAddress(host))
      addresses.push_back(*literal);
    else
      addresses = resolve ? resolve(host) : SystemResolve(host);
    auto local = std::find_if(addresses.begin(), addresses.end(), [](const IpAddress& a) { return a.is_v4() && PL::IsLocalAddress(a); });
    if (local == addresses.end()) {
      Log("no local IPv4 address for " + host + ", no UDP flow opened");
      return nullptr;
    }
    to = Endpoint4::Parse(local->to_string(), port);
  }
  if (!to) return nullptr;
  auto socket = std::make_shared<UdpSocket>();
  if (!socket->Connect(*to)) {
    Log("could not open a UDP flow to " + host + ":" + std::to_string(port));
    return nullptr;
  }
  Log("UDP flow to " + to->ToString());
  return socket;
}

int64_t PhoneReceiver::ResumeOffset(const std::string& id, const std::string&, int64_t size) {
  const auto held = static_cast<int64_t>(PartialFileSize(Root(), id));
  // A partial copy that is empty or not shorter than the file starts again (the next open at
  // offset 0 replaces it).
  return held > 0 && held < size ? held : 0;
}

std::unique_ptr<IWriteStream> PhoneReceiver::OpenFile(const std::string& name, int64_t, const std::string& folder,
                                                      const std::string& id, int64_t offset) {
  // The request server hands over the folder already cleaned, its names joined with '/'.
  const auto names = PL::SafeFolderNames(folder);
  // What a failed open leaves is nothing to clean up: a file is recorded once it is made.
  created_.erase(name);
  partials_.erase(name);
  if (!id.empty()) {
    auto stream = OpenPartialFile(Root(), id, static_cast<uint64_t>(std::max<int64_t>(offset, 0)));
    partials_[name] = Partial{id, names};
    finished_[name] = name;
    return stream;
  }
  auto file = CreateReceivedFile(Root(), names, name);
  finished_[name] = file.Name;
  created_[name] = std::move(file.Created);
  return std::move(file.Stream);
}

void PhoneReceiver::CloseFile(const std::string& name, bool completed) {
  if (auto p = partials_.find(name); p != partials_.end()) {
    const Partial partial = p->second;
    partials_.erase(p);
    // An incomplete partial copy stays for a later resume.
    if (completed) finished_[name] = FinishPartialFile(Root(), partial.id, partial.folder, name);
    return;
  }
  auto c = created_.find(name);
  if (c == created_.end()) return;
  // An unfinished file goes, by its folder as it was opened.
  if (!completed) {
    c->second.Remove();
    finished_.erase(name);
  }
  created_.erase(c);
}

void PhoneReceiver::Progress(const std::string& name, int64_t receivedInBatch, int64_t total,
                             const std::string& peerName) {
  if (!host_.post) return;
  Note n = MakeNote(Note::Kind::Receiving, peerName);
  n.FileName = name;
  n.Done = receivedInBatch;
  n.Total = total;
  host_.post(n);
}

void PhoneReceiver::BatchReceived(const std::vector<std::string>& names, const std::string& peerName) {
  Note n = MakeNote(Note::Kind::Files, peerName);
  for (const auto& name : names) {
    auto f = finished_.find(name);
    n.Names.push_back(f != finished_.end() ? f->second : name);
  }
  n.Folder = DownloadFolder();
  if (host_.post) host_.post(n);
  if (Base::Prefs::GetBool(OpenDownloadsKey, false) && host_.openFolder) host_.openFolder(Root());
  finished_.clear();
  created_.clear();
}

std::string PhoneReceiver::DownloadFolder() { return Root().string(); }

}  // namespace Pylonar::Link
