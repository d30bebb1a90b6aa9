#include "rdp/rail_server_test_support.h"

#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/peer.h>
#include <freerdp/rail.h>
#include <freerdp/settings.h>
#include <winpr/wtsapi.h>

#include <algorithm>

namespace Pylonar::Tests {

// The server side of the rail channel: our own reading and writing of its PDUs.
struct RailChannel {
  HANDLE channel = nullptr;
  void Send(const std::vector<uint8_t>& pdu) {
    ULONG written = 0;
    WTSVirtualChannelWrite(channel, reinterpret_cast<PCHAR>(const_cast<uint8_t*>(pdu.data())),
                           static_cast<ULONG>(pdu.size()), &written);
  }
};

namespace {

// One rail PDU on the wire: order type, length (header included), body.
class Writer {
 public:
  explicit Writer(uint16_t type) { U16(type), U16(0); }
  Writer& U16(uint32_t v) { return Bytes({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  Writer& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Writer& Bytes(std::initializer_list<uint8_t> b) {
    out.insert(out.end(), b);
    return *this;
  }
  Writer& Units(const std::u16string& s, size_t fixed = 0) {
    for (char16_t c : s) U16(c);
    for (size_t i = s.size(); i < fixed; ++i) U16(0);
    return *this;
  }
  std::vector<uint8_t> Done() {
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
  }
  std::vector<uint8_t> out;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool Has(size_t n) const { return at_ + n <= n_; }
  uint32_t U8() { return Has(1) ? p_[at_++] : 0; }
  uint32_t U16() { return U8() | (U8() << 8); }
  uint32_t U32() { return U16() | (U16() << 16); }
  int32_t I16() { return static_cast<int16_t>(U16()); }
  // A UTF-16 text of that many bytes, without the NUL that FreeRDP's client counts in.
  std::string Text(size_t bytes) {
    std::string out;  // ASCII is all the tests send
    for (size_t i = 0; i < bytes; i += 2) out.push_back(static_cast<char>(U16()));
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return out;
  }

 private:
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

void Handle(RailServer& server, RailChannel& rail, const uint8_t* data, size_t size) {
  Reader r(data, size);
  const uint32_t type = r.U16();
  r.U16();
  std::lock_guard<std::mutex> hold(server.mu);
  RailServer::Recorded& rec = server.recorded;
  switch (type) {
    case 0x0005:
      ++rec.handshakes;
      break;
    case 0x000B:
      rec.clientStatus.push_back(r.U32());
      break;
    case 0x0001: {
      const uint16_t flags = static_cast<uint16_t>(r.U16());
      const uint32_t exe = r.U16(), dir = r.U16(), args = r.U16();
      RailServer::Recorded::Exec e{flags, r.Text(exe), r.Text(dir), r.Text(args)};
      rec.execs.push_back(e);
      break;
    }
    case 0x0003: {
      RailServer::Recorded::Param p{r.U32(), 0, 0, 0, 0};
      if (p.param == SPI_SET_WORK_AREA) {
        p.left = static_cast<uint16_t>(r.U16());
        p.top = static_cast<uint16_t>(r.U16());
        p.right = static_cast<uint16_t>(r.U16());
        p.bottom = static_cast<uint16_t>(r.U16());
      }
      rec.sysParams.push_back(p);
      break;
    }
    case 0x0002: {
      const uint32_t id = r.U32();
      rec.activates.emplace_back(id, r.U8() != 0);
      break;
    }
    case 0x000C: {
      const auto id = static_cast<int32_t>(r.U32());
      const int32_t x = r.I16();
      rec.menus.push_back({id, x, r.I16()});
      break;
    }
    case 0x0004: {
      const uint32_t id = r.U32();
      rec.commands.emplace_back(id, static_cast<uint16_t>(r.U16()));
      break;
    }
    case 0x0006: {
      const uint32_t id = r.U32(), icon = r.U32();
      rec.notifyEvents.push_back({id, icon, r.U32()});
      break;
    }
    case 0x0008: {
      const auto id = static_cast<int32_t>(r.U32());
      const int32_t left = r.I16(), top = r.I16(), right = r.I16();
      rec.moves.push_back({id, left, top, right, r.I16()});
      break;
    }
    case 0x0011: {
      const uint32_t profile = r.U32(), language = r.U16();
      for (int i = 0; i < 32; ++i) r.U8();  // two GUIDs
      rec.languages.push_back({profile, language, r.U32()});
      break;
    }
    case 0x000E: {
      const uint32_t id = r.U32();
      rec.appIdRequests.push_back(id);
      Writer w(0x0018);
      w.U32(id).Units(server.appId, 260).U32(4242).Units(server.image, 260);
      rail.Send(w.Done());
      break;
    }
    default:
      break;  // language bar, compartment and cloak orders of the client are not looked at
  }
}

}  // namespace

RailServer::~RailServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool RailServer::Start(std::string& why) {
  if (!listener_.Open("railserver", why)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void RailServer::Run() {
  RailChannel rail;
  TestRdpListener::Neighbours neighbours;
  neighbours.owner = this;
  neighbours.prepare = [](freerdp_peer* client) {
    freerdp_settings_set_bool(client->settings, FreeRDP_RemoteApplicationMode, TRUE);
    freerdp_settings_set_uint32(client->settings, FreeRDP_RemoteApplicationSupportLevel, 0x1FF);
    freerdp_settings_set_uint32(client->settings, FreeRDP_RemoteApplicationSupportMask, 0x1FF);
  };
  neighbours.tick = [this, &rail](freerdp_peer* client, void* vcm) {
    if (rail.channel == nullptr && client->activated && WTSVirtualChannelManagerIsChannelJoined(vcm, RAIL_SVC_CHANNEL_NAME)) {
      static char railName[] = RAIL_SVC_CHANNEL_NAME;
      rail.channel = WTSVirtualChannelOpen(vcm, WTS_CURRENT_SESSION, railName);
      if (rail.channel == nullptr) return false;
      // The server's handshake, extended form, with every feature flag.
      Writer w(0x0013);
      w.U32(0x1DB0).U32(0x7);
      rail.Send(w.Done());
    }
    if (rail.channel == nullptr) return true;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
      ULONG got = 0;
      if (!WTSVirtualChannelRead(rail.channel, 0, reinterpret_cast<PCHAR>(buffer.data()),
                                 static_cast<ULONG>(buffer.size()), &got) ||
          got == 0) {
        break;
      }
      Handle(*this, rail, buffer.data(), got);
      heard.Add();
    }
    std::vector<std::function<void(RailChannel&)>> todo;
    bool becameReady = false;
    {
      std::lock_guard<std::mutex> hold(mu);
      becameReady = !ready_ && recorded.handshakes > 0;
      ready_ = recorded.handshakes > 0;
      todo.swap(actions);
    }
    if (becameReady) heard.Add();
    for (auto& a : todo) a(rail);
    return true;
  };
  neighbours.done = [this, &rail] {
    ready_ = false;
    if (rail.channel != nullptr) WTSVirtualChannelClose(rail.channel);
    rail.channel = nullptr;
  };
  listener_.Serve(stop_, neighbours);
}

void RailServer::Post(std::function<void(RailChannel&)> action) {
  std::lock_guard<std::mutex> hold(mu);
  actions.push_back(std::move(action));
}

void RailServer::SendExecResult(uint16_t execResult, uint32_t rawResult, const std::string& file) {
  Post([=](RailChannel& c) {
    const std::u16string name(file.begin(), file.end());
    Writer w(0x0080);
    w.U16(0).U16(execResult).U32(rawResult).U16(0).U16(static_cast<uint32_t>(name.size() * 2)).Units(name);
    c.Send(w.Done());
  });
}

void RailServer::SendMinMax(uint32_t windowId, int16_t maxWidth, int16_t maxHeight, int16_t maxX, int16_t maxY) {
  Post([=](RailChannel& c) {
    Writer w(0x000A);
    w.U32(windowId).U16(static_cast<uint16_t>(maxWidth)).U16(static_cast<uint16_t>(maxHeight));
    w.U16(static_cast<uint16_t>(maxX)).U16(static_cast<uint16_t>(maxY)).U16(10).U16(11).U16(1000).U16(900);
    c.Send(w.Done());
  });
}

void RailServer::SendMoveSize(uint32_t windowId, bool start, uint16_t type, int16_t x, int16_t y) {
  Post([=](RailChannel& c) {
    Writer w(0x0009);
    w.U32(windowId).U16(start ? 1 : 0).U16(type).U16(static_cast<uint16_t>(x)).U16(static_cast<uint16_t>(y));
    c.Send(w.Done());
  });
}

void RailServer::SendZOrderSync(uint32_t marker) {
  Post([=](RailChannel& c) {
    Writer w(0x0014);
    w.U32(marker);
    c.Send(w.Done());
  });
}

void RailServer::SetAppId(const std::u16string& id, const std::u16string& imageName) {
  std::lock_guard<std::mutex> hold(mu);
  appId = id;
  image = imageName;
}

RailServer::Recorded RailServer::Snapshot() {
  std::lock_guard<std::mutex> hold(mu);
  return recorded;
}

}  // namespace Pylonar::Tests
