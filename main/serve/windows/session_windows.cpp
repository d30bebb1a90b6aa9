#include "main/serve/windows/session_windows.h"

#include <pthread.h>

#include "main/base/app.h"

namespace Pylonar::Companion {

namespace {

template <typename T>
T Field(const nlohmann::json& j, const char* key, T fallback) {
  const auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    if (it->is_number_unsigned()) return static_cast<T>(it->get<uint64_t>());
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<T>(it->get<int64_t>());
    return fallback;
  }
}

}  // namespace

std::unique_ptr<SessionWindows> StreamSessionWindows::Make(const nlohmann::json& request, SessionWindowsAccess access) {
  return std::make_unique<StreamSessionWindows>(request, std::move(access));
}

StreamSessionWindows::StreamSessionWindows(const nlohmann::json& request, SessionWindowsAccess access,
                                           StreamWindow::CaptureCalls calls,
                                           std::function<StreamPopups::View(void*)> viewOf)
    : access_(std::move(access)), viewOf_(std::move(viewOf)) {
  if (!viewOf_)
    viewOf_ = [](void* s) {
      const auto [l, t, w, h] = StreamWindow::ViewOf(s);
      return StreamPopups::View{true, l, t, w, h};
    };
  const std::string folder = Field<std::string>(request, ProgramFolderKey, "");
  const uint64_t picked = Field<uint64_t>(request, WindowKey, 0);
  follower_ = std::make_unique<StreamWindow>(folder, Field<std::string>(request, ProgramNameKey, ""),
                                             folder.size() > 3 || picked != 0, access_.withEncoder, access_.send,
                                             std::move(calls));
  follower_->FollowProcess(Field<std::string>(request, ProgramProcessKey, ""));
  follower_->CanOpenInputDesktop = access_.inputDesktop;
  // The followed window's size goes to the session's capture (a portrait display may turn).
  follower_->OnSize = access_.followerSize;
  // The display this session captures is never a virtual monitor made for the viewer here, so
  // picked windows are not moved onto one.
  follower_->CaptureRect = [] { return StreamWindow::CaptureRectResult{}; };
  if (picked != 0) follower_->Target(picked);
  popups_ = std::make_unique<StreamPopups>([this] { return follower_->BoundTarget(); },
                                           [this] { return CurrentView(); }, access_.send);
  followerThread_ = std::thread([this] { follower_->Run([this] { return ended_.load(); }); });
  popupThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-popups");
    popups_->Run([this] { return ended_.load(); });
  });
}

StreamSessionWindows::~StreamSessionWindows() { End(); }

StreamPopups::View StreamSessionWindows::CurrentView() {
  StreamPopups::View view;
  if (!follower_->IsBound()) return view;
  access_.withEncoder([&](void* s) {
    view = viewOf_(s);
    return 0;
  });
  return view;
}

bool StreamSessionWindows::Handle(const nlohmann::json& m) {
  const std::string type = Field<std::string>(m, "type", "");
  if (type == ListType) {
    access_.send(nlohmann::json{{"type", ListType}, {WindowsKey, StreamWindow::ListWindows()}});
    return true;
  }
  if (type == PickType) {
    follower_->Target(Field<uint64_t>(m, WindowKey, 0));
    return true;
  }
  if (type == FollowType) {
    follower_->SetMode(Field<bool>(m, OnKey, false));
    follower_->Wake();
    return true;
  }
  return false;
}

std::optional<std::pair<int, int>> StreamSessionWindows::PopupPoint(const nlohmann::json& m) {
  const auto it = m.find(StreamProtocol::PopupOf);
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  const auto x = m.find("x"), y = m.find("y");
  if (x == m.end() || y == m.end() || !x->is_number() || !y->is_number()) return std::nullopt;
  int32_t px = 0, py = 0;
  if (!popups_->MapPoint(it->get<int32_t>(), x->get<double>(), y->get<double>(), &px, &py)) return std::nullopt;
  return std::make_pair(px, py);
}

std::optional<ViewRect> StreamSessionWindows::View() {
  const auto v = CurrentView();
  if (!v.ok || v.width <= 0 || v.height <= 0) return std::nullopt;
  return ViewRect{v.left, v.top, v.width, v.height};
}

void StreamSessionWindows::PointerAt(int x, int y) {
  if (!popups_->IsOnPopup(x, y)) follower_->FocusAt(x, y);
}

void StreamSessionWindows::End() {
  if (ended_.exchange(true)) return;
  follower_->Wake();
  if (followerThread_.joinable()) followerThread_.join();
  if (popupThread_.joinable()) popupThread_.join();
}

}  // namespace Pylonar::Companion
