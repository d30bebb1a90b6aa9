// The phone drive against a phone double that keeps its storage in memory, over a real loopback
// link: the gate, the watch and the single unmount, the raw frames, and the WebDAV server as curl
// sees it (ranges, depth, host check, encoded slashes, created or replaced, overwrite, locks).
#include "main/phone/drive/phone_drive.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "main/base/sealing.h"
#include "main/link/test_util.h"
#include "main/phone/drive/phone_drive_http.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Link {
namespace {

namespace PL = PylonarLink;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using W = PhoneStorageDrive::Wire;

// A phone whose storage is a map from path to content (folders hold no content).
class PhoneDouble {
 public:
  struct Node {
    bool dir = false;
    std::string data;
  };
  std::mutex mu;
  std::map<std::string, Node> tree{{"/", {true, ""}}};
  std::vector<Json> fromPc;  // the PC's messages that are no requests
  std::atomic<int> cancels{0};
  Tests::EventCount heard;  // raised after each cancel and each message kept
  PL::ChannelPtr link;
  std::thread loop;

  explicit PhoneDouble(PL::ChannelPtr phoneEnd) : link(std::move(phoneEnd)) {
    loop = std::thread([this] {
      try {
        Serve();
      } catch (...) {
      }
    });
  }
  ~PhoneDouble() {
    link->Dispose();
    loop.join();
  }
  void Put(const std::string& path, const std::string& data, bool dir = false) {
    std::lock_guard lock(mu);
    tree[path] = {dir, data};
  }
  std::optional<std::string> Get(const std::string& path) {
    std::lock_guard lock(mu);
    auto it = tree.find(path);
    return it == tree.end() ? std::nullopt : std::optional(it->second.data);
  }
  std::vector<Json> Messages() {
    std::lock_guard lock(mu);
    return fromPc;
  }

 private:
  static std::string Parent(const std::string& p) {
    const auto s = p.rfind('/');
    return s == 0 ? "/" : p.substr(0, s);
  }
  Json Reply(int id, bool ok, const char* error = nullptr) {
    Json j{{W::Kind, W::ReplyKind}, {W::Id, id}, {W::Ok, ok}};
    if (error) j[W::Error] = error;
    return j;
  }
  void Serve() {
    std::map<int32_t, std::pair<std::string, std::string>> writes;  // id -> (path, data so far)
    for (;;) {
      auto [payload, kind] = PL::Receive(*link);
      if (kind == PL::KindRaw) {
        const int32_t id = (payload[0] << 24) | (payload[1] << 16) | (payload[2] << 8) | payload[3];
        auto& w = writes[id];
        w.second.append(payload.begin() + 5, payload.end());
        if (payload[4] & 1) {
          Put(w.first, w.second);
          PL::SendJson(*link, Reply(id, true));
          writes.erase(id);
        }
        continue;
      }
      Json m = Json::parse(payload.begin(), payload.end());
      if (m.value(W::Kind, "") == W::CancelKind) {
        ++cancels;
        heard.Add();
        continue;
      }
      if (m.value(W::Kind, "") != W::RequestKind) {
        {
          std::lock_guard lock(mu);
          fromPc.push_back(m);
        }
        heard.Add();
        continue;
      }
      const int id = m[W::Id];
      const std::string op = m[W::Name], path = m.value(W::Path, "");
      std::unique_lock lock(mu);
      auto it = tree.find(path);
      if (op == W::List || op == W::Stat) {
        if (it == tree.end()) {
          lock.unlock();
          PL::SendJson(*link, Reply(id, false, W::NotFound));
          continue;
        }
        if (op == W::Stat) {
          Json a = Reply(id, true);
          a[W::Dir] = it->second.dir;
          a[W::Size] = it->second.data.size();
          a[W::Modified] = 1'700'000'000'000;
          lock.unlock();
          PL::SendJson(*link, a);
          continue;
        }
        // Two pages: every child but the last, then the last one.
        std::vector<Json> entries;
        for (const auto& [p, n] : tree)
          if (p != "/" && Parent(p) == path)
            entries.push_back({{W::Name, p.substr(p.rfind('/') + 1)}, {W::Dir, n.dir}, {W::Size, n.data.size()}, {W::Modified, 5}});
        lock.unlock();
        Json first = Reply(id, true), second = Reply(id, true);
        if (!entries.empty()) {
          second[W::Entries] = Json::array({entries.back()});
          entries.pop_back();
        }
        first[W::Entries] = entries;
        first[W::More] = true;
        PL::SendJson(*link, first);
        PL::SendJson(*link, second);
      } else if (op == W::Read) {
        const std::string data = it == tree.end() ? "" : it->second.data;
        lock.unlock();
        const auto offset = static_cast<size_t>(m.value(W::Offset, int64_t{0}));
        const auto length = static_cast<size_t>(m.value(W::Length, int64_t{0}));
        const std::string part = data.substr(std::min(offset, data.size()), length);
        for (size_t at = 0; at < part.size() || at == 0; at += 7) {
          const bool last = at + 7 >= part.size();
          auto bytes = reinterpret_cast<const uint8_t*>(part.data()) + std::min(at, part.size());
          PL::Send(*link, PL::KindRaw, W::Frame(id, last, std::span(bytes, std::min<size_t>(7, part.size() - std::min(at, part.size())))));
          if (last) break;
        }
      } else if (op == W::Write) {
        writes[id] = {path, ""};
      } else if (op == W::MakeDir) {
        const char* error = it != tree.end() ? W::Exists : tree.count(Parent(path)) ? nullptr : W::NotFound;
        if (!error) tree[path] = {true, ""};
        lock.unlock();
        PL::SendJson(*link, Reply(id, !error, error));
      } else if (op == W::Delete) {
        const bool found = it != tree.end();
        if (found) tree.erase(it);
        lock.unlock();
        PL::SendJson(*link, Reply(id, found, found ? nullptr : W::NotFound));
      } else if (op == W::Move || op == W::Copy) {
        const std::string to = m[W::Destination];
        const bool overwrite = m[W::Overwrite];
        const char* error = it == tree.end() ? W::NotFound : (tree.count(to) && !overwrite) ? W::Exists : nullptr;
        if (!error) {
          tree[to] = it->second;
          if (op == W::Move) tree.erase(path);
        }
        lock.unlock();
        PL::SendJson(*link, Reply(id, !error, error));
      } else {
        lock.unlock();
        PL::SendJson(*link, Reply(id, false, W::Unsupported));
      }
    }
  }
};

// Mounts nothing: records the addresses, can fail, and can hold a mount until released.
class RecordingMapper final : public PhoneStorageDrive::Mapper {
 public:
  std::optional<std::string> Map(const std::string& url, const std::string& secret, const std::string&, std::string& error) override {
    {
      std::lock_guard lock(mu);
      maps.push_back(url);
      password = secret;
    }
    cv.notify_all();
    if (hold) released.get_future().wait();
    if (fail) {
      error = "no gvfs";
      return std::nullopt;
    }
    return url;
  }
  void Unmap(const std::string& url) override {
    std::lock_guard lock(mu);
    unmaps.push_back(url);
  }
  std::string FirstMap() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, Tests::ScaledLimit(std::chrono::seconds(10)), [&] { return !maps.empty(); });
    return maps.empty() ? std::string() : maps[0];
  }
  size_t Unmaps() {
    std::lock_guard lock(mu);
    return unmaps.size();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> maps, unmaps;
  std::string password;
  bool hold = false, fail = false;
  std::promise<void> released;
};

struct Http {
  int status = 0;
  std::string headers, body;
};

Http Curl(const std::string& method, const std::string& url, std::vector<std::string> headers = {}, const std::string& data = {}) {
  const auto dir = Sys::HomeDir();
  const std::string bodyFile = (dir / "body").string(), headFile = (dir / "head").string(), dataFile = (dir / "data").string();
  std::vector<std::string> argv{"curl", "-s", "-g", "--path-as-is", "-o", bodyFile, "-D", headFile, "-w", "%{http_code}", "-X", method};
  if (method == "HEAD") argv = {"curl", "-s", "-g", "-I", "-o", bodyFile, "-D", headFile, "-w", "%{http_code}"};
  for (const auto& h : headers) {
    argv.push_back("-H");
    argv.push_back(h);
  }
  if (!data.empty() || method == "PUT") {
    std::ofstream(dataFile, std::ios::binary) << data;
    argv.push_back("--data-binary");
    argv.push_back("@" + dataFile);
  }
  argv.push_back(url);
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(30'000);
  auto r = Sys::RunProcess(argv, o);
  Http h;
  h.status = std::atoi(r.out.c_str());
  std::ifstream hf(headFile), bf(bodyFile, std::ios::binary);
  std::stringstream hs, bs;
  hs << hf.rdbuf();
  bs << bf.rdbuf();
  h.headers = hs.str();
  h.body = bs.str();
  fs::remove(bodyFile);
  fs::remove(headFile);
  return h;
}

// A drive served on a thread for the phone double at the other end of a loopback link.
struct DriveRig {
  std::shared_ptr<RecordingMapper> mapper = std::make_shared<RecordingMapper>();
  std::atomic<int> refuseFrom{1'000'000}, asked{0}, unmounted{0}, mounted{0};
  std::atomic<bool> refuseAll{false};
  Tests::Link::LinkedPair pair = Tests::Link::Handshake();
  std::unique_ptr<PhoneDouble> phone = std::make_unique<PhoneDouble>(pair.Client);
  std::future<bool> run;
  PhoneStorageDrive::Neighbours neighbours;

  explicit DriveRig(bool start = true) {
    PhoneStorageDrive::Neighbours& h = neighbours;
    h.gate = [this](const std::string&) -> std::optional<std::string> {
      const int n = asked++;
      if (refuseAll || n >= refuseFrom) return std::string("session ended");
      return std::nullopt;
    };
    h.mounted = [this](const std::string&, const std::string&, const std::string&) { ++mounted; };
    h.unmounted = [this](const std::string&) { ++unmounted; };
    h.mapper = mapper;
    h.watchMs = 10;
    if (start) Start();
  }
  ~DriveRig() {
    PhoneStorageDrive::StopActive();
    if (run.valid()) run.wait();
    phone.reset();
  }
  void Start() {
    run = std::async(std::launch::async, [this] {
      return PhoneStorageDrive::Start(neighbours, pair.Server, Json{{W::DriveName, "Pixel storage"}});
    });
  }
  // http://127.0.0.1:<port>
  std::string Base() {
    std::string url = mapper->FirstMap();
    return "http://" + url.substr(url.find('@') + 1, url.size() - url.find('@') - 2);
  }
  int Port() { return std::stoi(Base().substr(Base().rfind(':') + 1)); }
  // The header line of the drive's user and token.
  std::string Authorization() {
    mapper->FirstMap();
    std::lock_guard lock(mapper->mu);
    return "Authorization: Basic " + Base::Sealing::Base64Encode(std::string(W::User) + ":" + mapper->password);
  }
  // Curl with the drive's credentials.
  Http Curl(const std::string& method, const std::string& url, std::vector<std::string> headers = {}, const std::string& data = {}) {
    headers.push_back(Authorization());
    return Pylonar::Link::Curl(method, url, std::move(headers), data);
  }
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PhoneDrive, RawFramesAndNames) {
  EXPECT_EQ(W::Frame(258, true, {}), (std::vector<uint8_t>{0, 0, 1, 2, 1}));
  const uint8_t data[] = {9, 8};
  EXPECT_EQ(W::Frame(-1, false, data), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff, 0, 9, 8}));
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {{"a.txt", true}, {std::string(255, 'x'), true}, {std::string(256, 'x'), false}, {"", false},
               {"a\\b", false}, {"a/b", false},                {"tab\there", false},            {"del\x7f", false},
               {".", false},    {"..", false},                 {"..a", true}};
  for (const auto& c : cases) EXPECT_EQ(W::IsValidName(c.name), c.valid) << c.name;
}

TEST(PhoneDrive, OnlyThisProgramsLeftoverMountsAreFound) {
  const std::string list =
      "Drive(0): WDC disk\n"
      "Mount(0): pylonar-phone on 127.0.0.1 -> dav://pylonar-phone@127.0.0.1:40123/\n"
      "  Type: GDaemonMount\n"
      "Mount(1): nas -> dav://pylonar-phone@nas.local:80/\n"
      "Mount(2): 127.0.0.1 -> dav://127.0.0.1:8080/photos/\n"
      "Mount(3): someone on 127.0.0.1 -> dav://pylonar-phoney@127.0.0.1:8080/\n"
      "Mount(4): pylonar-phone on 127.0.0.1 -> dav://pylonar-phone@127.0.0.1:40123/\n";
  EXPECT_EQ(GioDriveMapper::OwnMounts(list), (std::vector<std::string>{"dav://pylonar-phone@127.0.0.1:40123/"}));
  EXPECT_EQ(GioDriveMapper::FuseFolder("dav://pylonar-phone@127.0.0.1:40123/"),
            Sys::RuntimeDir() / "gvfs" / "dav:host=127.0.0.1,port=40123,ssl=false,user=pylonar-phone");
}

// gio as a stand-in on PATH: it records what it was started with and what it read, and lists
// one drive of this program as mounted.
struct GioStandIn {
  fs::path bin = Sys::HomeDir() / "bin", log = Sys::HomeDir() / "gio.log";
  std::string path = ::getenv("PATH");
  GioStandIn() {
    fs::create_directories(bin);
    std::ofstream(bin / "gio") << "#!/bin/sh\n"
                                  "{ printf 'args:'; tr '\\0' ' ' < /proc/$$/cmdline; printf '\\nenv:'; tr '\\0' ' ' < /proc/$$/environ;\n"
                                  "  printf '\\ninput:'; cat; printf '\\n'; } >> " << log.string() << "\n"
                                  "[ \"$2\" = -l ] && echo 'Mount(0): pylonar-phone on 127.0.0.1 -> dav://pylonar-phone@127.0.0.1:40123/'\n"
                                  "exit 0\n";
    fs::permissions(bin / "gio", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  }
  ~GioStandIn() { ::setenv("PATH", path.c_str(), 1); }
  // One entry per run: its arguments, its environment and its input.
  std::vector<std::string> Runs() {
    std::ifstream in(log);
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("args:", 0) == 0) runs.emplace_back();
      if (!runs.empty()) runs.back() += line + "\n";
    }
    return runs;
  }
};

// The password goes to gio on its input, never in its arguments or environment (where every
// local user reads it from /proc). A start asks gvfs nothing unless an earlier run left a drive
// in the list of mounted ones; then its leftover is unmounted once and the list emptied.
TEST(PhoneDrive, GioHearsThePasswordOnItsInputAndAStartWithNoDriveLeftRunsNoGio) {
  GioStandIn gio;
  GioDriveMapper::CleanupStale();
  EXPECT_TRUE(gio.Runs().empty()) << "a start with no drive left ran gio";

  const std::string url = "dav://pylonar-phone@127.0.0.1:40123/", secret = "0123456789abcdef0123456789abcdef";
  GioDriveMapper mapper;
  std::string error;
  ASSERT_EQ(mapper.Map(url, secret, "label", error), url) << error;
  auto runs = gio.Runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string& run = runs[0];
  EXPECT_NE(run.find("gio mount " + url + " \nenv:"), std::string::npos) << run;
  EXPECT_NE(run.find("\ninput:" + secret + "\n"), std::string::npos) << run;
  EXPECT_EQ(run.find(secret), run.find("\ninput:") + 7) << "the password is only in the input: " << run;
  ASSERT_TRUE(fs::exists(GioDriveMapper::MountedList()));
  EXPECT_EQ(fs::status(GioDriveMapper::MountedList()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The program died with the drive mounted: the next start unmounts it and forgets it.
  GioDriveMapper::CleanupStale();
  runs = gio.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NE(runs[1].find("gio mount -l \nenv:"), std::string::npos) << runs[1];
  EXPECT_NE(runs[2].find("gio mount -u " + url + " \nenv:"), std::string::npos) << runs[2];
  EXPECT_FALSE(fs::exists(GioDriveMapper::MountedList()));
  GioDriveMapper::CleanupStale();
  EXPECT_EQ(gio.Runs().size(), 3u);

  // An unmount forgets the address too.
  ASSERT_TRUE(mapper.Map(url, secret, "label", error));
  mapper.Unmap(url);
  EXPECT_FALSE(fs::exists(GioDriveMapper::MountedList()));
}

TEST(PhoneDrive, ARefusedRequestOpensNothing) {
  DriveRig rig(false);
  rig.refuseAll = true;
  EXPECT_FALSE(PhoneStorageDrive::Start(rig.neighbours, rig.pair.Server, Json::object()));
  EXPECT_TRUE(rig.mapper->maps.empty());
  EXPECT_EQ(PhoneStorageDrive::Active(), nullptr);
  ASSERT_TRUE(rig.phone->heard.WaitUntil([&] { return !rig.phone->Messages().empty(); }));
  EXPECT_EQ(rig.phone->Messages()[0][W::Kind], W::Failure);
  EXPECT_EQ(rig.phone->Messages()[0][W::Message], "session ended");
}

TEST(PhoneDrive, OneRefusalKeepsTheDriveTwoStopItAndItIsUnmountedOnce) {
  DriveRig rig(false);
  // The first watch asks once more than the request did: allowed, then refused once, allowed,
  // then refused twice.
  std::atomic<int> step{0};
  PhoneStorageDrive::Neighbours h;
  h.gate = [&](const std::string&) -> std::optional<std::string> {
    const int n = step++;
    if (n == 2 || n >= 4) return std::string("session ended");
    return std::nullopt;
  };
  h.unmounted = [&](const std::string&) { ++rig.unmounted; };
  h.mapper = rig.mapper;
  h.watchMs = 10;
  rig.neighbours = h;
  rig.Start();
  ASSERT_EQ(rig.run.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(rig.run.get());
  EXPECT_GE(step, 6);
  EXPECT_EQ(rig.mapper->Unmaps(), 1u);
  EXPECT_EQ(rig.unmounted, 1);
  PhoneStorageDrive::StopActive();
  EXPECT_EQ(rig.mapper->Unmaps(), 1u);
  bool sawReady = false, sawMounted = false;
  for (const auto& m : rig.phone->Messages()) {
    sawReady |= m[W::Kind] == W::Ready;
    sawMounted |= m[W::Kind] == W::Mounted;
  }
  EXPECT_TRUE(sawReady);
  EXPECT_TRUE(sawMounted);
}

TEST(PhoneDrive, ALinkThatClosesDuringTheMountIsUnmountedWhenTheMountReturns) {
  DriveRig rig(false);
  rig.mapper->hold = true;
  rig.Start();
  rig.mapper->FirstMap();
  rig.pair.Client->Dispose();
  // The run waits for its mounting, which still holds.
  EXPECT_EQ(rig.run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  rig.mapper->released.set_value();
  ASSERT_EQ(rig.run.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(rig.mapper->Unmaps(), 1u);
  EXPECT_EQ(rig.unmounted, 0);
}

TEST(PhoneDrive, TheWebDavServerAsCurlSeesIt) {
  DriveRig rig;
  const std::string fifty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  rig.phone->Put("/DCIM", "", true);
  rig.phone->Put("/DCIM/a.txt", fifty);
  rig.phone->Put("/DCIM/Sub", "", true);
  rig.phone->Put("/DCIM/Sub/deep.txt", "deep");
  rig.phone->Put("/empty.bin", "");
  const std::string base = rig.Base();
  const std::string port = std::to_string(rig.Port());

  // Ranges.
  auto whole = rig.Curl("GET", base + "/DCIM/a.txt");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, fifty);
  struct Range {
    std::string header;
    int status;
    std::string body, contentRange;
  } ranges[] = {
      {"bytes=-100", 206, fifty, "bytes 0-49/50"},
      {"bytes=10-", 206, fifty.substr(10), "bytes 10-49/50"},
      {"bytes=5-9", 206, fifty.substr(5, 5), "bytes 5-9/50"},
      {"bytes=60-70", 416, "", "bytes */50"},
      {"bytes=0-1,3-4", 200, fifty, ""},
  };
  for (const auto& r : ranges) {
    auto got = rig.Curl("GET", base + "/DCIM/a.txt", {"Range: " + r.header});
    EXPECT_EQ(got.status, r.status) << r.header;
    EXPECT_EQ(got.body, r.body) << r.header;
    if (!r.contentRange.empty()) {
      EXPECT_NE(got.headers.find("Content-Range: " + r.contentRange), std::string::npos) << r.header;
    }
  }
  EXPECT_EQ(rig.Curl("GET", base + "/empty.bin", {"Range: bytes=0-"}).status, 416);
  auto empty = rig.Curl("GET", base + "/empty.bin");
  EXPECT_EQ(empty.status, 200);
  EXPECT_TRUE(empty.body.empty());

  // Depth: the folder alone, or with its direct children only.
  EXPECT_EQ(Count(rig.Curl("PROPFIND", base + "/DCIM/", {"Depth: 0"}).body, "<D:response>"), 1u);
  auto listed = rig.Curl("PROPFIND", base + "/DCIM/", {"Depth: infinity"});
  EXPECT_EQ(listed.status, 207);
  EXPECT_EQ(Count(listed.body, "<D:response>"), 3u);
  EXPECT_NE(listed.body.find("/DCIM/Sub/</D:href>"), std::string::npos);
  EXPECT_EQ(listed.body.find("deep.txt"), std::string::npos);
  // The server's root is the drive's: gvfs mounts it there, and its listing is the phone's.
  auto root = rig.Curl("PROPFIND", base + "/", {"Depth: 1"});
  EXPECT_EQ(Count(root.body, "<D:response>"), 3u);
  EXPECT_NE(root.body.find("<D:href>/</D:href>"), std::string::npos) << root.body;
  EXPECT_NE(root.body.find("<D:href>/DCIM/</D:href>"), std::string::npos);

  // Only the loopback names reach it; an encoded slash makes a bad name.
  EXPECT_EQ(rig.Curl("GET", base + "/DCIM/a.txt", {"Host: example.com:" + port}).status, 403);
  for (const std::string& host : {"127.0.0.1.evil.example:" + port, "localhost.evil:" + port, std::string("127.0.0.1.evil.example"),
                                  std::string("localhost.evil"), "127.0.0.1:" + port + "0", "x127.0.0.1:" + port})
    EXPECT_EQ(rig.Curl("GET", base + "/DCIM/a.txt", {"Host: " + host}).status, 403) << host;
  EXPECT_EQ(rig.Curl("GET", base + "/DCIM/a.txt", {"Host: LOCALHOST:" + port}).status, 200);
  // Every request needs the drive's user and its token, compared whole: none, cut short, with
  // more after it, without its first character, another user, another scheme.
  const std::string token = rig.mapper->password;
  EXPECT_EQ(token.size(), 32u);
  const auto basic = [](const std::string& credentials) { return "Authorization: Basic " + Base::Sealing::Base64Encode(credentials); };
  const std::string user = W::User;
  for (const std::string& header : std::vector<std::string>{
           "X-None: 1", basic(user + ":" + token.substr(0, token.size() - 1)), basic(user + ":" + token + "0"),
        basic(user + ":" + token.substr(1)), basic(user + ":" + token.substr(1) + token[0]), basic("pylonar-phon:" + token),
        basic(":" + token),
        "Authorization: Bearer " + Base::Sealing::Base64Encode(user + ":" + token), "Authorization: Basic"}) {
    for (const char* method : {"GET", "OPTIONS", "PROPFIND"}) {
      auto refused = Curl(method, base + "/DCIM/a.txt", {header});
      EXPECT_EQ(refused.status, 401) << method << " " << header;
      EXPECT_NE(refused.headers.find("WWW-Authenticate: Basic realm="), std::string::npos) << header;
      EXPECT_EQ(refused.body.find(fifty), std::string::npos);
    }
  }
  EXPECT_EQ(Curl("GET", base + "/DCIM/a.txt", {"authorization: basic " + Base::Sealing::Base64Encode(user + ":" + token)}).status, 200);
  EXPECT_EQ(rig.Curl("GET", base + "/DCIM%2Fa.txt").status, 404);
  EXPECT_EQ(rig.Curl("GET", base + "/DCIM/desktop.ini").status, 404);

  // Writes: created, then replaced; the root is no file.
  EXPECT_EQ(rig.Curl("PUT", base + "/DCIM/new.txt", {}, "hello").status, 201);
  EXPECT_EQ(rig.phone->Get("/DCIM/new.txt"), "hello");
  const std::string big(300'000, 'z');
  EXPECT_EQ(rig.Curl("PUT", base + "/DCIM/new.txt", {}, big).status, 204);
  EXPECT_EQ(rig.phone->Get("/DCIM/new.txt"), big);
  EXPECT_EQ(rig.Curl("PUT", base + "/", {}, "x").status, 403);
  EXPECT_EQ(rig.Curl("MKCOL", base + "/Music").status, 201);
  EXPECT_EQ(rig.Curl("MKCOL", base + "/Music").status, 405);
  EXPECT_EQ(rig.Curl("MKCOL", base + "/No/Such").status, 409);
  EXPECT_EQ(rig.Curl("MOVE", base + "/DCIM/new.txt", {"Destination: " + base + "/DCIM/a.txt", "Overwrite: F"}).status, 412);
  EXPECT_EQ(rig.Curl("MOVE", base + "/DCIM/new.txt", {"Destination: " + base + "/Music/moved.txt"}).status, 201);
  EXPECT_EQ(rig.phone->Get("/Music/moved.txt"), big);
  EXPECT_EQ(rig.Curl("COPY", base + "/DCIM/a.txt", {"Destination: " + base + "/Music/moved.txt"}).status, 204);
  for (const std::string& elsewhere : {std::string("http://elsewhere/x"), std::string("https://127.0.0.1:") + port + "/x",
                                       "http://someone@127.0.0.1:" + port + "/x", std::string("x/y")})
    EXPECT_EQ(rig.Curl("MOVE", base + "/DCIM/a.txt", {"Destination: " + elsewhere}).status, 403) << elsewhere;
  EXPECT_EQ(rig.Curl("COPY", base + "/DCIM/a.txt", {"Destination: /Music/copied.txt"}).status, 201);
  EXPECT_EQ(rig.Curl("COPY", base + "/DCIM/a.txt", {"Destination: http://" + user + "@127.0.0.1:" + port + "/Music/c2.txt"}).status, 201);
  EXPECT_EQ(rig.Curl("DELETE", base + "/Music/moved.txt").status, 204);
  EXPECT_EQ(rig.Curl("DELETE", base + "/Music/moved.txt").status, 404);
  EXPECT_EQ(rig.Curl("DELETE", base + "/").status, 403);

  // Locks are granted and never kept.
  auto lock = rig.Curl("LOCK", base + "/DCIM/a.txt", {}, "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"/>");
  EXPECT_EQ(lock.status, 200);
  EXPECT_NE(lock.headers.find("Lock-Token: <opaquelocktoken:"), std::string::npos);
  EXPECT_EQ(rig.Curl("UNLOCK", base + "/DCIM/a.txt", {"Lock-Token: <x>"}).status, 204);
  auto patch = rig.Curl("PROPPATCH", base + "/DCIM/a.txt", {},
                    "<?xml version=\"1.0\"?><D:propertyupdate xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:set><D:prop>"
                    "<Z:Win32FileAttributes>00000020</Z:Win32FileAttributes></D:prop></D:set></D:propertyupdate>");
  EXPECT_EQ(patch.status, 207);
  EXPECT_NE(patch.body.find("<x:Win32FileAttributes xmlns:x=\"urn:z\"/>"), std::string::npos);
  EXPECT_EQ(rig.Curl("OPTIONS", base + "/").status, 200);
  EXPECT_EQ(rig.Curl("BREW", base + "/").status, 405);
}


// An upload whose body ends before its announced length (a sized one cut short, a chunked one
// cut inside a chunk or before its last chunk) is no file: the phone is told to drop it and
// keeps its original.
TEST(PhoneDrive, ACutShortUploadKeepsThePhonesFile) {
  DriveRig rig;
  rig.phone->Put("/victim.bin", "original");
  const std::string base = rig.Base();
  const int port = rig.Port();
  const std::string target = "/victim.bin";
  const std::string piece(300'000, 'x');
  const std::string cases[] = {
      "Content-Length: " + std::to_string(piece.size() + 1) + "\r\n\r\n" + piece,
      "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
      "Transfer-Encoding: chunked\r\n\r\nA\r\nhello",
  };
  int n = 0;
  for (const auto& rest : cases) {
    auto c = TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), static_cast<uint16_t>(port), 2000);
    const std::string request =
        "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + rig.Authorization() + "\r\n" + rest;
    c->SetReceiveTimeoutMs(20'000);
    c->WriteAll(request.data(), request.size());
    ::shutdown(c->Fd(), SHUT_WR);
    std::string answer;
    uint8_t b[512];
    for (size_t got; (got = c->Read(b, sizeof b)) > 0;) answer.append(reinterpret_cast<char*>(b), got);
    EXPECT_EQ(answer.find("HTTP/1.1 20"), std::string::npos) << rest.substr(0, 40) << ": " << answer;
    ++n;
    ASSERT_TRUE(rig.phone->heard.WaitUntil([&] { return rig.phone->cancels.load() == n; })) << rest.substr(0, 40);
    EXPECT_EQ(rig.phone->Get("/victim.bin"), "original") << rest.substr(0, 40);
  }
  // The same upload whole replaces it.
  EXPECT_EQ(rig.Curl("PUT", base + "/victim.bin", {}, piece).status, 204);
  EXPECT_EQ(rig.phone->Get("/victim.bin"), piece);
}

// A request head of exactly the limit is served and one byte more is not; past the cap of
// connections at once, one more is closed as soon as it is accepted, and served again once a
// connection ends.
TEST(PhoneDrive, TheServerCapsHeadsAndConnections) {
  DriveRig rig;
  const std::string base = rig.Base();
  const int port = rig.Port();
  auto connect = [&] {
    auto c = TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), static_cast<uint16_t>(port), 2000);
    c->SetReceiveTimeoutMs(20'000);
    return c;
  };
  auto answer = [](TcpClient& c) {
    std::string got;
    uint8_t b[4096];
    for (size_t n; (n = c.Read(b, sizeof b)) > 0;) got.append(reinterpret_cast<char*>(b), n);
    return got;
  };
  // The head's bytes: the request line, then each header line with its CR LF.
  auto headOf = [&](size_t bytes) {
    const std::string requestLine = "GET / HTTP/1.1";
    std::string head = requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + rig.Authorization() + "\r\nConnection: close\r\n";
    size_t counted = head.size() - 2;
    for (int k = 0; counted < bytes; ++k) {
      const std::string name = "X-Fill-" + std::to_string(k) + ": ";
      const size_t rest = bytes - counted;
      const size_t fill = rest > 16000 + name.size() + 2 + 40 ? 16000 : rest - name.size() - 2;
      head += name + std::string(fill, 'a') + "\r\n";
      counted += name.size() + fill + 2;
    }
    return head + "\r\n";
  };
  for (const auto& [bytes, served] : {std::pair{DriveHttp::HeadMax, true}, std::pair{DriveHttp::HeadMax + 1, false}}) {
    auto c = connect();
    const std::string head = headOf(bytes);
    c->WriteAll(head.data(), head.size());
    EXPECT_EQ(answer(*c).rfind("HTTP/1.1 200", 0) == 0, served) << bytes;
  }

  std::vector<std::unique_ptr<TcpClient>> held;
  for (int i = 0; i < DriveHttp::ConnectionsMax; ++i) held.push_back(connect());
  // Each held connection is being served once it answers a request.
  for (auto& c : held) {
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + rig.Authorization() + "\r\n\r\n";
    c->WriteAll(head.data(), head.size());
    uint8_t b[1];
    ASSERT_EQ(c->Read(b, 1), 1u);
  }
  auto extra = connect();
  EXPECT_EQ(answer(*extra), "") << "closed at once";
  held.pop_back();
  EXPECT_TRUE(Tests::WaitUntil([&] { return rig.Curl("GET", base + "/").status == 200; }));
}

TEST(PhoneDrive, AnIdleKeptAliveConnectionDoesNotHoldTheDriveOpen) {
  DriveRig rig;
  const std::string base = rig.Base();
  const int port = rig.Port();
  auto idle = TcpClient::Connect(IpAddress(boost::asio::ip::address_v4::loopback()), static_cast<uint16_t>(port), 2000);
  ASSERT_EQ(rig.Curl("GET", base + "/").status, 200);
  rig.pair.Client->Dispose();
  EXPECT_EQ(rig.run.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_EQ(rig.mapper->Unmaps(), 1u);
}

// The drive mounted the way the person gets it: gvfs on a session bus of the test's own, then a
// copy through its FUSE folder with cp, compared with sha256sum.
TEST(PhoneDrive, GvfsMountsItAndCpCopiesThroughTheFolder) {
  for (const char* part : {"/usr/libexec/gvfsd-dav", "/usr/libexec/gvfsd-fuse"})
    if (!fs::exists(part)) GTEST_SKIP() << part << " is not installed (gvfs-backends, gvfs-fuse): no gvfs mount here";
  Sys::ProcessOptions o;
  o.timeoutMs = Tests::Scaled(10'000);
  auto bus = Sys::RunProcess({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, o);
  if (bus.exitCode != 0) GTEST_SKIP() << "no session bus: " << bus.err;
  std::istringstream lines(bus.out);
  std::string address, pid;
  std::getline(lines, address);
  std::getline(lines, pid);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  struct BusEnd {
    std::string pid;
    ~BusEnd() { Sys::RunProcess({"kill", pid}); }
  } busEnd{pid};
  // In a person's session gvfs and its FUSE side run long before a drive comes; on this new bus
  // gvfs starts now, and its FUSE folder comes on its own time, maybe after a mount made at once.
  // The drive is made once that folder is there, as in the session.
  const fs::path fuseRoot = Sys::RuntimeDir() / "gvfs";
  auto fuseMounted = [&] {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + fuseRoot.string() + " ") != std::string::npos && line.find(" - fuse.") != std::string::npos) return true;
    return false;
  };
  auto ping = Sys::RunProcess({"dbus-send", "--session", "--dest=org.gtk.vfs.Daemon", "--print-reply", "/", "org.freedesktop.DBus.Peer.Ping"}, o);
  ASSERT_EQ(ping.exitCode, 0) << "gvfs did not start on the test's bus: " << ping.err;
  if (fs::exists("/dev/fuse")) {
    ASSERT_TRUE(Tests::WaitUntil(fuseMounted, 30'000)) << "gvfs's FUSE side did not mount " << fuseRoot;
  }

  DriveRig rig(false);
  PhoneStorageDrive::Neighbours h;
  h.gate = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  std::promise<std::string> where;
  h.mounted = [&](const std::string&, const std::string&, const std::string& w) { where.set_value(w); };
  h.mapper = std::make_shared<GioDriveMapper>();
  rig.neighbours = h;
  const std::string content = Bytes(3 * 131072 + 17);
  rig.phone->Put("/photo.jpg", content);
  rig.Start();
  auto mounted = where.get_future();
  ASSERT_EQ(mounted.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))), std::future_status::ready);
  const fs::path folder = mounted.get();
  auto drive = PhoneStorageDrive::Active();
  ASSERT_TRUE(drive);
  // No process shows the drive's token in its arguments or its environment (gio, gvfs's
  // daemons and FUSE side included).
  for (const auto& entry : fs::directory_iterator("/proc")) {
    if (!std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]))) continue;
    for (const char* part : {"cmdline", "environ"}) {
      std::ifstream in(entry.path() / part, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text.find(drive->Token()), std::string::npos) << entry.path() / part;
    }
  }
  // gvfs lists the mount as this program's own, so a crash's leftover is found at the next start.
  auto list = Sys::RunProcess({"gio", "mount", "-l"}, o);
  EXPECT_EQ(GioDriveMapper::OwnMounts(list.out), std::vector<std::string>{drive->Url()}) << list.out;
  if (!fs::is_directory(folder)) {
    // gvfs mounted the drive but shows no FUSE folder (no /dev/fuse, or its FUSE daemon did not
    // start on this bus): the copy through the folder cannot be made here.
    EXPECT_FALSE(fs::exists("/dev/fuse")) << "gvfs gave " << folder << " where its FUSE folder was expected";
    PhoneStorageDrive::StopActive();
    ASSERT_EQ(rig.run.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))), std::future_status::ready);
    GTEST_SKIP() << "gvfs gave " << folder << " and no FUSE folder";
  }
  EXPECT_EQ(folder, GioDriveMapper::FuseFolder(drive->Url()));
  const fs::path copy = Sys::HomeDir() / "copy.jpg";
  ASSERT_EQ(Sys::RunProcess({"cp", (folder / "photo.jpg").string(), copy.string()}, o).exitCode, 0);
  auto sums = Sys::RunProcess({"sha256sum", (folder / "photo.jpg").string(), copy.string()}, o);
  std::istringstream sumLines(sums.out);
  std::string a, b, rest;
  sumLines >> a >> rest >> b;
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 64u);
  drive.reset();
  PhoneStorageDrive::StopActive();
  ASSERT_EQ(rig.run.wait_for(Tests::ScaledLimit(std::chrono::seconds(30))), std::future_status::ready);
  EXPECT_FALSE(fs::exists(folder / "photo.jpg"));
  EXPECT_FALSE(fs::exists(GioDriveMapper::MountedList()));
}

}  // namespace
}  // namespace Pylonar::Link
