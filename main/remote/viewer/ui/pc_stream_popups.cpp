/*
 * Turns each pop-up message into a window beside the stream view, found by the message's id: the
 * first message for an id makes its window, later ones change it and a closing one deletes it. The
 * timer starts with a new window and runs until a tick finds the map empty or CloseAll stops it.
 */
#include "main/remote/viewer/ui/pc_stream_popups.h"

#include "main/remote/viewer/ui/pc_stream_surface.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/serve/stream/stream_protocol.h"

namespace Pylonar::Companion {

namespace P = StreamProtocol;

void PcStreamPopups::OnMessage(const nlohmann::json& m) {
  if (!m.is_object()) return;
  const auto num = [&](const char* k, double keep) {
    auto it = m.find(k);
    return it != m.end() && it->is_number() ? it->get<double>() : keep;
  };
  const int id = static_cast<int>(num(P::Id, 0));
  const std::string type = m.value(P::Type, "");
  auto it = windows_.find(id);
  if (type == P::PopupClosed) {
    if (it != windows_.end()) {
      delete it->second;
      windows_.erase(it);
    }
    return;
  }
  PcStreamPopWin* w = nullptr;
  if (it != windows_.end()) {
    w = it->second;
  } else {
    if (view_->window() == view_) return;  // not in a window yet
    w = new PcStreamPopWin(view_, id);
    windows_[id] = w;
    if (!placeTimer_.Running()) placeTimer_.Start(PlaceEveryMs, PlaceEveryMs, [this] { Place(); });
  }
  // A field the message leaves out keeps the window's present value, so a message may bring just a
  // picture or just a place.
  w->RectX = num(P::X, w->RectX);
  w->RectY = num(P::Y, w->RectY);
  w->RectW = num(P::PopupW, w->RectW);
  w->RectH = num(P::PopupH, w->RectH);
  if (auto pic = m.find(P::Picture); pic != m.end() && pic->is_string() && !pic->get<std::string>().empty())
    w->SetImage(pic->get<std::string>());
  w->Place();
}

void PcStreamPopups::Place() {
  if (windows_.empty()) {
    // Closing the last pop-up leaves the timer running; its next tick ends it.
    placeTimer_.Stop();
    return;
  }
  if (!view_->Running()) {
    CloseAll();
    return;
  }
  for (auto& [id, w] : windows_) w->Place();
}

void PcStreamPopups::CloseAll() {
  for (auto& [id, w] : windows_) delete w;
  windows_.clear();
  placeTimer_.Stop();
}

}  // namespace Pylonar::Companion
