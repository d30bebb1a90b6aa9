#include "main/remote/manager/pc_manager.h"

#include <typeinfo>

#include "main/base/app.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace {

constexpr const char* LogPrefix = "PC manager: ";
constexpr const char* LogRoute = " over ";

// The JSON text of a member, or none.
std::optional<std::string> MemberText(const std::optional<nlohmann::json>& object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end()) return std::nullopt;
  return it->dump();
}

}  // namespace

PcManager::PcManager(Link::Peer peer, std::string pcName, PcManageClient::Opener opener, PcManageClient::UsedHook used)
    : peer_(std::move(peer)), pcName_(std::move(pcName)), opener_(std::move(opener)), used_(std::move(used)) {}

PcManager::~PcManager() {
  Close();
  alive_->store(false);
}

// ---- reading ----

std::optional<PcManager::Json> PcManager::InfoReply() const {
  std::lock_guard l(m_);
  return info_;
}
std::optional<PcManager::Json> PcManager::OverviewReply() const {
  std::lock_guard l(m_);
  return overview_;
}
std::optional<PcManager::Json> PcManager::LiveReply() const {
  std::lock_guard l(m_);
  return live_;
}
std::optional<PcManager::Json> PcManager::SoundReply() const {
  std::lock_guard l(m_);
  return sound_;
}
std::optional<PcManager::Json> PcManager::AppList() const {
  std::lock_guard l(m_);
  return appList_;
}
std::optional<std::string> PcManager::AppsProblem() const {
  std::lock_guard l(m_);
  return appsProblem_;
}
std::optional<std::string> PcManager::SoundProblem() const {
  std::lock_guard l(m_);
  return soundProblem_;
}
std::optional<PcManager::Json> PcManager::ProcessGroups() const {
  std::lock_guard l(m_);
  return processGroups_;
}
std::optional<PcManager::Json> PcManager::MonitorList() const {
  std::lock_guard l(m_);
  return monitorList_;
}
std::optional<std::string> PcManager::Problem() const {
  std::lock_guard l(m_);
  return problem_;
}
std::shared_ptr<PcManageClient> PcManager::Client() const {
  std::lock_guard l(m_);
  return client_;
}
bool PcManager::HasClient() const { return Client() != nullptr; }
std::string PcManager::Route() const {
  auto c = Client();
  return c ? c->Route() : std::string();
}

void PcManager::SetProcessQuery(const std::string& search, bool filter) {
  std::lock_guard l(m_);
  search_ = search;
  filter_ = filter;
}

bool PcManager::Has(const std::optional<Json>& object, const std::string& name) {
  if (!object || !object->is_object()) return false;
  auto it = object->find(Key::Features);
  if (it == object->end() || !it->is_array()) return false;
  for (const auto& f : *it)
    if (f.is_string() && f.get<std::string>() == name) return true;
  return false;
}

std::optional<PcManager::Json> PcManager::Items(const Json& reply) {
  if (PcManageClient::Problem(reply)) return std::nullopt;
  auto it = reply.find(Key::Items);
  if (it == reply.end() || !it->is_array()) return std::nullopt;
  return *it;
}

// ---- posting and waiting ----

void PcManager::Post(std::function<void()> action) {
  if (cancelled_ || !PostHook) return;
  PostHook([alive = alive_, this, action = std::move(action)] {
    if (!alive->load() || cancelled_) return;
    action();
  });
}

void PcManager::PostRender(Render r) {
  Post([this, r] {
    if (OnRender) OnRender(r);
  });
}

bool PcManager::Wait(int64_t ms) {
  if (cancelled_) return false;
  if (WaitHook) {
    WaitHook(ms);
    return !cancelled_;
  }
  auto fired = std::make_shared<bool>(false);
  auto timer = Sys::GetClock().Schedule(ms, 0, [this, fired] {
    {
      std::lock_guard l(waitM_);
      *fired = true;
    }
    waitCv_.notify_all();
  });
  std::unique_lock l(waitM_);
  waitCv_.wait(l, [&] { return *fired || wake_ || cancelled_; });
  wake_ = false;
  l.unlock();
  timer->Cancel();
  return !cancelled_;
}

// ---- lifetime ----

void PcManager::Start() {
  std::lock_guard t(threadM_);
  if (cancelled_ || looping_) return;
  if (loop_.joinable()) loop_.join();
  looping_ = true;
  loop_ = std::thread([this] {
    Loop();
    looping_ = false;
  });
}

void PcManager::Retry() {
  if (busy_ || cancelled_) return;
  {
    std::lock_guard l(m_);
    problem_.reset();
  }
  if (looping_) {
    // The loop waits before its next attempt: it tries at once.
    {
      std::lock_guard l(waitM_);
      wake_ = true;
    }
    waitCv_.notify_all();
    return;
  }
  Start();
}

void PcManager::Close() {
  if (cancelled_.exchange(true)) return;
  {
    std::lock_guard l(waitM_);
  }
  waitCv_.notify_all();
  if (auto c = Client()) c->Dispose();
  std::vector<std::thread> jobs;
  {
    std::lock_guard t(threadM_);
    if (loop_.joinable() && loop_.get_id() != std::this_thread::get_id()) loop_.join();
    jobs.swap(jobs_);
  }
  for (auto& j : jobs)
    if (j.get_id() != std::this_thread::get_id()) j.join();
    else j.detach();
}

void PcManager::Run(std::function<void()> job) {
  std::lock_guard t(threadM_);
  if (cancelled_) return;
  jobs_.emplace_back([job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      Base::App::Log(std::string(LogPrefix) + e.what());
    }
  });
}

// ---- the connection ----

void PcManager::ShowProblem(const std::string& problem) {
  {
    std::lock_guard l(m_);
    problem_ = problem;
    info_.reset();
    live_.reset();
    sound_.reset();
    monitorList_.reset();
    appList_.reset();
  }
  seeded_ = false;
  roundTrip_ = -1;
  pcLatency_ = -1;
  PostRender(Render::All);
}

void PcManager::Loop() {
  size_t index = 0;
  try {
    while (!cancelled_) {
      const bool opened = Once();
      if (opened) index = 0;
      if (!cancelled_ && Problem() == std::optional<std::string>(LinkLost) && index < std::size(Delays)) {
        reconnecting_ = true;
        PostRender(Render::State);
        const bool waited = Wait(Delays[index]);
        ++index;
        reconnecting_ = false;
        if (!waited) return;
        continue;
      }
      reconnecting_ = false;
      PostRender(Render::State);
      return;
    }
  } catch (const std::exception&) {
    // Ends without a message.
  }
}

bool PcManager::Once() {
  struct BusyFlag {
    std::atomic<bool>& b;
    explicit BusyFlag(std::atomic<bool>& f) : b(f) { b = true; }
    ~BusyFlag() { b = false; }
  } busy(busy_);
  bool opened = false;
  try {
    std::shared_ptr<PcManageClient> old;
    {
      std::lock_guard l(m_);
      old = std::move(client_);
    }
    if (old) old->Dispose();
    old.reset();
    std::shared_ptr<PcManageClient> client = PcManageClient::Open(opener_, peer_, used_);
    if (cancelled_) {
      client->Dispose();
      return false;
    }
    {
      std::lock_guard l(m_);
      client_ = client;
    }
    Json reply = client->Call(Req::Info);
    if (auto problem = PcManageClient::Problem(reply)) {
      ShowProblem(*problem);
      return false;
    }
    {
      std::lock_guard l(m_);
      info_ = reply;
      problem_.reset();
    }
    opened = true;
    Base::App::Log(std::string(LogPrefix) + peer_.Name + LogRoute + client->Route());
    Refresh(Req::Overview);
    SeedTrend();
    PostRender(Render::AfterLive);

    const bool relay = client->Route() == Link::PylonarLink::RouteRelayedChannel;
    int64_t nextLive = 0, nextPing = 0, nextOverview = Sys::TickMs() + OverviewMs;
    while (!cancelled_) {
      const int64_t t = Sys::TickMs();
      if (t >= nextLive) {
        Refresh(Req::Live);
        nextLive = t + (relay ? LiveRelayMs : LiveMs);
      }
      if (t >= nextPing) {
        const int64_t t0 = Sys::TickMs();
        Json pong = client->Call(Req::Ping);
        roundTrip_ = static_cast<int32_t>(std::max<int64_t>(1, Sys::TickMs() - t0));
        auto ms = pong.find(Key::Latency);
        pcLatency_ = ms != pong.end() && ms->is_number_integer() ? ms->get<int32_t>() : -1;
        nextPing = t + PingMs;
      }
      if (t >= nextOverview) {
        Refresh(Req::Overview);
        nextOverview = t + OverviewMs;
      }
      MoreTick();
      PostRender(Render::StatusLine);
      if (!Wait(CycleMs)) break;
    }
    return opened;
  } catch (const std::exception& e) {
    if (cancelled_) return opened;
    Base::App::Log(std::string(LogPrefix) + peer_.Name + Base::App::LogSeparator + typeid(e).name() +
                   Base::App::LogSeparator + e.what());
    ShowProblem(LinkLost);
    return opened;
  }
}

void PcManager::Refresh(const char* request) {
  auto client = Client();
  if (!client) return;
  Json reply = client->Call(request);
  auto problem = PcManageClient::Problem(reply);
  if (!problem) {
    const bool live = std::string(request) == Req::Live;
    std::optional<std::string> old;
    bool offStood = false;
    {
      std::lock_guard l(m_);
      old = MemberText(live_, Key::Pending);
      offStood = problem_ == std::optional<std::string>(OffCode);
      if (live) live_ = reply;
      else overview_ = reply;
    }
    if (live) trend_.Add(reply);
    PostRender(Render::Overview);
    if (!live) return;
    if (MemberText(reply, Key::Pending) != old) PostRender(Render::Power);
    bool permissionChanged = false;
    {
      std::lock_guard l(m_);
      auto now = reply.find(Key::Permitted);
      if (info_ && now != reply.end() && now->is_boolean()) {
        bool before = info_->value(Key::Permitted, false);
        if (now->get<bool>() != before) {
          (*info_)[Key::Permitted] = now->get<bool>();
          permissionChanged = true;
        }
      }
    }
    if (permissionChanged) PostRender(Render::AfterAction);
    PostRender(Render::Notices);
    // Management was switched back on at the PC: the connection takes it up again.
    if (offStood) {
      Json info = client->Call(Req::Info);
      if (!PcManageClient::Problem(info)) {
        {
          std::lock_guard l(m_);
          info_ = info;
          problem_.reset();
        }
        PostRender(Render::All);
      }
    }
    return;
  }
  if (*problem == OffCode) ShowProblem(*problem);
}

void PcManager::MoreTick() {
  AppsTick();
  MediaTick();
}

void PcManager::AppsTick() {
  auto client = Client();
  if (!client || !Has(InfoReply(), Req::Apps)) return;
  const int64_t t = Sys::TickMs();
  if (t >= NextAppsAt) {
    NextAppsAt = t + AppsMs;
    Json reply = client->Call(Req::Apps);
    {
      std::lock_guard l(m_);
      appList_ = Items(reply);
      appsProblem_ = PcManageClient::Problem(reply);
    }
    PostRender(Render::Apps);
  }
  if (ProcessesShown && t >= NextProcessesAt) {
    NextProcessesAt = t + ProcessesMs;
    const char* sort = PcManageRules::SortCpu;
    switch (ProcessSort.load()) {
      case 1: sort = PcManageRules::SortMemory; break;
      case 2: sort = PcManageRules::SortGpu; break;
      case 3: sort = PcManageRules::SortName; break;
      default: break;
    }
    std::string search;
    bool filter = false;
    {
      std::lock_guard l(m_);
      search = search_;
      filter = filter_;
    }
    search = std::string(Sys::TrimAscii(search));
    Json reply = client->Call(Req::Processes,
                              Json{{Key::Sort, sort}, {Key::Search, search}, {Key::System, filter}, {Key::Limit, ProcessLimit}});
    {
      std::lock_guard l(m_);
      processGroups_ = Items(reply);
    }
    PostRender(Render::Procs);
  }
}

void PcManager::MediaTick() {
  auto client = Client();
  if (!client || !Has(InfoReply(), Req::SoundState)) return;
  const int64_t t = Sys::TickMs();
  if (t < NextMediaAt || t - LastSliderAt < SliderHoldMs) return;
  NextMediaAt = t + MediaMs;
  Json reply = client->Call(Req::SoundState);
  bool haveMonitors = false;
  {
    std::lock_guard l(m_);
    soundProblem_ = PcManageClient::Problem(reply);
    if (soundProblem_) sound_.reset();
    else sound_ = reply;
    haveMonitors = monitorList_.has_value();
  }
  if (haveMonitors) {
    PostRender(Render::Sound);
    return;
  }
  Json monitors = client->Call(Req::Monitors);
  {
    std::lock_guard l(m_);
    monitorList_ = Items(monitors);
  }
  PostRender(Render::Mons);
  PostRender(Render::Sound);
}

void PcManager::SeedTrend() {
  auto client = Client();
  if (seeded_ || !client) return;
  seeded_ = true;
  try {
    Json reply = client->Call(Req::Live, Json{{Key::History, true}});
    auto it = reply.find(Key::History);
    if (it != reply.end()) trend_.Seed(*it);
  } catch (const std::exception& e) {
    Base::App::Log(std::string(LogPrefix) + "the statistics history was not read: " + e.what());
  }
}

// ---- requests a person starts ----

std::optional<PcManager::Json> PcManager::Call(const std::string& request, const Json& body) {
  auto client = Client();
  if (!client) return std::nullopt;
  try {
    Json reply = client->Call(request, body);
    if (auto problem = PcManageClient::Problem(reply)) {
      if (ProblemToast) ProblemToast(*problem);
      return std::nullopt;
    }
    return reply;
  } catch (const std::exception&) {
    if (ProblemToast) ProblemToast(LinkLost);
    return std::nullopt;
  }
}

void PcManager::ReloadMonitors() {
  auto client = Client();
  if (client) {
    try {
      Json reply = client->Call(Req::Monitors);
      if (auto items = Items(reply)) {
        std::lock_guard l(m_);
        monitorList_ = items;
      }
    } catch (const std::exception&) {
      if (ProblemToast) ProblemToast(LinkLost);
    }
  }
  PostRender(Render::Mons);
}

std::optional<PcManager::Picture> PcManager::Screenshot(const Json& body) {
  auto client = Client();
  if (!client) return std::nullopt;
  try {
    return client->CallBytes(Req::Screenshot, body);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PcManager::Outcome PcManager::SendPower(const Json& body) {
  Outcome out;
  auto client = Client();
  if (!client) return out;
  out.sent = true;
  try {
    Json reply = client->Call(Req::PowerAction, body);
    out.problem = PcManageClient::Problem(reply);
    if (!out.problem) Refresh(Req::Live);
  } catch (const std::exception&) {
    out.problem = LinkLost;
  }
  PostRender(Render::Power);
  return out;
}

}  // namespace Pylonar::Companion
