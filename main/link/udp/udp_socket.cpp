#include "main/link/udp/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace Pylonar::Link {
namespace {

sockaddr_in ToSockaddr(const Endpoint4& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.address);
  a.sin_port = htons(e.port);
  return a;
}

}  // namespace

std::optional<uint32_t> ParseIpv4(const std::string& text) {
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string Ipv4Text(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::string Endpoint4::AddressText() const { return Ipv4Text(address); }
std::string Endpoint4::ToString() const { return Ipv4Text(address) + ":" + std::to_string(port); }

std::optional<Endpoint4> Endpoint4::Parse(const std::string& addressText, int p) {
  auto a = ParseIpv4(addressText);
  if (!a || p < 1 || p > 65535) return std::nullopt;
  return Endpoint4{*a, static_cast<uint16_t>(p)};
}

UdpSocket::UdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "UDP socket");
  // Segmented sends exist where the option can be read.
  int size = 0;
  socklen_t len = sizeof size;
  segmenting_.store(::getsockopt(fd_.get(), SOL_UDP, UDP_SEGMENT, &size, &len) == 0);
}

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Bind(uint16_t port, uint32_t address) {
  sockaddr_in a = ToSockaddr(Endpoint4{address, port});
  return ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool UdpSocket::Connect(const Endpoint4& to) {
  sockaddr_in a = ToSockaddr(to);
  return ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

std::optional<Endpoint4> UdpSocket::LocalEndpoint() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET)
    return std::nullopt;
  return Endpoint4{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

uint16_t UdpSocket::LocalPort() const {
  auto e = LocalEndpoint();
  return e ? e->port : 0;
}

void UdpSocket::SetSendBuffer(int bytes) { ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
void UdpSocket::SetReceiveBuffer(int bytes) { ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }

bool UdpSocket::SetTos(int tos) { return ::setsockopt(fd_.get(), IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0; }

int UdpSocket::Tos() const {
  int tos = 0;
  socklen_t len = sizeof tos;
  if (::getsockopt(fd_.get(), IPPROTO_IP, IP_TOS, &tos, &len) != 0) return -1;
  return tos;
}

bool UdpSocket::SendTo(const Endpoint4& to, const uint8_t* data, size_t n) {
  if (closed_.load()) return false;
  sockaddr_in a = ToSockaddr(to);
  const ssize_t r = ::sendto(fd_.get(), data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return r == static_cast<ssize_t>(n);
}

DatagramBatch::DatagramBatch() : slots_(std::make_unique<uint8_t[]>(Capacity * SlotBytes)) {
  for (size_t i = 0; i < Capacity; ++i) {
    iov_[i].iov_base = slots_.get() + i * SlotBytes;
    messages_[i].msg_hdr.msg_iov = &iov_[i];
    messages_[i].msg_hdr.msg_iovlen = 1;
    messages_[i].msg_hdr.msg_name = &to_;
    messages_[i].msg_hdr.msg_namelen = sizeof to_;
  }
}

void DatagramBatch::Commit(size_t length) {
  if (Full() || length > SlotBytes) throw std::length_error("datagram batch overrun");
  iov_[count_++].iov_len = length;
}

bool UdpSocket::SendSegmented(DatagramBatch& batch, size_t at, size_t end) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m{};
  m.msg_name = &batch.to_;
  m.msg_namelen = sizeof batch.to_;
  m.msg_iov = &batch.iov_[at];
  m.msg_iovlen = end - at;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const auto size = static_cast<uint16_t>(batch.iov_[at].iov_len);
  std::memcpy(CMSG_DATA(c), &size, sizeof size);
  size_t bytes = 0;
  for (size_t i = at; i < end; ++i) bytes += batch.iov_[i].iov_len;
  for (;;) {
    const ssize_t r = ::sendmsg(fd_.get(), &m, MSG_NOSIGNAL);
    if (r == static_cast<ssize_t>(bytes)) return true;
    if (r < 0 && errno == EINTR) continue;
    // A route or device that cannot segment (EIO, EINVAL, ...) gets the datagrams one by one
    // from now on; any other error is left to the one-by-one send of this run.
    if (r < 0 && errno != ENOBUFS && errno != EAGAIN && errno != ECONNREFUSED) segmenting_.store(false);
    return false;
  }
}

bool UdpSocket::SendBatch(const Endpoint4& to, DatagramBatch& batch) {
  const size_t count = batch.count_;
  batch.Clear();
  if (closed_.load()) return false;
  batch.to_ = ToSockaddr(to);
  bool all = true;
  for (size_t at = 0; at < count;) {
    // A run of datagrams of one length (the last may be shorter) goes as one send that the
    // system cuts into those same datagrams.
    size_t end = at + 1;
    const size_t length = batch.iov_[at].iov_len;
    while (end < count && batch.iov_[end].iov_len == length) ++end;
    if (end < count && batch.iov_[end].iov_len < length) ++end;
    if (end - at > 1 && segmenting_.load() && SendSegmented(batch, at, end)) {
      at = end;
      continue;
    }
    while (at < end) {
      const int sent =
          ::sendmmsg(fd_.get(), batch.messages_.data() + at, static_cast<unsigned>(end - at), MSG_NOSIGNAL);
      if (sent > 0) {
        at += static_cast<size_t>(sent);
        continue;
      }
      if (sent < 0 && errno == EINTR) continue;
      // The datagram at `at` was refused (such as a port-unreachable report of an earlier
      // send); the ones after it still go.
      all = false;
      if (closed_.load()) return false;
      ++at;
    }
  }
  return all;
}

bool UdpSocket::Send(const uint8_t* data, size_t n) {
  if (closed_.load()) return false;
  return ::send(fd_.get(), data, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

int UdpSocket::Receive(uint8_t* buf, size_t cap, Endpoint4* from, int timeoutMs) {
  if (closed_.load()) return -2;
  pollfd p{fd_.get(), POLLIN, 0};
  const int pr = ::poll(&p, 1, timeoutMs);
  if (closed_.load()) return -2;
  if (pr <= 0) return -1;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Port-unreachable reports of earlier sends (ECONNREFUSED) only mean that one peer address
  // did not answer; they are no failure of this socket.
  const ssize_t r = ::recvfrom(fd_.get(), buf, cap, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
  if (closed_.load()) return -2;
  if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -3;
  if (from) *from = Endpoint4{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
  return static_cast<int>(r);
}

void UdpSocket::Close() {
  if (closed_.exchange(true)) return;
  ::shutdown(fd_.get(), SHUT_RDWR);
  // Release the port at once while keeping the descriptor number valid for a thread that may
  // still be inside Receive: an unbound socket takes its place until the destructor.
  const Sys::UniqueFd placeholder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (placeholder) ::dup3(placeholder.get(), fd_.get(), O_CLOEXEC);
}

}  // namespace Pylonar::Link
