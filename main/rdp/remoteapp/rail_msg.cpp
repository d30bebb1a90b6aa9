/*
 * Copies one library record into a message that owns all its data.
 */
#include "main/rdp/remoteapp/rail_msg.h"

#include <algorithm>

namespace Pylonar::Rdp {

RailMsg RailMsg::FromRecord(const RailRecord& r) {
  RailMsg m;
  m.Kind = static_cast<int32_t>(r.Kind);
  m.WindowId = r.WindowId;
  m.Fields = r.Fields;
  m.Owner = r.Owner;
  m.Style = r.Style;
  m.ExStyle = r.ExStyle;
  m.ShowState = r.ShowState;
  std::copy(std::begin(r.G), std::end(r.G), m.G);
  std::copy(std::begin(r.H), std::end(r.H), m.H);
  m.A = r.A;
  m.B = r.B;
  m.C = r.C;
  m.New = r.New != 0;
  // A null pointer leaves the text unset, which callers can tell from a text that was sent empty.
  if (r.Text != nullptr) {
    std::u16string t(r.Text, r.TextLength);
    while (!t.empty() && t.back() == u'\0') t.pop_back();
    m.Text = std::move(t);
  }
  if (r.Text2 != nullptr) m.Text2 = std::u16string(r.Text2, r.Text2Length);
  if (r.Text3 != nullptr) m.Text3 = std::u16string(r.Text3, r.Text3Length);
  if (r.WindowRects != nullptr) {
    for (uint32_t i = 0; i < r.WindowRectCount; ++i) {
      const uint16_t* q = r.WindowRects + 4 * i;
      // Turns edges into a size: 10,20,110,60 becomes {10,20,100,40}, and reversed edges give 0
      // instead of a negative size.
      m.WindowRects.push_back({q[0], q[1], q[2] > q[0] ? q[2] - q[0] : 0, q[3] > q[1] ? q[3] - q[1] : 0});
    }
  }
  if (r.Pixels != nullptr && r.IconWidth > 0 && r.IconHeight > 0) {
    m.IconWidth = static_cast<int32_t>(r.IconWidth);
    m.IconHeight = static_cast<int32_t>(r.IconHeight);
    // Four bytes per pixel; the cast makes the product size_t, so it does not wrap at 32 bits.
    m.Pixels.assign(r.Pixels, r.Pixels + static_cast<size_t>(r.IconWidth) * r.IconHeight * 4);
  }
  if (r.WindowIds != nullptr) m.WindowIds.assign(r.WindowIds, r.WindowIds + r.WindowIdCount);
  return m;
}

}  // namespace Pylonar::Rdp
