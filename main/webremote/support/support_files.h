// The file and chat side of a support session: files this PC sends to the helper (one after
// the other, each a transfer line with progress and result), files the helper offers (asked
// of this PC's person first, then accepted or refused towards the helper), and the helper's
// chat texts. The bytes themselves go through the session's extras; this object decides and
// reports. Every effect on the windows runs through `Base::Platform::RunOnUi`; the sends and
// the questions run on threads of their own.
//
// The message words are the support channel's (the helper side speaks them too).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Web {
class WebExtras;
}

namespace Pylonar::Companion {

class SupportFiles : public std::enable_shared_from_this<SupportFiles> {
 public:
  using Json = nlohmann::json;

  // Largest offer this PC takes: over a relay, and on a direct connection.
  static constexpr int64_t RelayedOfferLimit = 104857600;
  static constexpr int64_t DirectOfferLimit = 2147483648LL;
  // Offers that may wait for the person's answer at once.
  static constexpr size_t MaxPending = 4;

  // Channel words of the support side.
  static constexpr const char* TypeKey = "type";
  static constexpr const char* IdKey = "id";
  static constexpr const char* NameKey = "name";
  static constexpr const char* SizeKey = "size";
  static constexpr const char* ReasonKey = "reason";
  static constexpr const char* TextKey = "text";
  static constexpr const char* LabelKey = "label";
  static constexpr const char* OfferKind = "fileoffer";
  static constexpr const char* EndKind = "fileend";
  static constexpr const char* AbortKind = "fileabort";
  static constexpr const char* AcceptedKind = "accept";
  static constexpr const char* RefusedKind = "refuse";
  static constexpr const char* SavedKind = "saved";
  static constexpr const char* FailedKind = "failed";
  static constexpr const char* ChatKind = "chat";
  // Refusal reasons the helper tells apart.
  static constexpr const char* SizeReason = "size";
  static constexpr const char* TooManyReason = "too-many";
  static constexpr const char* DeclinedReason = "declined";
  // The person's answers (the support host's question gives them), and the word a failed
  // question counts as.
  static constexpr const char* AcceptWord = "accept";
  static constexpr const char* TimeoutWord = "timeout";
  static constexpr const char* FailureWord = "failed";
  // Transfer line labels.
  static constexpr const char* OutgoingPrefix = "send-";
  static constexpr const char* IncomingPrefix = "recv-";

  // The person's question about an offer: (name, size, cancelled) → the answer word.
  using Ask = std::function<std::future<std::string>(const std::string& name, int64_t size, std::function<bool()> cancelled)>;

  // What the session gives.
  struct Session {
    std::function<bool()> ended;
    // The connection runs through a relay (the session's flag, else the peer's pair).
    std::function<bool()> relayed;
    // Puts a message in the session's send queue, retrying while it is full.
    std::function<void(Json)> queueSure;
    // False until the session made its extras.
    std::function<bool()> hasExtras;
    // The extras' send of one file: an error text, none on success.
    std::function<std::future<std::optional<std::string>>(const std::string& path, std::function<void(int)> progress)>
        sendFile;
    // The extras take the accepted file (cleaned name, announced size).
    std::function<void(uint32_t id, const std::string& name, int64_t size)> accept;
  };

  // What the windows show; each runs on the UI thread and may be empty.
  struct Ui {
    std::function<void(const std::string& text)> status;
    std::function<void(const std::string& label, const std::string& name, bool own)> begin;
    std::function<void(const std::string& label, int percent)> progress;
    std::function<void(const std::string& label, const std::string& text, bool own, const std::string& path)> end;
    std::function<void(const std::string& label, const std::string& text)> close;
    std::function<void(const std::string& text)> chat;
  };

  // `filesOff`: the room exchanges no files.
  SupportFiles(Session session, Ui ui, Ask ask, bool filesOff);

  // Sends the files in list order, one after the other, on a thread of its own.
  void SendFiles(std::vector<std::string> paths);
  // The helper's offer message.
  void OfferFile(const Json& offer);
  // The helper withdrew offer `id`: true when it was waiting for the person.
  bool Withdraw(uint32_t id);
  // The helper saved (`saved`) or declined a file this PC sent, named in `reply`: its line ends
  // saying so. Until then a file whose bytes all went waits for the helper.
  void HelperTook(const Json& reply, bool saved);
  // A chat text of the helper.
  void ChatText(const std::string& text);
  // Sets the extras' callbacks of incoming transfers and status texts.
  void Attach(Web::WebExtras& extras);

  size_t Pending() const;
  bool FilesOff() const { return filesOff_; }
  // The largest offer taken now.
  int64_t OfferLimit() const;
  // Waits until the sends started so far have ended (bounded); false on time-out.
  bool WaitSends(int64_t timeoutMs);

  // The id member of a channel message: a whole number within 32 bits, else none.
  static std::optional<uint32_t> ReadId(const Json& message);
  // An extras message in the support channel's words (kinds the helper does not know pass
  // unchanged).
  static Json ToChannel(Json message);
  // A frame of the extras' byte sender: a JSON frame (byte 2) in the channel's words, others
  // unchanged.
  static std::vector<uint8_t> FrameToChannel(const uint8_t* data, size_t length);

 private:
  void Refuse(uint32_t id, const std::string& reason);
  void RunOffer(uint32_t id, std::string name, int64_t size, std::shared_ptr<std::atomic<bool>> cancelled);
  void RunSends(std::vector<std::string> paths);
  static void Post(std::function<void()> action);
  // Whether the file of this row still waits for the helper's answer; `remove` takes it out.
  bool StillWaits(const std::string& label, bool remove);

  Session session_;
  Ui ui_;
  Ask ask_;
  const bool filesOff_;
  mutable std::mutex pendingMu_;
  std::map<uint32_t, std::shared_ptr<std::atomic<bool>>> pending_;
  std::atomic<uint64_t> labels_{0};
  std::mutex sendsMu_;
  std::vector<std::shared_future<void>> sends_;
  // The files in sending or sent that the helper has not answered yet, oldest first: name, line
  // label, path.
  struct Waiting {
    std::string name, label, path;
  };
  std::mutex waitingMu_;
  std::vector<Waiting> waiting_;
};

}  // namespace Pylonar::Companion
