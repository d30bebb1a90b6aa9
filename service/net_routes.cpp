#include "service/net_routes.h"
// The kernel's netlink macros cast away const and mix signed and unsigned lengths.
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wsign-compare"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Service {
namespace {

// One netlink request: the header, the family's fixed part and attributes.
class Message {
 public:
  Message(uint16_t type, uint16_t flags, const void* fixed, size_t fixedLen) {
    buf_.resize(NLMSG_SPACE(fixedLen));
    auto* h = Header();
    h->nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(fixedLen));
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
    std::memcpy(NLMSG_DATA(h), fixed, fixedLen);
  }
  void Attr(uint16_t type, const void* data, size_t len) {
    size_t at = NLMSG_ALIGN(Header()->nlmsg_len);
    buf_.resize(at + RTA_SPACE(len));
    auto* rta = reinterpret_cast<rtattr*>(buf_.data() + at);
    rta->rta_type = type;
    rta->rta_len = static_cast<uint16_t>(RTA_LENGTH(len));
    std::memcpy(RTA_DATA(rta), data, len);
    Header()->nlmsg_len = static_cast<uint32_t>(at + RTA_SPACE(len));
  }
  void U32(uint16_t type, uint32_t v) { Attr(type, &v, sizeof v); }
  nlmsghdr* Header() { return reinterpret_cast<nlmsghdr*>(buf_.data()); }

 private:
  std::vector<char> buf_;
};

class Netlink {
 public:
  Netlink() {
    fd_.reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd_) return;
    timeval tv{2, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      fd_.reset();
    }
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;

  // Sends `m` and hands each answer to `fn`; 0 or the errno the kernel (or the socket) gave.
  int Talk(Message& m, const std::function<void(const nlmsghdr*)>& fn) {
    if (!fd_) return EAFNOSUPPORT;
    nlmsghdr* h = m.Header();
    h->nlmsg_seq = ++seq_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), h, h->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return errno;
    std::vector<char> buf(65536);
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      int len = static_cast<int>(n);
      for (auto* r = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(r, len); r = NLMSG_NEXT(r, len)) {
        if (r->nlmsg_seq != seq_) continue;
        if (r->nlmsg_type == NLMSG_DONE) return 0;
        if (r->nlmsg_type == NLMSG_ERROR) {
          auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(r));
          return -e->error;
        }
        fn(r);
        if (!(r->nlmsg_flags & NLM_F_MULTI)) return 0;
      }
    }
  }

 private:
  Sys::UniqueFd fd_;
  uint32_t seq_ = 0;
};

template <typename Fixed>
void EachAttr(const nlmsghdr* h, const std::function<void(const rtattr*)>& fn) {
  const auto* fixed = static_cast<const Fixed*>(NLMSG_DATA(h));
  int len = static_cast<int>(h->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(Fixed)));
  for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(fixed) + NLMSG_ALIGN(sizeof(Fixed)));
       RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    fn(a);
  }
}

uint32_t AttrU32(const rtattr* a) {
  uint32_t v = 0;
  if (RTA_PAYLOAD(a) >= sizeof v) std::memcpy(&v, RTA_DATA(a), sizeof v);
  return v;
}

// A route message as a row; none for routes of other tables or kinds.
std::optional<RouteRow> RowOf(const nlmsghdr* h) {
  if (h->nlmsg_type != RTM_NEWROUTE) return std::nullopt;
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
  if (rt->rtm_family != AF_INET || rt->rtm_type != RTN_UNICAST) return std::nullopt;
  RouteRow row;
  row.prefixLength = rt->rtm_dst_len;
  row.protocol = rt->rtm_protocol;
  uint32_t table = rt->rtm_table;
  bool multipath = false;
  EachAttr<rtmsg>(h, [&](const rtattr* a) {
    switch (a->rta_type) {
      case RTA_DST: row.destination = AttrU32(a); break;
      case RTA_GATEWAY: row.gateway = AttrU32(a); break;
      case RTA_OIF: row.ifindex = AttrU32(a); break;
      case RTA_PRIORITY: row.metric = AttrU32(a); break;
      case RTA_TABLE: table = AttrU32(a); break;
      case RTA_MULTIPATH: multipath = true; break;
      default: break;
    }
  });
  if (table != RT_TABLE_MAIN || multipath) return std::nullopt;
  return row;
}

rtmsg RouteFixed(uint8_t dstLen) {
  rtmsg rt{};
  rt.rtm_family = AF_INET;
  rt.rtm_dst_len = dstLen;
  rt.rtm_table = RT_TABLE_MAIN;
  return rt;
}

class KernelRoutes final : public NetRoutes {
 public:
  explicit KernelRoutes(HardwareTest hardware) : hardware_(std::move(hardware)) {}

  std::optional<std::vector<RouteRow>> Routes() override {
    Netlink nl;
    rtmsg rt = RouteFixed(0);
    Message m(RTM_GETROUTE, NLM_F_DUMP, &rt, sizeof rt);
    std::vector<RouteRow> rows;
    int err = nl.Talk(m, [&](const nlmsghdr* h) {
      if (auto row = RowOf(h)) rows.push_back(*row);
    });
    if (err != 0) return std::nullopt;
    return rows;
  }

  std::optional<RouteRow> BestRoute(uint32_t destination) override {
    Netlink nl;
    rtmsg rt = RouteFixed(32);
    rt.rtm_table = RT_TABLE_UNSPEC;
    rt.rtm_flags = RTM_F_FIB_MATCH;  // the table's entry, not the resolved /32
    Message m(RTM_GETROUTE, 0, &rt, sizeof rt);
    m.U32(RTA_DST, destination);
    std::optional<RouteRow> found;
    int err = nl.Talk(m, [&](const nlmsghdr* h) { found = RowOf(h); });
    if (err != 0) return std::nullopt;
    return found;
  }

  bool InterfaceUp(uint32_t ifindex) override {
    auto flags = LinkFlags(ifindex);
    return flags && (*flags & IFF_UP) && (*flags & IFF_RUNNING);
  }

  std::optional<bool> HardwareInterface(uint32_t ifindex) override {
    char name[IF_NAMESIZE] = {};
    if (ifindex == 0 || !::if_indextoname(ifindex, name)) return std::nullopt;
    return hardware_ ? hardware_(name) : InterfaceHasDevice(name);
  }

  std::optional<InterfaceAddress> PreferredAddress(uint32_t ifindex) override {
    Netlink nl;
    ifaddrmsg fixed{};
    fixed.ifa_family = AF_INET;
    Message m(RTM_GETADDR, NLM_F_DUMP, &fixed, sizeof fixed);
    std::optional<InterfaceAddress> first;
    nl.Talk(m, [&](const nlmsghdr* h) {
      if (first || h->nlmsg_type != RTM_NEWADDR) return;
      const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
      if (ifa->ifa_index != ifindex) return;
      uint32_t flags = ifa->ifa_flags;
      std::optional<uint32_t> local, address;
      EachAttr<ifaddrmsg>(h, [&](const rtattr* a) {
        if (a->rta_type == IFA_FLAGS) flags = AttrU32(a);
        if (a->rta_type == IFA_LOCAL) local = AttrU32(a);
        if (a->rta_type == IFA_ADDRESS) address = AttrU32(a);
      });
      if (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_DEPRECATED)) return;
      if (!local) local = address;
      if (local) first = InterfaceAddress{*local, ifa->ifa_prefixlen};
    });
    return first;
  }

  int AddHostRoute(uint32_t ifindex, uint32_t destination, uint32_t gateway, bool replace) override {
    Netlink nl;
    rtmsg rt = RouteFixed(32);
    rt.rtm_protocol = PinProtocol;
    rt.rtm_scope = gateway != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rt.rtm_type = RTN_UNICAST;
    Message m(RTM_NEWROUTE, NLM_F_ACK | NLM_F_CREATE | (replace ? NLM_F_REPLACE : NLM_F_EXCL), &rt, sizeof rt);
    m.U32(RTA_DST, destination);
    m.U32(RTA_OIF, ifindex);
    if (gateway != 0) m.U32(RTA_GATEWAY, gateway);
    m.U32(RTA_PRIORITY, 0);
    return nl.Talk(m, [](const nlmsghdr*) {});
  }

  int DeleteHostRoute(uint32_t ifindex, uint32_t destination, uint32_t gateway) override {
    Netlink nl;
    rtmsg rt = RouteFixed(32);
    rt.rtm_protocol = PinProtocol;  // the kernel deletes only a route of this protocol
    rt.rtm_scope = RT_SCOPE_NOWHERE;
    Message m(RTM_DELROUTE, NLM_F_ACK, &rt, sizeof rt);
    m.U32(RTA_DST, destination);
    if (ifindex != 0) m.U32(RTA_OIF, ifindex);
    if (gateway != 0) m.U32(RTA_GATEWAY, gateway);
    return nl.Talk(m, [](const nlmsghdr*) {});
  }

 private:
  std::optional<unsigned> LinkFlags(uint32_t ifindex) {
    if (ifindex == 0) return std::nullopt;
    Netlink nl;
    ifinfomsg fixed{};
    fixed.ifi_family = AF_UNSPEC;
    fixed.ifi_index = static_cast<int>(ifindex);
    Message m(RTM_GETLINK, 0, &fixed, sizeof fixed);
    std::optional<unsigned> flags;
    int err = nl.Talk(m, [&](const nlmsghdr* h) {
      if (h->nlmsg_type == RTM_NEWLINK) flags = static_cast<const ifinfomsg*>(NLMSG_DATA(h))->ifi_flags;
    });
    if (err != 0) return std::nullopt;
    return flags;
  }

  HardwareTest hardware_;
};

}  // namespace

bool InterfaceHasDevice(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  struct stat st{};
  return ::stat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0;
}

std::unique_ptr<NetRoutes> MakeKernelRoutes(HardwareTest hardware) {
  return std::make_unique<KernelRoutes>(std::move(hardware));
}

std::string AddressText(uint32_t address) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::optional<uint32_t> ParseAddress(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

}  // namespace Pylonar::Service
