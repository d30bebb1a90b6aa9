#include "main/webremote/game/browser_games.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Web::Game {
namespace {

void Log(const std::string& line) { Base::App::Log("web games: " + line); }

using Base::JsonFields::Text;

}  // namespace

BrowserGames::BrowserGames(GamesSession session, std::shared_ptr<GameHost> host)
    : s_(std::move(session)), host_(std::move(host)) {
  worker_ = std::thread([this] { Worker(); });
}

BrowserGames::~BrowserGames() { Stop(); }

void BrowserGames::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stop_ && !worker_.joinable()) return;
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  std::vector<std::thread> watchers;
  {
    std::lock_guard lock(followMu_);
    follower_.reset();
    watchers.swap(watchers_);
  }
  for (auto& t : watchers)
    if (t.joinable()) t.join();
}

bool BrowserGames::IsRequest(const std::string& type) {
  return type == ListType || type == LaunchType || type == CoverSetType || type == CoverPickType || type == IconsType ||
         type == CoversType || type == SearchType;
}

bool BrowserGames::Queue(const Json& m) {
  if (Call(s_.supportSession) || Call(s_.playSession) || Call(s_.gatewayOpen) || !Base::Prefs::GetBool(Setting, false))
    return false;
  if (++pending_ > MaxPending) {
    --pending_;
    return false;
  }
  {
    std::lock_guard lock(mu_);
    if (stop_) {
      --pending_;
      return false;
    }
    requests_.push_back(m);
  }
  cv_.notify_all();
  return true;
}

void BrowserGames::Worker() {
  for (;;) {
    Json m;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !requests_.empty(); });
      if (requests_.empty()) return;
      m = std::move(requests_.front());
      requests_.pop_front();
    }
    if (!Call(s_.ended)) {
      try {
        Handle(m);
      } catch (const std::exception& e) {
        Log(std::string("request failed: ") + e.what());
      }
    }
    --pending_;
    cv_.notify_all();
  }
}

void BrowserGames::Drain() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stop_ || (requests_.empty() && pending_ == 0); });
}

bool BrowserGames::SendReliable(const Json& m) {
  for (int i = 0; i < SendTries && !Call(s_.ended); ++i) {
    if (s_.put && s_.put(m)) return true;
    Sys::GetClock().SleepMs(SendStepMs);
  }
  return false;
}

bool BrowserGames::IsGameRunning(const std::set<std::string>& paths, const std::string& folder) {
  if (folder.size() < 4) return false;
  std::string prefix = folder;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix += '/';
  return std::any_of(paths.begin(), paths.end(), [&prefix](const std::string& p) {
    return Sys::AsciiIStartsWith(p, prefix);
  });
}

std::set<std::string> BrowserGames::RunningImagePaths() {
  std::set<std::string> paths;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code linkError;
    const auto exe = std::filesystem::read_symlink(it->path() / "exe", linkError);
    if (!linkError && !exe.empty()) paths.insert(exe.string());
  }
  return paths;
}

void BrowserGames::Handle(const Json& m) {
  const std::string type = Text(m, TypeKey);
  const std::string id = Text(m, IdKey);
  auto coverResult = [&](bool ok) {
    std::lock_guard lock(mu_);
    cache_.reset();
    Json r{{TypeKey, CoverResultType}, {IdKey, id}, {OkKey, ok}, {CoverKey, nullptr}};
    if (const auto c = host_->CoverText(id)) r[CoverKey] = *c;
    return r;
  };
  if (type == ListType) {
    {
      std::unique_lock lock(mu_);
      if (cache_ && Sys::TickMs() - cacheTime_ < CacheMs) {
        Json copy = *cache_;
        lock.unlock();
        SendReliable(copy);
        return;
      }
    }
    Json list = host_->ListMessage();
    const auto paths = host_->RunningImagePaths();
    std::map<std::string, std::string> folders;
    for (const auto& g : host_->All()) folders[g.id] = g.folder;
    if (auto games = list.find(GamesKey); games != list.end() && games->is_array())
      for (auto& g : *games) {
        if (!g.is_object()) continue;
        const auto f = folders.find(Text(g, IdKey));
        if (f != folders.end() && IsGameRunning(paths, f->second)) g[RunningKey] = true;
      }
    {
      std::lock_guard lock(mu_);
      cache_ = list;
      cacheTime_ = Sys::TickMs();
    }
    SendReliable(list);
  } else if (type == LaunchType) {
    const auto game = host_->Find(id);
    bool ok = false;
    if (game && !Call(s_.secureFrames) && (!s_.canOpenInputDesktop || s_.canOpenInputDesktop())) ok = host_->Launch(*game);
    if (ok) StartFollow(*game);
    Log("launch of " + id + (ok ? " started" : " failed"));
    SendReliable(Json{{TypeKey, LaunchResultType}, {IdKey, id}, {OkKey, ok}});
  } else if (type == CoverSetType) {
    bool ok = false;
    if (Base::JsonFields::Flag(m, ForgetKey)) {
      ok = !id.empty() && host_->Find(id) && host_->ForgetCover(id);
    } else {
      const std::string text = Text(m, PictureKey);
      const std::string picture = text.size() > MaxPictureText ? "" : Base::Sealing::Base64Decode(text).value_or("");
      ok = host_->Find(id) && !picture.empty() && host_->StoreCover(id, picture);
    }
    SendReliable(coverResult(ok));
  } else if (type == CoverPickType) {
    const bool ok = host_->Find(id) && host_->PickCover(id, Text(m, AddressKey));
    SendReliable(coverResult(ok));
  } else if (type == IconsType) {
    {
      std::lock_guard lock(mu_);
      if (iconsSent_) return;
      iconsSent_ = true;
    }
    for (const auto& icon : host_->Icons(IconSize)) SendReliable(icon);
    SendReliable(Json{{TypeKey, DoneType}, {RequestKey, IconsType}});
  } else if (type == CoversType) {
    std::vector<std::string> ids = Base::JsonFields::Texts(m, IdsKey);
    if (ids.size() > MaxIds) ids.resize(MaxIds);
    for (const auto& c : host_->CoversFor(ids)) SendReliable(c);
    SendReliable(Json{{TypeKey, DoneType}, {RequestKey, CoversType}});
  } else if (type == SearchType) {
    Json done{{TypeKey, DoneType}, {RequestKey, SearchType}};
    if (!host_->CoversEnabled()) {
      done[ErrorKey] = CoversOff;
    } else {
      try {
        host_->SearchCovers(Text(m, NameKey), [this](const GameHost::Found& f) {
          SendReliable(Json{{TypeKey, FoundType}, {NameKey, f.name}, {AddressKey, f.address}, {PictureKey, f.pictureBase64}});
        });
      } catch (const std::exception& e) {
        Log(std::string("cover search failed: ") + e.what());
        done[ErrorKey] = NetworkError;
      }
    }
    SendReliable(done);
  }
}

bool BrowserGames::StillFollowing(const std::shared_ptr<GameFollower>& f) {
  if (Call(s_.ended)) return false;
  std::lock_guard lock(followMu_);
  return follower_ == f && !stop_;
}

void BrowserGames::StartFollow(const GameEntry& game) {
  if (!s_.follow) return;
  auto f = s_.follow(game);
  if (!f) return;
  std::shared_ptr<GameFollower> old;
  std::lock_guard lock(followMu_);
  old = std::exchange(follower_, f);
  if (old) old->SetMode(false);
  watchers_.emplace_back([this, game, f] { WatchExit(game, f); });
}

bool BrowserGames::Pause(int64_t ms) {
  auto& clock = Sys::GetClock();
  for (int64_t left = ms; left > 0 && !stop_; left -= PauseStepMs) clock.SleepMs(std::min(left, PauseStepMs));
  return !stop_;
}

void BrowserGames::WatchExit(GameEntry game, std::shared_ptr<GameFollower> follower) {
  auto& clock = Sys::GetClock();
  const int64_t start = clock.TickMs();
  bool seen = false;
  int64_t goneSince = 0;
  for (;;) {
    if (!StillFollowing(follower) || !Pause(WatchStepMs) || !StillFollowing(follower)) return;
    const int64_t now = clock.TickMs();
    if (host_->IsRunning(game.folder)) {
      seen = true;
      goneSince = 0;
    } else if (seen) {
      if (goneSince == 0) goneSince = now;
      else if (now - goneSince >= GoneMs) break;
    } else if (now - start > NeverSeenMs) {
      Log("game " + game.id + " never started a process, no longer watched");
      return;
    }
  }
  Log("game " + game.id + " exited");
  follower->SetMode(false);
  follower->Wake();
  if (!Pause(EndedDelayMs)) return;
  {
    std::lock_guard lock(followMu_);
    if (follower_ == follower) follower_.reset();
  }
  if (!Call(s_.ended) && s_.put) s_.put(Json{{TypeKey, EndedType}, {IdKey, game.id}, {NameKey, game.name}});
}

void BrowserGames::SetFollowMode(bool on) {
  auto f = Follower();
  if (!f) return;
  f->SetMode(on);
  f->Wake();
}

bool BrowserGames::GamesOff() { return Call(s_.playSession) ? false : !Base::Prefs::GetBool(Setting, false); }

std::shared_ptr<GameFollower> BrowserGames::Follower() {
  std::lock_guard lock(followMu_);
  return follower_;
}

}  // namespace Pylonar::Web::Game
