// The play-save relay: the exchange of the play games' saves with the account (docs/cloud.md,
// "Play saves"). A play pass pushes this device's changed saves, reads saves other devices
// wrote and decides per game which save wins; it runs on the hub's welcome and notices, every
// 30 minutes and once at exit. Saves go over the live hub when it is open and through REST
// calls otherwise. Also the web play credits, which are asked for over the hub.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/hub/clock_wait.h"
#include "main/play/play_saves.h"

namespace Pylonar::Cloud {

class LiveHub;

// The service refused a play-save push.
class PlayRefusedException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PlayRelay : public std::enable_shared_from_this<PlayRelay> {
 public:
  using Json = nlohmann::json;

  static constexpr const char* PlayKey = "play";
  static constexpr const char* WebMinutesKey = "webMinutes";
  static constexpr const char* SavesKey = "saves";
  static constexpr const char* IdsKey = "ids";
  static constexpr const char* GameKey = "game";
  static constexpr const char* MinutesKey = "minutes";
  static constexpr const char* SaveKey = "save";
  static constexpr const char* SeqKey = "seq";
  static constexpr const char* RevKey = "rev";
  static constexpr const char* ChosenKey = "chosen";
  static constexpr const char* AcceptedKey = "accepted";
  static constexpr const char* PlayPath = "/play";
  static constexpr const char* PlayReadPath = "/play?games=";
  static constexpr const char* KindPlayRead = "play-read";
  static constexpr const char* KindWebTake = "web-play-take";
  static constexpr const char* SentPrefix = "playSent.";
  static constexpr const char* SentInfix = ".";
  // The game whose two saves the person chooses between, and the game web minutes skip
  // while the account's flag for it is set.
  static constexpr const char* AskedGame = "adventure";
  static constexpr const char* SpecialGame = "aquarium";
  static constexpr int64_t SocketWaitMs = 15'000;
  static constexpr int64_t TickerMs = 1'800'000;
  static constexpr int64_t FlushWaitMs = 8'000;

  struct Sent {
    int64_t seq = 0, rev = 0, progress = 0;
    std::string fingerprint;
  };

  PlayRelay(Account& account, LiveHub& hub);
  ~PlayRelay();

  void Register(Play::PlaySaves saves);
  void SetSpecialFlag(bool on) { specialFlag_ = on; }

  // --- Hub entry points.
  void TakePlayState(const Json& welcome);
  void TakePlayVersions(const Json& message);
  void TakePlayNotice(const Json& message);
  void TakePlayResult(const Json& message);
  void TakeReadAnswer(const Json& message);
  void TakePutAnswer(const Json& message);

  // --- Passes.
  void PlayRound(const std::string& reason);
  // A pass on a thread of its own.
  void PlayRoundSoon(const std::string& reason);
  std::optional<std::map<std::string, Json>> PlayRead(const std::vector<std::string>& games);
  std::optional<Json> PlayReadSocket(const std::vector<std::string>& games);
  void PlaySend(const Json& envelopes, const std::map<std::string, Json>& saves, const std::string& reason);
  std::optional<Json> PlayViaSocket(const Json& envelopes);
  std::optional<Json> PlayViaPut(const Json& envelopes);
  // The last pass at exit: waits for it at most FlushWaitMs.
  void PlayFlush();
  void TakeWeb(const std::map<std::string, int64_t>& revisions);
  void StartPlayTicker();

  // --- Records.
  std::optional<Sent> LastSent(const std::string& game);
  void NoteSent(const std::string& game, int64_t seq, int64_t rev, const std::optional<Json>& save);
  static std::string SaveFingerprint(const std::string& compactJson);
  // The fingerprint of the game's save whose push failed (read only by the tests).
  std::optional<std::string> Unsendable(const std::string& game);
  bool Asked() const { return asked_.load(); }
  int64_t WebMinutes(const std::string& game);

 private:
  struct Held {
    Json envelope;
    int64_t rev = -1;
  };
  void PlayAsk(const Json& local, const Json& incoming, int64_t seq, int64_t rev);
  void HoldIncoming(const std::string& game, const Json& envelope);
  void TakeIncomingSave(const std::string& game, const Json& save, int64_t seq, int64_t rev);
  void TakeWebMinutes(const Json& minutes);
  int64_t Progress(const std::string& game, const Json& save);
  std::optional<Json> Export(const std::string& game);
  void KeepAside(const std::string& game, const Json& save);
  void Track(std::thread t);

  Account& account_;
  LiveHub& hub_;
  Play::PlaySaves saves_;
  std::atomic<bool> specialFlag_{false};

  std::mutex playMu_;  // the play lock
  std::optional<std::map<std::string, int64_t>> known_;
  std::string knownAccount_;
  std::map<std::string, Held> held_;
  std::map<std::string, std::string> unsendable_;
  std::map<std::string, int64_t> webMinutes_;
  std::shared_ptr<Gate<Json>> readWait_, putWait_;
  std::shared_ptr<Gate<int64_t>> webWait_;

  std::timed_mutex passMu_;  // one pass at a time
  std::atomic<bool> asked_{false};
  std::atomic<bool> tickerStarted_{false};
  StopFlag stop_;

  std::mutex threadsMu_;
  std::vector<std::thread> threads_;
};

}  // namespace Pylonar::Cloud
