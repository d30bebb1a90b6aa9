#include "main/ssh/assist/ai_assistant.h"

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/ssh/text_pattern.h"
#include "main/ssh/text_util.h"

namespace Pylonar::Ssh {

namespace {

constexpr const char* SystemPrompt =
    "You help a person at the shell of a Linux server over SSH. Answer briefly. When commands "
    "would help, put them in one fenced code block, one command per line; they run one after "
    "another in a non-interactive shell and their output comes back to you. Propose no "
    "interactive programs. When the task is done, answer without a code block.";

// Commands that remove data, change disks, stop the system or end processes.
const TextPattern& RiskyPattern() {
  static const TextPattern p(
      R"((^|[\s;&|(`])(sudo\s+)?()"
      R"(rm\s+(-\S*[rRf]|--recursive|--force)|rmdir\s|mkfs\S*|dd\s|shred\s|wipefs|fdisk|parted|sfdisk|truncate\s)"
      R"(|shutdown|reboot|poweroff|halt|init\s+[06]|systemctl\s+(stop|disable|mask|kill|isolate|reboot|poweroff|halt))"
      R"(|kill(all)?\s|pkill\s|chmod\s+(-\S*R|--recursive)|chown\s+(-\S*R|--recursive)|userdel|deluser|passwd)"
      R"(|crontab\s+-\S*r|iptables\s+-\S*[FX]|nft\s+flush|apt(-get)?\s+(-\S+\s+)*(remove|purge|autoremove))"
      R"(|git\s+(push\s.*(--force|-f\b)|reset\s+--hard|clean\s+-\S*f)|mv\s.*\s/dev/null)"
      R"(|find\s(.*\s)?-(delete\b|exec(dir)?\s+(sudo\s+)?(rm|shred|unlink|truncate|chmod|chown|mv|dd)\b))"
      R"(|xargs\s+(-\S+\s+)*(sudo\s+)?(rm|shred|unlink|kill|chmod|chown)\b))"
      // Downloaded text run as a program.
      R"(|\b(curl|wget|fetch)\b[^|;&]*\|\s*(sudo\s+(-\S+\s+)*)?(env\s+)?(ba|da|z|k|c|tc|fi)?sh\b)"
      R"(|\b(curl|wget|fetch)\b[^|;&]*\|\s*(sudo\s+(-\S+\s+)*)?(python\d*|perl|ruby|node|php)\b)"
      R"(|\b(ba|da|z|k)?sh\s+(-\S+\s+)*(<\(|["']?\$\(|`)\s*(curl|wget|fetch)\b)"
      R"(|\beval\s+["']?(\$\(|`)\s*(curl|wget|fetch)\b)"
      R"(|>\s*/dev/(sd|nvme|hd|vd|mmcblk)|:\(\)\s*\{|\bDROP\s+(TABLE|DATABASE)\b)");
  return p;
}

}  // namespace

AiLimits AiLimits::From(const AiKeyStore& s) {
  return {s.AutoRun(), s.RunRisky(), s.MaxSteps(), s.CommandSeconds(), s.HistoryTurns(), s.OutputLines()};
}

AiAssistant::AiAssistant(Network::HttpOptions options)
    : http_(nullptr, [&] {
        options.timeoutMs = std::min(options.timeoutMs, RequestTimeoutMs);
        options.maxBodyBytes = std::min<size_t>(options.maxBodyBytes, 8u << 20);
        return options;
      }()) {}

std::vector<AiMessage> AiAssistant::HistoryFor(const std::vector<AiMessage>& all, int turns) {
  size_t from = 0;
  if (turns > 0 && all.size() > 2 * static_cast<size_t>(turns)) from = all.size() - 2 * static_cast<size_t>(turns);
  while (from < all.size() && all[from].Role != "user") ++from;
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

std::string AiAssistant::Tail(const std::string& text, int lines) {
  if (lines <= 0) return text;
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '\n') --end;
  size_t at = end;
  for (int n = 0; n < lines; ++n) {
    size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text.substr(0, end);
    at = nl;
  }
  return text.substr(at + 1, end - at - 1);
}

std::vector<std::string> AiAssistant::CommandsIn(const std::string& answer) {
  std::vector<std::string> out;
  bool inBlock = false;
  size_t at = 0;
  while (at <= answer.size()) {
    size_t nl = answer.find('\n', at);
    std::string line = Text::Trim(answer.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
    } else if (inBlock && !line.empty() && line[0] != '#') {
      if (line.rfind("$ ", 0) == 0) line = Text::Trim(line.substr(2));
      out.push_back(line);
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

bool AiAssistant::Risky(const std::string& command) { return RiskyPattern().Search(command); }

std::string AiAssistant::ChatUrl(const std::string& address) {
  std::string a = Text::Trim(address);
  if (Text::Lower(a.substr(0, 8)) != "https://" || a.size() <= 8 ||
      a.find_first_of(" \t\r\n") != std::string::npos)
    throw AiError(Base::Lang::Tr("AI 서비스 주소는 https://로 시작해야 합니다."));
  while (!a.empty() && a.back() == '/') a.pop_back();
  return a + ChatPath;
}

std::string AiAssistant::RequestBody(const std::string& model, const std::vector<AiMessage>& messages) {
  nlohmann::json list = nlohmann::json::array();
  list.push_back({{"role", "system"}, {"content", SystemPrompt}});
  for (const auto& m : messages) list.push_back({{"role", m.Role}, {"content", m.Content}});
  return nlohmann::json{{"model", model}, {"messages", list}}.dump(-1, ' ', false,
                                                                    nlohmann::json::error_handler_t::replace);
}

std::string AiAssistant::ReplyText(long status, const std::string& body) {
  auto doc = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(body);
  if (status < 200 || status > 299) {
    std::string detail;
    if (doc.is_object() && doc.contains("error")) {
      const auto& e = doc["error"];
      if (e.is_object() && e.contains("message") && e["message"].is_string()) detail = e["message"];
      else if (e.is_string()) detail = e;
    }
    if (status == 401 || status == 403) throw AiError(Base::Lang::Tr("AI 서비스가 키를 받지 않았습니다."));
    throw AiError(detail.empty() ? Base::Lang::TrFormat("AI 서비스가 오류 {0}을(를) 돌려주었습니다.", status)
                                 : Base::Lang::TrFormat("AI 서비스 오류 {0}: {1}", status, detail.substr(0, 300)));
  }
  try {
    const auto& content = doc.at("choices").at(0).at("message").at("content");
    if (content.is_string()) return content.get<std::string>();
  } catch (const std::exception&) {
  }
  throw AiError(Base::Lang::Tr("AI 서비스의 답을 읽을 수 없습니다."));
}

AiProposal AiAssistant::Send(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& userText) {
  std::vector<AiMessage> messages;
  {
    std::lock_guard lock(mu_);
    history_.push_back({"user", userText});
    messages = HistoryFor(history_, limits.HistoryTurns);
  }
  Network::HttpRequest req;
  req.method = "POST";
  req.url = ChatUrl(key.Address);
  req.headers = {{"Authorization", "Bearer " + key.Key}, {"Content-Type", "application/json"}};
  req.body = RequestBody(key.ModelName(), messages);
  req.cancelled = [this] { return cancelled_.load(); };
  Network::HttpResponse res;
  try {
    res = http_.Send(req);
  } catch (const Network::HttpError& e) {
    if (e.kind() == Network::HttpError::Kind::Cancelled) throw AiError(Base::Lang::Tr("취소되었습니다."));
    Base::Platform::Log(std::string("AI: the request failed: ") + e.what());
    throw AiError(Base::Lang::TrFormat("AI 서비스에 연결할 수 없습니다: {0}", e.what()));
  }
  std::string text = ReplyText(res.status, res.body);
  {
    std::lock_guard lock(mu_);
    history_.push_back({"assistant", text});
  }
  return {text, CommandsIn(text)};
}

AiProposal AiAssistant::Ask(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& question,
                            const std::string& transcript) {
  cancelled_ = false;
  std::string text = question;
  std::string screen = Tail(transcript, static_cast<int>(TranscriptLines));
  if (!Text::Trim(screen).empty()) text += std::string(ScreenMarker) + "```\n" + screen + "\n```";
  return Send(key, limits, text);
}

std::string AiAssistant::OutputText(const std::string& command, const std::optional<std::string>& output, int lines) {
  std::string text = "$ " + command + "\n";
  text += output ? Tail(*output, lines) : std::string("(no output: the command failed or timed out)");
  return text;
}

AiProposal AiAssistant::RunClicked(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& command,
                                   const Runner& run, std::optional<std::string>* output) {
  cancelled_ = false;
  auto out = run(command, limits.CommandSeconds);
  if (output) *output = out;
  return Send(key, limits, "Output:\n```\n" + OutputText(command, out, limits.OutputLines) + "\n```");
}

void AiAssistant::AutoRun(const AiKeyStore::Entry& key, const AiLimits& limits, AiProposal proposal, const Runner& run,
                          const std::function<void(const Event&)>& report) {
  cancelled_ = false;
  if (!limits.AutoRun) {
    report({Event::Kind::Done});
    return;
  }
  for (int step = 0;; ++step) {
    if (proposal.Commands.empty()) {
      report({Event::Kind::Done});
      return;
    }
    if (step >= limits.MaxSteps) {
      report({Event::Kind::StoppedSteps});
      return;
    }
    std::string outputs;
    for (const auto& command : proposal.Commands) {
      if (cancelled_) {
        report({Event::Kind::Cancelled});
        return;
      }
      if (Risky(command) && !limits.RunRisky) {
        report({Event::Kind::StoppedRisky, command});
        return;
      }
      auto out = run(command, limits.CommandSeconds);
      report({Event::Kind::Ran, command, out});
      outputs += OutputText(command, out, limits.OutputLines) + "\n";
    }
    if (cancelled_) {
      report({Event::Kind::Cancelled});
      return;
    }
    try {
      proposal = Send(key, limits, "Output:\n```\n" + outputs + "```");
    } catch (const AiError& e) {
      report({cancelled_ ? Event::Kind::Cancelled : Event::Kind::Failed, {}, {}, {}, e.what()});
      return;
    }
    report({Event::Kind::Answer, {}, {}, proposal});
  }
}

std::vector<AiMessage> AiAssistant::History() const {
  std::lock_guard lock(mu_);
  return history_;
}

void AiAssistant::SetHistory(std::vector<AiMessage> messages) {
  std::lock_guard lock(mu_);
  history_ = std::move(messages);
}

std::string AiAssistant::QuestionOf(const std::string& content) {
  size_t at = content.find(ScreenMarker);
  return at == std::string::npos ? content : content.substr(0, at);
}

void AiAssistant::ClearHistory() {
  std::lock_guard lock(mu_);
  history_.clear();
}

}  // namespace Pylonar::Ssh
