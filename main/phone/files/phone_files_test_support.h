// Test pieces of the phone-files protocol: this PC's file server behind the real request server
// at the far end of a loopback link, offering one folder of the test's home.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "main/base/prefs.h"
#include "main/link/messages.h"
#include "main/link/server.h"
#include "main/link/test_util.h"
#include "main/phone/files/phone_files.h"
#include "main/phone/folders/phone_folders.h"
#include "main/phone/phone_link.h"
#include "platform/paths.h"

namespace Pylonar::Tests::PhoneFiles {

namespace fs = std::filesystem;
using namespace ::Pylonar::Link;

// What the request server asks of a receiver; the files requests need none of it but the table.
class NoReceiver final : public IReceiver {
 public:
  PylonarLink::RequestTable requests;
  const PylonarLink::RequestTable* Requests() override { return &requests; }
  void OnText(const std::string&, const std::string&) override {}
  void OnClip(const std::string&, const std::string&) override {}
  void OnPicture(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  std::unique_ptr<TcpClient> OpenTcp(const std::string&, int) override { return nullptr; }
  bool WakeDevice(const std::string&, int, const std::vector<std::string>&) override { return false; }
  int64_t ResumeOffset(const std::string&, const std::string&, int64_t) override { return 0; }
  std::unique_ptr<IWriteStream> OpenFile(const std::string&, int64_t, const std::string&, const std::string&,
                                         int64_t) override {
    return nullptr;
  }
  void CloseFile(const std::string&, bool) override {}
  void Progress(const std::string&, int64_t, int64_t, const std::string&) override {}
  void BatchReceived(const std::vector<std::string>&, const std::string&) override {}
  std::string DownloadFolder() override { return {}; }
};

inline void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}
inline std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The far end: each Open gives a new link whose other end the request server serves.
struct Served {
  fs::path share = Sys::HomeDir() / "share";
  fs::path outside = Sys::HomeDir() / "outside";
  NoReceiver receiver;
  std::mutex mu;
  // (peer name, saved path) of every stored upload, as the server tells its neighbours.
  std::vector<std::pair<std::string, std::string>> received;
  ::Pylonar::Link::PhoneFiles files{{.received = [this](const std::string& peer, const std::string& path) {
    std::lock_guard lock(mu);
    received.emplace_back(peer, path);
  }}};
  std::vector<Tests::Link::LinkedPair> links;
  std::vector<std::thread> servers;

  Served() {
    fs::create_directories(share);
    fs::create_directories(outside);
    Base::Prefs::SetString(PhoneFolders::FoldersKey, share.string());
    receiver.requests.Set(
        Msg::PhoneFiles, [this](const PylonarLink::ChannelPtr& channel, const nlohmann::json& request) { return files.Handle(channel, request); });
  }
  ~Served() {
    for (auto& l : links) {
      l.Client->Dispose();
      l.Server->Dispose();
    }
    for (auto& t : servers) t.join();
  }
  PylonarLink::ChannelPtr OpenPtr() {
    auto pair = Tests::Link::Handshake();
    auto server = pair.Server;
    std::lock_guard lock(mu);
    links.push_back(pair);
    servers.emplace_back([this, server] {
      try {
        PylonarLink::Serve(server, receiver);
      } catch (...) {
      }
    });
    return pair.Client;
  }
  PylonarLink::Channel& Open() { return *OpenPtr(); }
  std::string P(const std::string& rel) const { return (share / rel).string(); }
};

}  // namespace Pylonar::Tests::PhoneFiles
