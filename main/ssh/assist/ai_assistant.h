// The assistant that proposes shell commands: the chat request to the service the active key
// names (JSON over HTTPS with a bearer key, only to the address the person configured), the
// context that goes with it (recent exchanges, the terminal's last lines, command output), the
// commands found in an answer, and the automatic run with its limits.
//
// Plain C++: the AI panel calls Ask, Continue and AutoRun on a worker thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/network/http_client.h"
#include "main/ssh/assist/ai_key_store.h"

namespace Pylonar::Ssh {

// A request that did not give an answer; what() is the text to show.
class AiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AiMessage {
  std::string Role;  // "user" or "assistant"
  std::string Content;
  bool operator==(const AiMessage&) const = default;
};

// One answer: its text and the commands it proposes, in order.
struct AiProposal {
  std::string Text;
  std::vector<std::string> Commands;
};

// The settings a run follows (read from the key store when a run starts).
struct AiLimits {
  bool AutoRun = false;
  bool RunRisky = false;
  int MaxSteps = AiKeyStore::DefaultMaxSteps;
  int CommandSeconds = AiKeyStore::DefaultCommandSeconds;
  int HistoryTurns = AiKeyStore::DefaultHistoryTurns;
  int OutputLines = AiKeyStore::DefaultOutputLines;
  static AiLimits From(const AiKeyStore& store);
};

class AiAssistant {
 public:
  static constexpr const char* ChatPath = "/chat/completions";
  static constexpr size_t TranscriptLines = 400;
  static constexpr int64_t RequestTimeoutMs = 120000;
  // What comes between a question and the terminal lines sent with it.
  static constexpr const char* ScreenMarker = "\n\nThe terminal shows:\n";

  // A command's output over the session, or none (not connected, failed, timed out).
  using Runner = std::function<std::optional<std::string>(const std::string& command, int seconds)>;

  // What an automatic run reports, in order, from the run's thread.
  struct Event {
    enum class Kind { Ran, Answer, Done, StoppedRisky, StoppedSteps, Failed, Cancelled };
    Kind What = Kind::Done;
    std::string Command;                // Ran, StoppedRisky
    std::optional<std::string> Output;  // Ran (none: no output came)
    AiProposal Proposal;                // Answer
    std::string Error;                  // Failed
  };

  explicit AiAssistant(Network::HttpOptions options = {});

  // The messages a request sends of `all`: with turns > 0 the last 2 × turns, cut so that
  // they start at a message of the person; 0 = all.
  static std::vector<AiMessage> HistoryFor(const std::vector<AiMessage>& all, int turns);
  // The last `lines` lines of `text` (lines <= 0: all).
  static std::string Tail(const std::string& text, int lines);
  // The commands of an answer: the lines of its fenced code blocks, blanks and comments left out.
  static std::vector<std::string> CommandsIn(const std::string& answer);
  // Whether a command can destroy data or stop the server: such commands stop an automatic run
  // unless risky ones are allowed.
  static bool Risky(const std::string& command);
  // The chat address of a configured service address; throws AiError unless it is https.
  static std::string ChatUrl(const std::string& address);
  static std::string RequestBody(const std::string& model, const std::vector<AiMessage>& messages);
  // The answer's text from the service's reply; throws AiError on a reply without one.
  static std::string ReplyText(long status, const std::string& body);

  // The person's question, with the terminal's last lines as context: the answer (added to the
  // history). Throws AiError.
  AiProposal Ask(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& question,
                 const std::string& transcript);
  // Runs `command` (the person clicked it) and sends its output back: the next answer.
  AiProposal RunClicked(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& command,
                        const Runner& run, std::optional<std::string>* output = nullptr);
  // Runs the proposal's commands and follows the answers until one proposes none, a risky
  // command stops it (unless limits.RunRisky), MaxSteps answers were followed, a request
  // fails or Cancel is called. With limits.AutoRun off it reports Done at once and runs nothing.
  void AutoRun(const AiKeyStore::Entry& key, const AiLimits& limits, AiProposal proposal, const Runner& run,
               const std::function<void(const Event&)>& report);
  void Cancel() { cancelled_ = true; }

  std::vector<AiMessage> History() const;
  // The exchanges of an earlier start (the stored history) to go on from.
  void SetHistory(std::vector<AiMessage> messages);
  void ClearHistory();
  // The question of a message of the person, without the terminal lines sent with it.
  static std::string QuestionOf(const std::string& content);

 private:
  AiProposal Send(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& userText);
  static std::string OutputText(const std::string& command, const std::optional<std::string>& output, int lines);

  Network::HttpClient http_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  std::vector<AiMessage> history_;
};

}  // namespace Pylonar::Ssh
