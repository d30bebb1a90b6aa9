#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "main/base/prefs.h"
#include "main/link/reach.h"
#include "main/link/test_util.h"

namespace {

using namespace Pylonar::Tests::Link;
using Pylonar::Link::Upnp;

// A home router's UPnP port-mapping service on loopback: the root description and the SOAP
// actions that mapping uses, with the mappings it holds and the actions it was asked for.
class FakeGateway {
 public:
  explicit FakeGateway(std::string externalIp) : external_(std::move(externalIp)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto c = listener_.Accept();
        if (!c || stop_) return;
        try {
          Handle(*c);
        } catch (...) {
        }
      }
    });
  }
  ~FakeGateway() {
    stop_ = true;
    TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), listener_.Port(), 1000);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/rootDesc.xml"; }

  std::mutex m;
  std::map<std::string, std::string> mappings;  // "port/proto" -> internal client
  std::vector<std::string> actions;

 private:
  static std::string Field(const std::string& body, const std::string& name) {
    const auto a = body.find("<" + name + ">");
    if (a == std::string::npos) return {};
    const auto b = body.find("</" + name + ">", a);
    return body.substr(a + name.size() + 2, b - a - name.size() - 2);
  }

  void Reply(TcpClient& c, int status, const std::string& body) {
    const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
                             "\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const std::string all = head + body;
    c.WriteAll(all.data(), all.size());
  }

  static std::string Soap(const std::string& inner) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
           inner + "</s:Body></s:Envelope>";
  }
  static std::string Fault(int code) {
    return Soap("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError "
                "xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                std::to_string(code) + "</errorCode><errorDescription>error</errorDescription></UPnPError></detail></s:Fault>");
  }
  static std::string Ok(const std::string& action, const std::string& fields) {
    return Soap("<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + fields +
                "</u:" + action + "Response>");
  }

  void Handle(TcpClient& c) {
    c.SetReceiveTimeoutMs(5000);
    std::string req;
    char buf[4096];
    size_t headEnd;
    while ((headEnd = req.find("\r\n\r\n")) == std::string::npos) {
      const size_t n = c.Read(buf, sizeof buf);
      if (n == 0) return;
      req.append(buf, n);
    }
    std::string lower = req.substr(0, headEnd);
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t length = 0;
    if (auto p = lower.find("content-length:"); p != std::string::npos) length = std::stoul(lower.substr(p + 15));
    while (req.size() < headEnd + 4 + length) {
      const size_t n = c.Read(buf, sizeof buf);
      if (n == 0) break;
      req.append(buf, n);
    }
    const std::string body = req.substr(headEnd + 4);
    if (req.rfind("GET", 0) == 0) {
      Reply(c, 200, RootDescription());
      return;
    }
    const auto hash = req.find('#');
    const std::string action = req.substr(hash + 1, req.find('"', hash) - hash - 1);
    std::lock_guard lock(m);
    actions.push_back(action);
    const std::string key = Field(body, "NewExternalPort") + "/" + Field(body, "NewProtocol");
    if (action == "GetSpecificPortMappingEntry") {
      auto it = mappings.find(key);
      if (it == mappings.end()) return Reply(c, 500, Fault(714));
      Reply(c, 200, Ok(action, "<NewInternalPort>" + Field(body, "NewExternalPort") + "</NewInternalPort><NewInternalClient>" +
                                   it->second + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>x"
                                   "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"));
    } else if (action == "AddPortMapping") {
      mappings[key] = Field(body, "NewInternalClient");
      Reply(c, 200, Ok(action, ""));
    } else if (action == "DeletePortMapping") {
      if (mappings.erase(key) == 0) return Reply(c, 500, Fault(714));
      Reply(c, 200, Ok(action, ""));
    } else if (action == "GetExternalIPAddress") {
      Reply(c, 200, Ok(action, "<NewExternalIPAddress>" + external_ + "</NewExternalIPAddress>"));
    } else {
      Reply(c, 500, Fault(401));
    }
  }

  std::string RootDescription() const {
    const std::string base = "http://127.0.0.1:" + std::to_string(listener_.Port());
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
           "<minor>0</minor></specVersion><URLBase>" + base + "/</URLBase><device><deviceType>"
           "urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device><deviceType>"
           "urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service><serviceType>"
           "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType><serviceId>urn:upnp-org:serviceId:"
           "WANCommonIFC1</serviceId><controlURL>/cif</controlURL><eventSubURL>/cife</eventSubURL><SCPDURL>/cifs"
           "</SCPDURL></service></serviceList><deviceList><device><deviceType>urn:schemas-upnp-org:device:"
           "WANConnectionDevice:1</deviceType><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
           "WANIPConnection:1</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl"
           "</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/scpd.xml</SCPDURL></service></serviceList>"
           "</device></deviceList></device></deviceList></device></root>";
  }

  std::string external_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UpnpMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    // This PC's address towards the router, without any packet leaving the machine.
    Pylonar::Base::Prefs::SetString(Upnp::ProbeHostSetting, "127.0.0.1");
  }
};

TEST_F(UpnpMapping, MapsReportsAndUnmapsBothProtocols) {
  FakeGateway gw("203.0.113.7");
  Upnp upnp(gw.Url());
  EXPECT_EQ(upnp.Map(47177, Upnp::Tcp), std::optional<std::string>("203.0.113.7"));
  EXPECT_EQ(upnp.Map(47177, Upnp::Udp), std::optional<std::string>("203.0.113.7"));
  {
    std::lock_guard lock(gw.m);
    EXPECT_EQ(gw.mappings, (std::map<std::string, std::string>{{"47177/TCP", "127.0.0.1"}, {"47177/UDP", "127.0.0.1"}}));
    gw.actions.clear();
  }
  upnp.Unmap();
  upnp.Unmap();  // nothing left to remove: no call
  std::lock_guard lock(gw.m);
  EXPECT_TRUE(gw.mappings.empty());
  EXPECT_EQ(gw.actions, (std::vector<std::string>{"DeletePortMapping", "DeletePortMapping"}));
}

TEST_F(UpnpMapping, KeepsOwnMappingAndReplacesAnotherClients) {
  FakeGateway gw("203.0.113.7");
  Upnp upnp(gw.Url());
  {
    std::lock_guard lock(gw.m);
    gw.mappings["5000/TCP"] = "127.0.0.1";
    gw.mappings["6000/TCP"] = "192.168.1.99";
  }
  EXPECT_EQ(upnp.Map(5000, Upnp::Tcp), std::optional<std::string>("203.0.113.7"));
  {
    std::lock_guard lock(gw.m);
    EXPECT_EQ(gw.actions, (std::vector<std::string>{"GetSpecificPortMappingEntry", "GetExternalIPAddress"}));
    gw.actions.clear();
  }
  EXPECT_TRUE(upnp.Map(6000, Upnp::Tcp).has_value());
  std::lock_guard lock(gw.m);
  EXPECT_EQ(gw.actions, (std::vector<std::string>{"GetSpecificPortMappingEntry", "DeletePortMapping", "AddPortMapping",
                                                  "GetExternalIPAddress"}));
  EXPECT_EQ(gw.mappings["6000/TCP"], "127.0.0.1");
}

TEST_F(UpnpMapping, PrivateExternalAddressGivesEmptyText) {
  FakeGateway gw("192.168.0.1");
  Upnp upnp(gw.Url());
  EXPECT_EQ(upnp.Map(47177, Upnp::Tcp), std::optional<std::string>(""));
}

}  // namespace
