// The server's side of one hub connection: the WebSocket over TLS, its outgoing queue within
// the budget all hub connections of a server share, and the time a message left unfinished
// may take.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud_service/log.h"
#include "cloud_service/service.h"

namespace Pylonar::CloudService {

// The TLS stream a hub connection is over.
using HubStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// What the hub connections of one server hold in their outgoing queues, together.
struct QueueBudget {
  int64_t perConnection = 0, total = 0;
  std::atomic<int64_t> held{0};
};

// One hub connection: the socket, and a queue of texts written one at a time on the
// connection's strand, whichever thread sent them. A text sent from a network thread while
// the strand is free is written from that thread at once, without waking another. The
// welcome goes first: what is sent before it waits behind it.
class BeastPeer : public HubPeer, public std::enable_shared_from_this<BeastPeer> {
 public:
  BeastPeer(boost::beast::websocket::stream<HubStream> socket, std::shared_ptr<QueueBudget> budget)
      : socket_(std::move(socket)), partial_(socket_.get_executor()), budget_(std::move(budget)) {}
  ~BeastPeer() override { Release(); }
  void Send(std::string text) override {
    boost::asio::dispatch(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->Queue(std::move(text), false);
    });
  }
  void Welcome(std::string text) override {
    boost::asio::dispatch(socket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->Queue(std::move(text), true);
    });
  }
  void Close(int code, const std::string& reason) override {
    closed_ = true;
    boost::asio::dispatch(socket_.get_executor(), [self = shared_from_this(), code, reason] {
      if (self->closing_) return;
      self->closing_ = true;
      self->closeCode_ = code;
      self->closeReason_ = reason;
      self->Pump();
    });
  }
  // True once the connection is being closed: what the device still says is not heard.
  bool Closed() const { return closed_; }

  // A message the device began stays unfinished at most `ms`; the next frame of it is
  // waited for that long, then the connection ends.
  void MessageBegun(int64_t ms) {
    if (partialOpen_) return;
    partialOpen_ = true;
    partial_.expires_after(std::chrono::milliseconds(ms));
    partial_.async_wait([self = shared_from_this()](const boost::beast::error_code& ec) {
      if (ec || !self->partialOpen_) return;
      Log::Info("hub: device " + self->device + " left a message unfinished; its connection ends");
      self->Cut();
    });
  }
  void MessageDone() {
    partialOpen_ = false;
    partial_.cancel();
  }

  void Ended() {
    ended_ = true;
    partial_.cancel();
    Release();
  }

  boost::beast::websocket::stream<HubStream> socket_;

 private:
  void Queue(std::string text, bool first) {
    if (closing_ || released_) return;
    const auto size = static_cast<int64_t>(text.size());
    // A device that does not read is let go rather than held in memory; it catches up
    // from the welcome's pending list when it connects again, as after any other loss.
    if (queue_.size() >= 4096 || held_ + size > budget_->perConnection || budget_->held + size > budget_->total) {
      Log::Info("hub: device " + device + " reads too slowly (" + std::to_string(held_ + size) +
                " bytes waiting); its connection ends");
      Cut();
      return;
    }
    held_ += size;
    budget_->held += size;
    if (first) {
      queue_.push_front(std::move(text));
      welcomed_ = true;
    } else {
      queue_.push_back(std::move(text));
    }
    Pump();
  }
  // On the strand: starts writing the next text, or the close once every text queued before
  // it went out (a removed device hears why), unless a write is under way. A connection cut
  // for not reading, or whose write failed, is written nothing more.
  void Pump() {
    if (writing_ || ended_ || failed_ || cut_ || closeSent_) return;
    if (!queue_.empty() && welcomed_) {
      writing_ = true;
      // Counted as held until it is written.
      writingText_ = std::move(queue_.front());
      queue_.pop_front();
      socket_.text(true);
      socket_.async_write(boost::asio::buffer(writingText_),
                          [self = shared_from_this()](const boost::beast::error_code& ec, size_t) {
                            self->writing_ = false;
                            if (!self->released_) {
                              self->held_ -= static_cast<int64_t>(self->writingText_.size());
                              self->budget_->held -= static_cast<int64_t>(self->writingText_.size());
                            }
                            self->writingText_.clear();
                            if (ec) {
                              self->failed_ = true;
                              return;
                            }
                            self->Pump();
                          });
      return;
    }
    if (!closing_) return;
    closeSent_ = true;
    writing_ = true;
    socket_.async_close(boost::beast::websocket::close_reason(
                            static_cast<boost::beast::websocket::close_code>(closeCode_), closeReason_),
                        [self = shared_from_this()](const boost::beast::error_code&) { self->writing_ = false; });
  }
  // Gives back what the queue held; nothing is counted after.
  void Release() {
    if (released_) return;
    released_ = true;
    budget_->held -= held_;
    held_ = 0;
    queue_.clear();
  }
  // Ends the connection without a closing handshake, which a peer that does not read would
  // never answer: a write in progress ends with it.
  void Cut() {
    closed_ = true;
    closing_ = true;
    cut_ = true;
    closeCode_ = 1008;
    Release();
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(socket_).socket().close(ec);
  }

  boost::asio::steady_timer partial_;
  std::shared_ptr<QueueBudget> budget_;
  std::deque<std::string> queue_;
  std::string writingText_;
  int64_t held_ = 0;  // bytes in queue_ and in the write under way
  bool closing_ = false, ended_ = false, welcomed_ = false, partialOpen_ = false, released_ = false, cut_ = false;
  bool writing_ = false, failed_ = false, closeSent_ = false;
  std::atomic<bool> closed_{false};
  int closeCode_ = 1000;
  std::string closeReason_;
};

}  // namespace Pylonar::CloudService
