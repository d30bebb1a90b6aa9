#include "main/companion/components/components.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/network/vpn_keep.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace fs = std::filesystem;
using Base::Lang;

namespace {

std::mutex& NeighboursLock() {
  static std::mutex m;
  return m;
}
Components::Neighbours& NeighboursRef() {
  static Components::Neighbours* p = new Components::Neighbours;
  return *p;
}
Components::Neighbours Current() {
  std::lock_guard lock(NeighboursLock());
  return NeighboursRef();
}

int64_t NowMs(const Components::Neighbours& p) {
  if (p.nowMs) return p.nowMs();
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
int64_t UptimeMs(const Components::Neighbours& p) {
  if (p.uptimeMs) return p.uptimeMs();
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
int64_t BootMs(const Components::Neighbours& p) { return NowMs(p) - UptimeMs(p); }

std::string FailureText() { return Lang::Tr("설치하지 못했습니다."); }
std::string DeclinedText() { return Lang::Tr("관리자 승인이 거부되었습니다."); }
std::string CancelledText() { return Lang::Tr("설치가 취소되었습니다."); }
std::string MissingProgramText() { return Lang::Tr("서비스 프로그램이 없습니다. Pylonar를 다시 설치하세요."); }
std::string DamagedProgramText() { return Lang::Tr("서비스 프로그램이 손상되었습니다. Pylonar를 다시 설치하세요."); }

std::string FailureMessage(bool started, int code) {
  if (started && code != -2) return Lang::TrFormat("설치하지 못했습니다 (코드 {0}).", std::to_string(code));
  return FailureText();
}

// key=value lines (white space around the value and a plus sign allowed); lines without a key
// or with a value that is no number are skipped, and a later line for a key replaces an
// earlier one.

std::map<std::string, int64_t> ParseMarks(const std::string& text) {
  std::map<std::string, int64_t> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line, '\n')) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string value = line.substr(eq + 1);
    value = std::string(Sys::TrimAscii(value));
    if (!value.empty() && value[0] == '+') value.erase(0, 1);
    int64_t v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || end != value.data() + value.size() || value.empty()) continue;
    out[line.substr(0, eq)] = v;
  }
  return out;
}

void SwitchService(bool on) { Base::Prefs::SetBool(Components::ServiceSwitchKey, on); }

bool ServiceGood(const Components::Neighbours& p) { return p.service && p.service->IsInstalled() && !p.service->IsOutdated(); }

std::string Sha256Hex(int fd) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return n < 0 ? std::string() : Sys::Hex(md, len);
}

std::vector<std::string> UsbStep(const Components::Neighbours& p) { return {p.aptGet, "install", "-y", Components::UsbPackage}; }

}  // namespace

const std::vector<Components::Id>& Components::All() {
  static const std::vector<Id> all{Id::Service, Id::DisplayDriver, Id::GamepadBus, Id::UsbClient, Id::UsbShare};
  return all;
}

const std::vector<Components::Id>& Components::FirstRun() {
  static const std::vector<Id> first{Id::DisplayDriver, Id::GamepadBus, Id::UsbClient, Id::Service};
  return first;
}

void Components::SetNeighbours(Neighbours parts) {
  std::lock_guard lock(NeighboursLock());
  NeighboursRef() = std::move(parts);
}

std::string Components::Key(Id id) {
  switch (id) {
    case Id::Service: return "service";
    case Id::DisplayDriver: return "display";
    case Id::GamepadBus: return "gamepad";
    case Id::UsbShare: return "usbipd";
    default: return "usbip";
  }
}

std::string Components::Title(Id id) {
  switch (id) {
    case Id::Service: return Lang::Tr("권한 서비스");
    case Id::DisplayDriver: return Lang::Tr("가상 디스플레이 드라이버");
    case Id::GamepadBus: return Lang::Tr("가상 게임패드 버스");
    case Id::UsbShare: return Lang::Tr("USB 공유 (usbipd)");
    default: return Lang::Tr("USB/IP 클라이언트");
  }
}

std::string Components::Description(Id id) {
  switch (id) {
    case Id::Service: return Lang::Tr("원격 데스크톱 호스트, 로그인 화면, USB 공유에 필요합니다.");
    case Id::DisplayDriver: return Lang::Tr("연결된 기기를 위한 추가 화면을 만듭니다.");
    case Id::GamepadBus: return Lang::Tr("기기의 게임패드를 이 PC의 게임패드로 씁니다.");
    case Id::UsbShare: return Lang::Tr("이 PC의 USB 장치를 다른 기기와 공유합니다.");
    default: return Lang::Tr("다른 PC가 공유한 USB 장치를 받습니다.");
  }
}

std::string Components::AppName(Id id) {
  if (id == Id::GamepadBus) return "Pylonar gamepad bus";
  if (id == Id::UsbShare) return UsbPackage;
  return "Pylonar";
}

Components::State Components::StateOf(Id id) {
  const Neighbours p = Current();
  switch (id) {
    case Id::Service:
      if (!p.service || !p.service->IsInstalled()) return State::Missing;
      if (p.service->IsOutdated()) return State::NeedsRepair;
      if (!p.service->Answers()) return State::NotAnswering;
      if (!Base::Prefs::GetBool(ServiceSwitchKey, true)) return State::Missing;
      return State::Ready;
    case Id::DisplayDriver: return p.monitor && p.monitor->IsAvailable() ? State::Ready : State::Missing;
    case Id::GamepadBus: {
      const auto problem = p.pads ? p.pads->Problem(false) : std::optional<int>(-1);
      if (!problem) return State::Ready;
      if (InstalledSinceBoot(id)) return State::RestartPending;
      return *problem == RepairProblem ? State::NeedsRepair : State::Missing;
    }
    case Id::UsbShare:
      if (!p.usb || !p.usb->FindUsbipd()) return State::Missing;
      return InstalledSinceBoot(id) ? State::RestartPending : State::Ready;
    default:
      if (!p.usb || !p.usb->FindClient()) return State::Missing;
      return InstalledSinceBoot(id) ? State::RestartPending : State::Ready;
  }
}

bool Components::NeedsAction(Id id) {
  const State s = StateOf(id);
  return s == State::Missing || s == State::NeedsRepair || s == State::NotAnswering;
}

bool Components::IsServicePart(Id id) { return id == Id::Service || id == Id::DisplayDriver; }

std::vector<Components::Id> Components::Parse(const std::string& text) {
  std::vector<Id> out;
  std::string piece;
  auto take = [&]() -> bool {
    if (piece.empty()) return false;
    if (Sys::AsciiIEquals(piece, AllWord)) return true;
    for (Id id : All())
      if (Sys::AsciiIEquals(piece, Key(id)) && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    piece.clear();
    return false;
  };
  for (char c : text + ",") {
    if (c == ',' || c == ';' || c == ' ') {
      if (take()) return {Id::Service, Id::DisplayDriver, Id::GamepadBus, Id::UsbClient};
      piece.clear();
    } else {
      piece += c;
    }
  }
  return out;
}

void Components::MarkInstalled(Id id) {
  const Neighbours p = Current();
  auto marks = ParseMarks(Base::Prefs::GetString(MarksKey, ""));
  marks[Key(id)] = NowMs(p);
  const int64_t boot = BootMs(p);
  std::string text;
  for (const auto& [key, at] : marks) {
    if (at <= boot) continue;
    if (!text.empty()) text += '\n';
    text += key + "=" + std::to_string(at);
  }
  Base::Prefs::SetString(MarksKey, text);
}

bool Components::InstalledSinceBoot(Id id) {
  const Neighbours p = Current();
  const auto marks = ParseMarks(Base::Prefs::GetString(MarksKey, ""));
  auto it = marks.find(Key(id));
  return it != marks.end() && it->second > BootMs(p);
}

std::future<Components::InstallResult> Components::Install(std::vector<Id> ids, Progress progress) {
  return std::async(std::launch::async, [ids = std::move(ids), progress = std::move(progress)] {
    InstallResult results;
    std::vector<Id> list;
    for (Id id : ids)
      if (std::find(list.begin(), list.end(), id) == list.end() && NeedsAction(id)) list.push_back(id);
    const Neighbours p = Current();
    auto service = std::find(list.begin(), list.end(), Id::Service);
    if (service != list.end() && StateOf(Id::Service) == State::Missing && p.service && p.service->IsInstalled()) {
      SwitchService(true);
      results[Id::Service] = std::nullopt;
      list.erase(service);
    }
    std::string keys;
    for (Id id : list) keys += (keys.empty() ? "" : ",") + Key(id);
    Base::App::Log("Components: install " + (keys.empty() ? std::string("(nothing to do)") : keys));
    if (list.size() == 1) results[list[0]] = One(list[0]);
    else if (list.size() > 1)
      for (auto& [id, r] : Many(list, progress)) results[id] = r;
    return results;
  });
}

std::optional<std::string> Components::One(Id id) {
  const Neighbours p = Current();
  try {
    switch (id) {
      case Id::Service:
        if (!p.service || !p.service->Install(true, p.service->IsInstalled())) return FailureText();
        SwitchService(true);
        return p.service->IsOutdated() ? std::optional(FailureText()) : std::nullopt;
      case Id::DisplayDriver: return p.monitor ? p.monitor->InstallDriver(true) : std::optional(FailureText());
      case Id::GamepadBus: {
        if (!p.pads) return FailureText();
        auto text = p.pads->InstallBus();
        if (text && *text == p.pads->RestartNeededText()) {
          MarkInstalled(id);
          return std::nullopt;
        }
        return text;
      }
      default: {
        // The USB-over-IP tools come with the system's package.
        if (!p.runner) return FailureText();
        const ElevatedRun run = p.runner->Run({{Key(id), UsbStep(p)}});
        if (run.declined) return DeclinedText();
        auto it = run.codes.find(Key(id));
        Base::App::Log("Components: " + Key(id) + " ended with " + (it == run.codes.end() ? "no code" : std::to_string(it->second)));
        return Outcome(id, it != run.codes.end(), it == run.codes.end() ? 0 : it->second);
      }
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Components: ") + e.what());
    return DeclinedText();
  }
}

Components::Plan Components::PlanSteps(const std::vector<Id>& ids) {
  const Neighbours p = Current();
  Plan plan;
  auto asked = [&](Id id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (asked(Id::Service) || asked(Id::DisplayDriver) || asked(Id::GamepadBus)) {
    const fs::path program = fs::path(p.programFolder.empty() ? Sys::ProgramDir() : fs::path(p.programFolder)) / ServiceProgram;
    std::optional<std::string> error;
    std::string path;
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = MissingProgramText();
    } else {
      if (!p.serviceSha256.empty() && !Sys::AsciiIEquals(Sha256Hex(fd), p.serviceSha256)) error = DamagedProgramText();
      // The program's final path, so a link swapped after the check does not change what runs.
      std::error_code ec;
      const fs::path final = fs::canonical(program, ec);
      path = ec ? program.string() : final.string();
      ::close(fd);
    }
    if (!error && asked(Id::DisplayDriver) &&
        !fs::exists(fs::path(p.programFolder.empty() ? Sys::ProgramDir() : fs::path(p.programFolder)) / Key(Id::DisplayDriver) / DriverFile))
      plan.results[Id::DisplayDriver] = MissingProgramText();
    if (error) {
      for (Id id : {Id::Service, Id::DisplayDriver, Id::GamepadBus})
        if (asked(id)) plan.results[id] = error;
    } else {
      using Network::VpnKeep;
      if (asked(Id::Service) && !asked(Id::DisplayDriver))
        plan.steps.push_back({{Key(Id::Service), VpnKeep::WithInstallOption({path, "install"})}, Id::Service});
      if (asked(Id::DisplayDriver) && !plan.results.count(Id::DisplayDriver))
        plan.steps.push_back({{Key(Id::DisplayDriver), VpnKeep::WithInstallOption({path, "vdd-install"})}, Id::DisplayDriver});
      if (asked(Id::GamepadBus)) plan.steps.push_back({{Key(Id::GamepadBus), {path, "vigem-install"}}, Id::GamepadBus});
    }
  }
  for (Id id : {Id::UsbClient, Id::UsbShare})
    if (asked(id)) plan.steps.push_back({{Key(id), UsbStep(p)}, id});
  return plan;
}

Components::InstallResult Components::Many(const std::vector<Id>& ids, const Progress& progress) {
  const Neighbours p = Current();
  Plan plan = PlanSteps(ids);
  InstallResult results = plan.results;
  if (plan.steps.empty()) return results;
  if (progress) progress(Lang::Tr("관리자 승인을 기다리는 중…"));
  std::string named;
  for (const auto& [step, id] : plan.steps) named += " " + step.key + ":" + (step.argv.size() > 1 ? step.argv[1] : "");
  Base::App::Log("Components: elevated run of" + named);
  try {
    if (!p.runner) throw std::runtime_error("no elevated runner");
    std::vector<ElevatedStep> steps;
    for (const auto& s : plan.steps) steps.push_back(s.first);
    const ElevatedRun run = p.runner->Run(steps);
    if (run.declined) {
      for (const auto& [step, id] : plan.steps) results[id] = DeclinedText();
    } else if (!run.started) {
      for (const auto& [step, id] : plan.steps) results[id] = FailureText();
    } else {
      std::string pairs;
      for (const auto& [k, c] : run.codes) pairs += " " + k + "=" + std::to_string(c);
      Base::App::Log("Components: results" + pairs);
      bool serviceStep = false;
      for (const auto& [step, id] : plan.steps) {
        serviceStep = serviceStep || id == Id::Service || id == Id::DisplayDriver;
        auto it = run.codes.find(step.key);
        results[id] = Outcome(id, it != run.codes.end(), it == run.codes.end() ? 0 : it->second);
      }
      if (serviceStep) Network::VpnKeep::RefreshSoon();
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Components: the elevated run failed: ") + e.what());
    for (Id id : ids)
      if (!results.count(id)) results[id] = FailureText();
  }
  // The service went with the driver step: judge it by its state now.
  if (std::find(ids.begin(), ids.end(), Id::Service) != ids.end() && !results.count(Id::Service)) {
    if (p.service && p.service->IsInstalled()) SwitchService(true);
    results[Id::Service] = ServiceGood(p) ? std::nullopt : std::optional(FailureText());
  }
  return results;
}

std::optional<std::string> Components::Outcome(Id id, bool started, int code) {
  const Neighbours p = Current();
  switch (id) {
    case Id::Service:
      if (ServiceGood(p)) {
        SwitchService(true);
        return std::nullopt;
      }
      return FailureMessage(started, code);
    case Id::DisplayDriver:
      if (p.monitor && p.monitor->IsAvailable()) return std::nullopt;
      if (started && code == 5) return Lang::Tr("이 시스템이 디스플레이 드라이버를 거부했습니다.");
      if (started && code == 6) return CancelledText();
      return FailureMessage(started, code);
    case Id::GamepadBus:
      if (p.pads && !p.pads->Problem(true)) return std::nullopt;
      if (started && code == 1602) return CancelledText();
      if (started && (code == 1641 || code == 3010)) {
        MarkInstalled(id);
        return std::nullopt;
      }
      if (started && code == 2003) return DamagedProgramText();
      return FailureMessage(started, code);
    case Id::UsbShare:
      if (started && (code == 1641 || code == 3010)) {
        MarkInstalled(id);
        return std::nullopt;
      }
      if ((started && code == 0) || (!started && p.usb && p.usb->FindUsbipd())) return std::nullopt;
      if (started && code == 1602) return CancelledText();
      return FailureMessage(started, code);
    default:
      if ((started && code == 0) || (!started && p.usb && p.usb->FindClient())) {
        MarkInstalled(id);
        return std::nullopt;
      }
      return FailureMessage(started, code);
  }
}

std::optional<std::string> Components::Remove(Id id) {
  const Neighbours p = Current();
  Base::App::Log("Components: remove " + Key(id));
  if (id == Id::DisplayDriver) {
    auto result = p.monitor ? p.monitor->InstallDriver(false) : std::optional(FailureText());
    if (!result) Base::Prefs::SetString(DisplayDriverKey, DisplayDriverOff);
    return result;
  }
  SwitchService(false);
  // The display driver needs the service: it stays installed, only switched off.
  if (p.monitor && p.monitor->IsAvailable()) return std::nullopt;
  if (p.service && p.service->Install(false, false)) return std::nullopt;
  return Lang::Tr("제거하지 못했습니다.");
}

std::optional<std::string> Components::Repair(Id id) {
  const Neighbours p = Current();
  Base::App::Log("Components: repair " + Key(id));
  if (id == Id::GamepadBus) return p.pads ? p.pads->InstallBus() : std::optional(FailureText());
  if (!p.service || !p.service->Install(true, true) || p.service->IsOutdated()) return FailureText();
  return std::nullopt;
}

std::optional<std::string> Components::FindAudioDevice() {
  const Neighbours p = Current();
  if (!p.soundOutputs) return std::nullopt;
  static const char* const words[] = {"pylonar", "virtual", "null", "dummy", "remote"};
  for (const auto& name : p.soundOutputs()) {
    const std::string lower = Sys::AsciiLower(name);
    for (const char* w : words)
      if (lower.find(w) != std::string::npos) return name;
  }
  return std::nullopt;
}

std::vector<Components::Id> Components::Requested() {
  const Neighbours p = Current();
  std::optional<std::string> text;
  const fs::path mine = Sys::ConfigHome() / "pylonar" / RequestFileName;
  std::error_code ec;
  if (fs::is_regular_file(mine, ec)) {
    std::ifstream in(mine);
    text = std::string(std::istreambuf_iterator<char>(in), {});
    fs::remove(mine, ec);  // asked once for this user
  } else if (fs::is_regular_file(p.machineRequestFile, ec)) {
    std::ifstream in(p.machineRequestFile);
    std::string machine(Sys::TrimAscii(std::string(std::istreambuf_iterator<char>(in), {})));
    if (machine.empty()) return {};
    // Asked once for every user of the PC: each user handles it once.
    if (Base::Prefs::GetString(HandledRequestKey, "") == machine) return {};
    Base::Prefs::SetString(HandledRequestKey, machine);
    text = machine;
  }
  if (!text) return {};
  Base::App::Log("Components: requested " + std::string(Sys::TrimAscii(*text)));
  std::vector<Id> out;
  for (Id id : Parse(*text))
    if (NeedsAction(id)) out.push_back(id);
  return out;
}

ElevatedRun PkexecRunner::Run(const std::vector<ElevatedStep>& steps) {
  ElevatedRun run;
  for (const auto& step : steps) {
    std::vector<std::string> argv{Program};
    argv.insert(argv.end(), step.argv.begin(), step.argv.end());
    const Sys::ProcessResult r = Sys::RunProcess(argv);
    if (!r.started) break;
    if (r.exitCode == DismissedCode || r.exitCode == NotAuthorizedCode) {
      run.declined = !run.started;
      break;
    }
    run.started = true;
    run.codes[step.key] = r.exitCode;
  }
  return run;
}

}  // namespace Pylonar::Companion
