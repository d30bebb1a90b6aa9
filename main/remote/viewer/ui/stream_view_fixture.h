// The stream view's test fixture: one scripted host per connection attempt on a loopback
// device link, the view in a window of its own on the private Xvfb screen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <future>
#include <mutex>
#include <thread>

#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/remote/viewer/ui/stream_ui_test_support.h"
#include "main/link/test_util.h"
#include "testsupport/x264_units.h"

namespace Pylonar::Companion {

namespace PL = Link::PylonarLink;
namespace P = StreamProtocol;
namespace T = Pylonar::Tests;
using Json = nlohmann::json;

// Every message a scripted host receives, kept in order (read on a thread of its own).
class HostRecording {
 public:
  explicit HostRecording(std::shared_ptr<T::Link::LinkedPair> host) : host_(std::move(host)) {
    reader_ = std::thread([this] {
      try {
        while (auto m = PL::ReceiveJson(*host_->Server)) {
          std::lock_guard<std::mutex> hold(m_);
          got_.push_back(*m);
        }
      } catch (const std::exception&) {
        // The link closed.
      }
    });
  }
  ~HostRecording() {
    host_->Server->Dispose();
    if (reader_.joinable()) reader_.join();
  }
  // The messages of these types received so far.
  std::vector<Json> Of(const std::vector<std::string>& types) {
    std::lock_guard<std::mutex> hold(m_);
    std::vector<Json> out;
    for (const auto& m : got_)
      for (const auto& t : types)
        if (m.is_object() && m.value(P::Type, "") == t) out.push_back(m);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_);
    got_.clear();
  }

 private:
  std::shared_ptr<T::Link::LinkedPair> host_;
  std::mutex m_;
  std::vector<Json> got_;
  std::thread reader_;
};

// One scripted host per connection attempt: it answers the start with an acceptance and then
// does what the test says.
class StreamViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    STREAM_UI_APP();
    Base::Prefs::SetString("udpStunServer1", "");
    Base::Prefs::SetString("udpStunServer2", "");
    channels_ = [this](const Link::Peer&) -> PcStreamClient::ChannelSource {
      auto pair = std::make_shared<T::Link::LinkedPair>(T::Link::Handshake());
      {
        std::lock_guard<std::mutex> hold(m_);
        hosts_.push_back(pair);
      }
      return [pair](int64_t, bool) { return pair->Client; };
    };
    peer_.Id = "peer-1";
    peer_.Name = "Desk PC";
  }
  void TearDown() override { view_.reset(); }
  std::shared_ptr<T::Link::LinkedPair> Host(size_t i) {
    std::lock_guard<std::mutex> hold(m_);
    return i < hosts_.size() ? hosts_[i] : nullptr;
  }
  size_t Hosts() {
    std::lock_guard<std::mutex> hold(m_);
    return hosts_.size();
  }
  Json NextOf(T::Link::LinkedPair& h, const std::string& type) {
    for (;;) {
      auto m = PL::ReceiveJson(*h.Server);
      if (!m) return Json();
      if (m->is_object() && m->value(P::Type, "") == type) return *m;
    }
  }
  // Waits for attempt i's start and accepts it (with the acceptance's further fields).
  void Accept(size_t i, const Json& more = Json::object()) {
    ASSERT_TRUE(T::PumpUntil([&] { return Hosts() > i; }));
    auto h = Host(i);
    Json start;
    auto got = std::async(std::launch::async, [&] {
      auto m = PL::ReceiveJson(*h->Server);
      return m ? *m : Json();
    });
    ASSERT_TRUE(T::PumpUntil([&] { return got.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    start = got.get();
    Json ready{{P::Type, P::Ready}, {P::Width, 640}, {P::Height, 360}, {P::Codec, P::H264}};
    ready.update(more);
    PL::SendJson(*h->Server, ready);
    ASSERT_TRUE(T::PumpUntil([&] { return view_->Kind() == 1; })) << "the view shows the stream";
  }
  void SendUnits(size_t i, const std::vector<T::X264Unit>& units) {
    auto h = Host(i);
    int64_t stamp = 0;
    for (const auto& u : units) {
      std::vector<uint8_t> f(P::ChunkHeader);
      f[0] = (u.Key ? P::ChunkKey : 0) | P::ChunkLast;
      for (int b = 0; b < 8; ++b) f[1 + b] = static_cast<uint8_t>(static_cast<uint64_t>(stamp) >> (56 - 8 * b));
      f.insert(f.end(), u.Data.begin(), u.Data.end());
      PL::Send(*h->Server, 2, f);
      stamp += 33333;
      QApplication::processEvents();
    }
  }
  void Cut(size_t i) { Host(i)->Server->Dispose(); }
  // A view whose channels are the test's scripted hosts, unless `n` brings its own.
  void MakeView(QSize size = {900, 600}, PcStreamView::Neighbours n = {}) {
    window_ = std::make_unique<QWidget>();
    window_->resize(size);
    if (!n.channels) n.channels = channels_;
    view_ = std::make_unique<PcStreamView>(peer_, "Desk PC", std::move(n), window_.get());
    view_->setGeometry(0, 0, size.width(), size.height());
    window_->show();
  }

  Link::Peer peer_;
  std::function<PcStreamClient::ChannelSource(const Link::Peer&)> channels_;
  std::mutex m_;
  std::vector<std::shared_ptr<T::Link::LinkedPair>> hosts_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<PcStreamView> view_;
};


}  // namespace Pylonar::Companion
