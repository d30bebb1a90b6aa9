// Decoding and clipboard against a scripted server: each encoding's corner cases, and hostile
// streams (rectangles, tiles and sources outside the framebuffer, huge sizes, compressed
// bombs) that must end the session with an error and never write outside the framebuffer.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "main/vnc/rfb_client.h"
#include "main/vnc/testdata/rfb_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Vnc::Tests {
namespace {

Bytes Compact(uint32_t n) {
  Bytes b = {uint8_t(n & 0x7F)};
  if (n > 0x7F) {
    b[0] |= 0x80;
    b.push_back(uint8_t((n >> 7) & 0x7F));
    if (n > 0x3FFF) {
      b[1] |= 0x80;
      b.push_back(uint8_t(n >> 14));
    }
  }
  return b;
}

// Plays a 3.8 None handshake with a w x h desktop, sends the messages, reads the update request
// that follows each FramebufferUpdate (its incremental flags land in `requests`) and hangs up.
struct Session {
  Session(int w, int h, std::vector<Bytes> messages, RfbClient::Options options = {}) {
    server = std::make_unique<ScriptedServer>([this, w, h, messages](Peer& p) {
      p.Greet38(w, h);
      for (const auto& m : messages) {
        p.Write(m);
        if (!m.empty() && m[0] == 0) {
          try {
            requests.push_back(p.ReadUpdateRequest());
          } catch (const std::exception&) {
            return;  // the client ended the session on this message
          }
        }
      }
      if (script) script(p);
    });
    client = std::make_unique<RfbClient>("127.0.0.1", server->Port(), "", "", &listener, RfbClient::CertificateCheck{},
                                         options);
  }
  Outcome Play() {
    ClientRun run(*client);
    server->Finish();
    return Describe(run.Join());
  }
  uint32_t At(int x, int y) const { return client->Framebuffer()[size_t(y) * size_t(client->Width()) + size_t(x)]; }
  RecordingListener listener;
  std::vector<int> requests;
  std::function<void(Peer&)> script;
  std::unique_ptr<ScriptedServer> server;
  std::unique_ptr<RfbClient> client;
};

TEST(RfbDecode, DesktopSizeBeforeRawAndTheNextRequest) {
  Session s(4, 4, {Update({Rect(0, 0, 2, 1, -223), Rect(0, 0, 2, 1, 0, RawPixels({0x112233, 0x445566}))}),
                   Update({Rect(1, 0, 1, 1, 0, RawPixels({0xABCDEF}))})});
  s.Play();
  auto ev = s.listener.Events();
  ASSERT_GE(ev.size(), 4u);
  EXPECT_EQ(ev[1], "resized 2x1");
  EXPECT_EQ(ev[2], "damaged 0,0 2x1");
  EXPECT_EQ(s.requests, (std::vector<int>{0, 1}));
  EXPECT_EQ(s.At(0, 0), 0xFF112233u);
  EXPECT_EQ(s.At(1, 0), 0xFFABCDEFu);
}

TEST(RfbDecode, PseudoEncodingsCursorAndExtendedDesktopSize) {
  // Own request refused (x = 1, y = 3): size unchanged, resizing enabled; a pseudo-only update
  // reports no damage; a 2 x 1 cursor with its mask; then an empty cursor.
  Bytes eds = {1, 0, 0, 0};
  eds.insert(eds.end(), 16, 0);
  Bytes cursor = RawPixels({0x00FF00, 0x0000FF});
  cursor.push_back(0x80);  // only the first pixel is opaque
  Session s(8, 8, {Update({Rect(1, 3, 640, 480, -308, eds)}), Update({Rect(5, 6, 2, 1, -239, cursor)}),
                   Update({Rect(0, 0, 0, 0, -239)}), Update({Rect(0, 0, 16, 16, -308, eds)})});
  s.Play();
  auto ev = s.listener.Events();
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[1], "cursor 2x1 5,6");
  EXPECT_EQ(ev[2], "cursor 0x0 0,0");
  EXPECT_EQ(ev[3], "resized 16x16");
  EXPECT_TRUE(s.client->CanResize());
  EXPECT_EQ(s.listener.damages, 0);
  EXPECT_TRUE(s.listener.cursor.empty());  // the empty cursor came last
}

TEST(RfbDecode, CopyRectHextileTightAndZrle) {
  // Hextile: a 17 x 2 rectangle (two tiles): first tile has no background bit and is black;
  // second sets a background and one foreground subrectangle.
  Bytes hex = {0x00};
  Bytes t2 = {0x02 | 0x04 | 0x08};
  Bytes bg = RawPixels({0x0000AA}), fg = RawPixels({0xAA0000});
  t2.insert(t2.end(), bg.begin(), bg.end());
  t2.insert(t2.end(), fg.begin(), fg.end());
  t2.insert(t2.end(), {1, 0x00, 0x00});  // at 0,0 size 1x1
  hex.insert(hex.end(), t2.begin(), t2.end());
  // Tight palette of two colours, width 9: two bytes per row, 2 rows = 4 bytes < 12, raw.
  Bytes tightPal = {0x40, 1, 1, 0xFF, 0, 0, 0, 0, 0xFF, 0b10000000, 0b10000000, 0b00000000, 0b10000000};
  // Tight copy filter of 2 x 2 = 12 bytes: compressed through stream 0.
  Bytes copyData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Bytes z = Zlib(copyData);
  Bytes tightCopy = {0x00};
  Bytes cl = Compact(uint32_t(z.size()));
  tightCopy.insert(tightCopy.end(), cl.begin(), cl.end());
  tightCopy.insert(tightCopy.end(), z.begin(), z.end());
  // ZRLE one 4 x 1 tile with a 3-colour packed palette: 2 bits per pixel.
  Bytes zr = {3, 0x10, 0, 0, 0x20, 0, 0, 0x30, 0, 0, 0b00011000};  // CPIXELs are blue, green, red
  Bytes zc = Zlib(zr);
  Bytes zrle;
  Add32(zrle, uint32_t(zc.size()));
  zrle.insert(zrle.end(), zc.begin(), zc.end());
  Session s(32, 8, {Update({Rect(0, 0, 2, 1, 0, RawPixels({0x010101, 0x020202})), Rect(4, 1, 2, 1, 1, {0, 0, 0, 0})}),
                    Update({Rect(0, 2, 17, 2, 5, hex)}), Update({Rect(0, 4, 9, 2, 7, tightPal)}),
                    Update({Rect(20, 0, 2, 2, 7, tightCopy)}), Update({Rect(24, 4, 4, 1, 16, zrle)})});
  Outcome o = s.Play();
  EXPECT_EQ(o.kind, "io:2") << o.message;
  EXPECT_EQ(s.At(4, 1), 0xFF010101u);  // CopyRect
  EXPECT_EQ(s.At(5, 1), 0xFF020202u);
  EXPECT_EQ(s.At(0, 2), 0xFF000000u);  // Hextile, no background bit
  EXPECT_EQ(s.At(16, 2), 0xFFAA0000u);
  EXPECT_EQ(s.At(16, 3), 0xFF0000AAu);
  EXPECT_EQ(s.At(0, 4), 0xFF0000FFu);  // Tight palette bit 1
  EXPECT_EQ(s.At(1, 4), 0xFFFF0000u);
  EXPECT_EQ(s.At(8, 4), 0xFF0000FFu);
  EXPECT_EQ(s.At(8, 5), 0xFF0000FFu);
  EXPECT_EQ(s.At(0, 5), 0xFFFF0000u);
  EXPECT_EQ(s.At(20, 0), 0xFF010203u);  // Tight copy filter
  EXPECT_EQ(s.At(21, 1), 0xFF0A0B0Cu);
  EXPECT_EQ(s.At(24, 4), 0xFF000010u);  // ZRLE palette 0,1,2,0
  EXPECT_EQ(s.At(25, 4), 0xFF000020u);
  EXPECT_EQ(s.At(26, 4), 0xFF000030u);
  EXPECT_EQ(s.At(27, 4), 0xFF000010u);
}

struct HostileCase {
  std::string name;
  int w, h;
  Bytes message;
};

// ZRLE runs that end exactly at their tile's end are drawn (one longer is refused below).
TEST(RfbDecode, ZrleRunsThatFillTheirTile) {
  auto zrleOf = [](const Bytes& tile) {
    Bytes z = Zlib(tile), b;
    Add32(b, uint32_t(z.size()));
    b.insert(b.end(), z.begin(), z.end());
    return b;
  };
  // A plain run, and a palette run of the second colour (each session has one zlib stream).
  const std::pair<Bytes, uint32_t> cases[] = {{{128, 0x10, 0, 0, 1}, 0xFF000010u},
                                              {{130, 0x20, 0, 0, 0x30, 0, 0, 0x81, 1}, 0xFF000030u}};
  for (const auto& [tile, colour] : cases) {
    Session s(8, 8, {Update({Rect(0, 0, 2, 1, 16, zrleOf(tile))})});
    Outcome o = s.Play();
    EXPECT_EQ(o.kind, "io:2") << o.message;
    EXPECT_EQ(s.At(0, 0), colour);
    EXPECT_EQ(s.At(1, 0), colour);
  }
}

TEST(RfbDecode, HostileStreamsEndTheSessionWithAnError) {
  Bytes bigZero(8 << 20, 0);
  Bytes bomb = Zlib(bigZero, 9);
  Bytes zrleBomb;
  Add32(zrleBomb, uint32_t(bomb.size()));
  zrleBomb.insert(zrleBomb.end(), bomb.begin(), bomb.end());
  Bytes zrleShort;
  {
    Bytes z = Zlib({0});  // sub-encoding raw, no pixels
    Add32(zrleShort, uint32_t(z.size()));
    zrleShort.insert(zrleShort.end(), z.begin(), z.end());
  }
  Bytes zrle17, zrleIndex;
  {
    Bytes z = Zlib({17});
    Add32(zrle17, uint32_t(z.size()));
    zrle17.insert(zrle17.end(), z.begin(), z.end());
    Bytes z2 = Zlib({3, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0b11000000});  // index 3 of 3 colours
    Add32(zrleIndex, uint32_t(z2.size()));
    zrleIndex.insert(zrleIndex.end(), z2.begin(), z2.end());
  }
  // Runs in a 2 x 1 tile: a plain run of 3 and a palette run of 3 (run bytes hold length - 1).
  auto zrleOf = [](const Bytes& tile) {
    Bytes z = Zlib(tile), b;
    Add32(b, uint32_t(z.size()));
    b.insert(b.end(), z.begin(), z.end());
    return b;
  };
  const Bytes zrleRun = zrleOf({128, 1, 2, 3, 2}), zrlePaletteRun = zrleOf({130, 1, 2, 3, 4, 5, 6, 0x81, 2});
  Bytes hexOut = {0x08 | 0x04, 0, 0, 0, 0, 1, 0xF0, 0x00};  // subrect at x 15, width 1 in an 8-wide tile
  Bytes tightEarly = {0x00};
  {
    Bytes z = Zlib(Bytes(6, 1));  // 6 bytes where 12 are due
    Bytes cl = Compact(uint32_t(z.size()));
    tightEarly.insert(tightEarly.end(), cl.begin(), cl.end());
    tightEarly.insert(tightEarly.end(), z.begin(), z.end());
  }
  Bytes bigCursor(100, 0);
  const HostileCase cases[] = {
      {"rectangle one beyond the width", 8, 8, Update({Rect(1, 0, 8, 1, 0, RawPixels(std::vector<uint32_t>(8)))})},
      {"rectangle far outside", 8, 8, Update({Rect(65000, 65000, 500, 500, 0)})},
      {"copy source outside", 8, 8, Update({Rect(0, 0, 4, 4, 1, {0, 6, 0, 6})})},
      {"hextile subrectangle outside its tile", 8, 8, Update({Rect(0, 0, 8, 8, 5, hexOut)})},
      {"zrle bomb", 8, 8, Update({Rect(0, 0, 8, 8, 16, zrleBomb)})},
      {"zrle data ends early", 8, 8, Update({Rect(0, 0, 8, 8, 16, zrleShort)})},
      {"zrle sub-encoding 17", 8, 8, Update({Rect(0, 0, 8, 8, 16, zrle17)})},
      {"zrle palette index beyond the palette", 8, 8, Update({Rect(0, 0, 1, 1, 16, zrleIndex)})},
      {"zrle run past its tile", 8, 8, Update({Rect(0, 0, 2, 1, 16, zrleRun)})},
      {"zrle palette run past its tile", 8, 8, Update({Rect(0, 0, 2, 1, 16, zrlePaletteRun)})},
      {"zrle length beyond what the rectangle holds", 8, 8, Update({Rect(0, 0, 1, 1, 16, {0x7F, 0xFF, 0xFF, 0xFF})})},
      {"tight type 10", 8, 8, Update({Rect(0, 0, 2, 2, 7, {0xA0})})},
      {"tight filter 3", 8, 8, Update({Rect(0, 0, 2, 2, 7, {0x40, 3})})},
      {"tight data ends early", 8, 8, Update({Rect(0, 0, 2, 2, 7, tightEarly)})},
      {"jpeg that does not decode", 8, 8, Update({Rect(0, 0, 2, 2, 7, {0x90, 3, 1, 2, 3})})},
      {"unknown encoding", 8, 8, Update({Rect(0, 0, 1, 1, 99)})},
      {"huge desktop size", 8, 8, Update({Rect(0, 0, 65535, 65535, -223)})},
      {"huge cursor", 8, 8, Update({Rect(0, 0, 4096, 4096, -239, bigCursor)})},
      {"unknown message", 8, 8, Bytes{77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.w, c.h, {c.message});
    Outcome o = s.Play();
    EXPECT_EQ(o.kind, "protocol") << o.message;
    EXPECT_FALSE(o.message.empty());
    EXPECT_EQ(s.listener.damages, 0);
  }
}

// One w x h rectangle of a single colour in each pixel-carrying encoding the client offers.
Bytes SolidBody(int32_t enc, int w, int h, uint32_t rgb) {
  Bytes px = RawPixels({rgb});
  switch (enc) {
    case 0: return RawPixels(std::vector<uint32_t>(size_t(w) * size_t(h), rgb));
    case 1: return {0, 0, 0, 0};  // from the top left corner
    case 5: {
      Bytes b;
      for (int t = 0; t < ((w + 15) / 16) * ((h + 15) / 16); ++t) {
        b.push_back(0x02);
        b.insert(b.end(), px.begin(), px.begin() + 4);
      }
      return b;
    }
    case 7: return {0x80, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    case 16: {
      Bytes z = Zlib({1, uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)});
      Bytes b;
      Add32(b, uint32_t(z.size()));
      b.insert(b.end(), z.begin(), z.end());
      return b;
    }
  }
  ADD_FAILURE() << "no body for encoding " << enc;
  return {};
}

// Every bound in both axes: a rectangle reaching the bottom right corner is drawn, one a row too
// low or a column too far right is refused, in every encoding; so are a copy's source, a Hextile
// subrectangle below or right of its own tile (also the short last tile of a rectangle), and a
// cursor above 512 pixels in either direction.
TEST(RfbDecode, BoundsInBothAxesForEveryEncoding) {
  struct Case {
    std::string name;
    Bytes message;
    bool drawn;
  };
  std::vector<Case> cases;
  for (int32_t enc : {0, 1, 5, 7, 16}) {
    const std::string e = " (encoding " + std::to_string(enc) + ")";
    // CopyRect copies the top left corner, drawn first.
    auto at = [&](int x, int y) {
      Bytes corner = Rect(0, 0, 3, 2, 0, RawPixels(std::vector<uint32_t>(6, 0x00AA00)));
      return Update({corner, Rect(x, y, 3, 2, enc, SolidBody(enc, 3, 2, 0x00AA00))});
    };
    cases.push_back({"to the corner" + e, at(5, 18), true});
    cases.push_back({"a row below" + e, at(5, 19), false});
    cases.push_back({"a column right" + e, at(6, 18), false});
  }
  auto copyFrom = [](int sx, int sy) {
    Bytes corner = Rect(6, 18, 2, 2, 0, RawPixels(std::vector<uint32_t>(4, 0x00AA00)));
    return Update({corner, Rect(6, 0, 2, 2, 1, {0, uint8_t(sx), 0, uint8_t(sy)})});
  };
  cases.push_back({"copy from the corner", copyFrom(6, 18), true});
  cases.push_back({"copy from a row below", copyFrom(6, 19), false});
  cases.push_back({"copy from a column right", copyFrom(7, 18), false});
  // Hextile: one rectangle of 8 x 20 pixels, so tiles of 8 x 16 and 8 x 4, the second with a
  // subrectangle at (sx, sy) of sw x sh.
  auto hextile = [](int sx, int sy, int sw, int sh) {
    Bytes b = {0x02};
    Bytes bg = RawPixels({0x0000AA}), fg = RawPixels({0x00AA00});
    b.insert(b.end(), bg.begin(), bg.end());
    b.push_back(0x02 | 0x04 | 0x08);
    b.insert(b.end(), bg.begin(), bg.end());
    b.insert(b.end(), fg.begin(), fg.end());
    b.insert(b.end(), {1, uint8_t(sx << 4 | sy), uint8_t((sw - 1) << 4 | (sh - 1))});
    return Update({Rect(0, 0, 8, 20, 5, b)});
  };
  cases.push_back({"hextile subrectangle to its tile's corner", hextile(7, 3, 1, 1), true});
  cases.push_back({"hextile subrectangle a row below its tile", hextile(7, 3, 1, 2), false});
  cases.push_back({"hextile subrectangle below its short tile, inside a full one", hextile(0, 4, 1, 1), false});
  cases.push_back({"hextile subrectangle a column right of its tile", hextile(7, 3, 2, 1), false});
  auto cursor = [](int w, int h) {
    Bytes b = RawPixels(std::vector<uint32_t>(size_t(w) * size_t(h), 0x123456));
    b.insert(b.end(), size_t((w + 7) / 8) * size_t(h), 0xFF);
    return Update({Rect(0, 0, w, h, -239, b)});
  };
  cases.push_back({"cursor 512 wide", cursor(512, 1), true});
  cases.push_back({"cursor 512 high", cursor(1, 512), true});
  cases.push_back({"cursor 513 wide", cursor(513, 1), false});
  cases.push_back({"cursor 513 high", cursor(1, 513), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(8, 20, {c.message});
    Outcome o = s.Play();
    if (c.drawn) {
      EXPECT_EQ(o.kind, "io:2") << o.message;
      if (c.name.starts_with("cursor")) {
        EXPECT_EQ(s.listener.cursor.size(), 512u);
      } else if (c.name.starts_with("hextile")) {
        EXPECT_EQ(s.At(7, 19), 0xFF00AA00u);
        EXPECT_EQ(s.At(6, 19), 0xFF0000AAu);
      } else if (c.name.starts_with("copy")) {
        EXPECT_EQ(s.At(7, 1), 0xFF00AA00u);
      } else {
        EXPECT_EQ(s.At(7, 19), 0xFF00AA00u);
        EXPECT_EQ(s.At(5, 18), 0xFF00AA00u);
      }
    } else {
      EXPECT_EQ(o.kind, "protocol") << o.message;
      EXPECT_EQ(s.listener.damages, 0);
    }
  }
}

// A resize in the middle of an update replaces the framebuffer: the damage the update reports
// lies inside the new one, whatever was drawn before it.
TEST(RfbDecode, DamageStaysInsideTheDesktopAcrossAResize) {
  Bytes full = RawPixels(std::vector<uint32_t>(64 * 64, 0x123456));
  Bytes eds = {1, 0, 0, 0};
  eds.insert(eds.end(), 16, 0);
  struct Case {
    std::string name;
    std::vector<Bytes> rects;
    std::vector<std::string> events;  // after "connected"
  };
  const Case cases[] = {
      {"desktop size shrinks after a full picture", {Rect(0, 0, 64, 64, 0, full), Rect(0, 0, 8, 8, -223)},
       {"resized 8x8", "damaged 0,0 8x8"}},
      {"extended desktop size shrinks after a full picture", {Rect(0, 0, 64, 64, 0, full), Rect(0, 0, 8, 8, -308, eds)},
       {"resized 8x8", "damaged 0,0 8x8"}},
      {"shrinks in width only", {Rect(0, 0, 64, 64, 0, full), Rect(0, 0, 8, 64, -223)},
       {"resized 8x64", "damaged 0,0 8x64"}},
      {"damage wholly beyond the new size",
       {Rect(32, 32, 16, 16, 0, RawPixels(std::vector<uint32_t>(256))), Rect(0, 0, 8, 8, -223)}, {"resized 8x8"}},
      {"pixels after the shrink",
       {Rect(0, 0, 64, 64, 0, full), Rect(0, 0, 8, 4, -223), Rect(6, 2, 2, 2, 0, RawPixels(std::vector<uint32_t>(4)))},
       {"resized 8x4", "damaged 0,0 8x4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(64, 64, {Update(c.rects)});
    Outcome o = s.Play();
    EXPECT_EQ(o.kind, "io:2") << o.message;
    auto ev = s.listener.Events();
    ASSERT_FALSE(ev.empty());
    ev.erase(ev.begin());
    EXPECT_EQ(ev, c.events);
    EXPECT_EQ(s.requests, (std::vector<int>{0}));
  }
}

TEST(RfbDecode, EmptyRectanglesOnADesktopWithoutWidth) {
  Session s(0, 4, {Update({Rect(0, 0, 0, 4, 1, {0, 0, 0, 0}), Rect(0, 1, 0, 2, 0), Rect(0, 0, 0, 4, 5)})});
  Outcome o = s.Play();
  EXPECT_EQ(o.kind, "io:2") << o.message;
  EXPECT_EQ(s.requests, (std::vector<int>{1}));
  EXPECT_EQ(s.listener.damages, 0);
}

Bytes EncodeJpeg(int w, int h, uint32_t rgb) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)});
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, px.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}
// The same image with another size in its frame header.
Bytes DeclaringSize(Bytes jpeg, int w, int h) {
  size_t i = 2;
  while (i + 9 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)) i += 2 + size_t(jpeg[i + 2] << 8 | jpeg[i + 3]);
  EXPECT_LT(i + 9, jpeg.size());
  jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
  jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
  return jpeg;
}
Bytes TightJpeg(const Bytes& jpeg) {
  Bytes b = {0x90};
  Bytes cl = Compact(uint32_t(jpeg.size()));
  b.insert(b.end(), cl.begin(), cl.end());
  b.insert(b.end(), jpeg.begin(), jpeg.end());
  return b;
}

// A Tight JPEG image must have its rectangle's size, which is checked before it is decoded.
TEST(RfbDecode, TightJpegOfAnotherSizeIsRefusedUndecoded) {
  struct Case {
    std::string name;
    int w, h;
    Bytes jpeg;
    std::string error;  // empty: decoded
  };
  const Case cases[] = {
      {"image of its rectangle", 2, 2, EncodeJpeg(2, 2, 0xFF0000), ""},
      {"a small image declaring 8192 x 8192", 2, 2, DeclaringSize(EncodeJpeg(8, 8, 0xFF0000), 8192, 8192),
       "8192 x 8192"},
      {"smaller than its rectangle", 4, 4, EncodeJpeg(2, 2, 0xFF0000), "2 x 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(8, 8, {Update({Rect(0, 0, c.w, c.h, 7, TightJpeg(c.jpeg))})});
    Outcome o = s.Play();
    if (c.error.empty()) {
      EXPECT_EQ(o.kind, "io:2") << o.message;
      EXPECT_EQ(s.listener.jpegs, 1);
      uint32_t p = s.At(1, 1);
      EXPECT_GT((p >> 16) & 0xFF, 200u);
      EXPECT_LT((p >> 8) & 0xFF, 60u);
    } else {
      EXPECT_EQ(o.kind, "protocol") << o.message;
      EXPECT_NE(o.message.find(c.error), std::string::npos) << o.message;
      EXPECT_EQ(s.listener.jpegs, 0);
    }
  }
}

// A ZRLE rectangle that declares 60 MB of data and sends 256 KiB of it: while the client waits
// for the rest it holds about what arrived, not what was declared.
TEST(RfbDecode, ZrleMemoryFollowsTheBytesThatArrived) {
  constexpr int Side = 4096;
  constexpr uint32_t Declared = 60u << 20;
  Pylonar::Tests::Gate ready, go, done;
  std::atomic<size_t> total{0};
  ScriptedServer server([&](Peer& p) {
    p.Greet38(Side, Side);
    Bytes plain(256 << 10);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
    Bytes body;
    Add32(body, Declared);
    Bytes z = Zlib(plain, 0);  // stored blocks: inflates to what was sent
    body.insert(body.end(), z.begin(), z.end());
    Bytes message = Update({Rect(0, 0, Side, Side, 16, body)});
    ready.Open();
    go.Wait();
    p.Write(message);
    total = p.written.load();
    done.Wait();
  });
  SetOnExit release{done};
  RecordingListener l;
  RfbClient client("127.0.0.1", server.Port(), "", "", &l);
  ClientRun run(client);
  ASSERT_TRUE(ready.WaitFor(20000));
  ASSERT_TRUE(l.heard.WaitUntil([&] { return l.connected.load(); }));
  int64_t before = int64_t(HeapInUse());
  go.Open();
  ASSERT_TRUE(Pylonar::Tests::WaitUntil([&] { return total > 0 && client.BytesReceived() == int64_t(total.load()); }));
  int64_t grown = int64_t(HeapInUse()) - before;
  EXPECT_LT(grown, 8 << 20);
}

Bytes ServerInit(int w, int h, uint32_t nameLength, const Bytes& rest) {
  Bytes b;
  Add16(b, uint32_t(w));
  Add16(b, uint32_t(h));
  b.insert(b.end(), {32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
  Add32(b, nameLength);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(RfbDecode, ServerInitBounds) {
  Bytes cut = {3, 0, 0, 0, 0, 0, 0, 2, 'h', 'i'};  // a cut text that must not be taken as one
  struct Case {
    std::string name;
    Bytes init;
    std::string error;  // empty: connected
  };
  const Case cases[] = {
      {"desktop too large", ServerInit(65535, 65535, 1, {'x'}), "too large"},
      {"name length with the top bit set", ServerInit(8, 8, 0x80000002u, cut), "desktop name of 2147483650 bytes"},
      {"name one byte beyond the bound", ServerInit(8, 8, 65537, {}), "desktop name of 65537 bytes"},
      {"name at the bound", ServerInit(8, 8, 65536, Bytes(65536, 'n')), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](Peer& p) {
      p.None38();
      p.Write(c.init);
      if (c.error.empty()) p.ReadClientSetup();
    });
    RecordingListener l;
    RfbClient client("127.0.0.1", server.Port(), "", "", &l);
    ClientRun run(client);
    server.Finish();
    Outcome o = Describe(run.Join());
    EXPECT_TRUE(l.Clips().empty());
    if (c.error.empty()) {
      EXPECT_EQ(o.kind, "io:2") << o.message;
      EXPECT_EQ(client.DesktopName(), std::string(65536, 'n'));
    } else {
      EXPECT_EQ(o.kind, "protocol") << o.message;
      EXPECT_NE(o.message.find(c.error), std::string::npos) << o.message;
      EXPECT_FALSE(client.IsConnected());
    }
  }
}

// A desktop's sides are bound each and its area as a whole: a size whose every side is allowed
// but whose product is not is refused, from the server's first message and from either resize.
TEST(RfbDecode, DesktopSizesBoundBySideAndByArea) {
  struct Size {
    std::string name;
    int w, h;
    bool taken;
  };
  const Size sizes[] = {
      {"the widest side", 16384, 1, true},
      {"a side one beyond the bound", 16385, 1, false},
      {"a side one beyond the bound, upright", 1, 16385, false},
      {"both sides allowed, a row more than the area", 16384, 4097, false},
      {"both sides allowed, a column more than the area", 4097, 16384, false},
  };
  for (const auto& z : sizes) {
    for (const std::string how : {"server init", "desktop size", "extended desktop size"}) {
      SCOPED_TRACE(z.name + " by " + how);
      Outcome o;
      int width = 0;
      if (how == "server init") {
        ScriptedServer server([&](Peer& p) {
          p.None38();
          p.Write(ServerInit(z.w, z.h, 1, {'x'}));
          if (z.taken) p.ReadClientSetup();
        });
        RecordingListener l;
        RfbClient client("127.0.0.1", server.Port(), "", "", &l);
        ClientRun run(client);
        server.Finish();
        o = Describe(run.Join());
        width = client.Width();
      } else {
        const int32_t enc = how == "desktop size" ? -223 : -308;
        Session s(8, 8, {Update({Rect(0, 0, z.w, z.h, enc, enc == -308 ? Bytes{0, 0, 0, 0} : Bytes{})})});
        o = s.Play();
        width = s.client->Width();
      }
      if (z.taken) {
        EXPECT_EQ(o.kind, "io:2") << o.message;
        EXPECT_EQ(width, z.w);
      } else {
        EXPECT_EQ(o.kind, "protocol") << o.message;
        EXPECT_NE(o.message.find("too large"), std::string::npos) << o.message;
        EXPECT_NE(width, z.w);
      }
    }
  }
}

Bytes CutText(int32_t length, const Bytes& data) {
  Bytes b = {3, 0, 0, 0};
  Add32(b, uint32_t(length));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes Extended(uint32_t flags, const Bytes& payload = {}) {
  Bytes body;
  Add32(body, flags);
  body.insert(body.end(), payload.begin(), payload.end());
  return CutText(-int32_t(body.size()), body);
}
Bytes Provided(const std::string& text) {
  Bytes plain;
  Add32(plain, uint32_t(text.size()));
  AddStr(plain, text);
  return Zlib(plain);
}

TEST(RfbClipboard, PlainCutTextBothWays) {
  std::string big(20 << 20, 'x');
  Bytes plainMsg;
  Session s(4, 4, {CutText(3, {'a', 0xE9, 'b'}), CutText(int32_t(big.size()), Bytes(big.begin(), big.end()))});
  Bytes sent;
  s.script = [&](Peer& p) {
    sent = p.Read(8 + 3);
  };
  ClientRun run(*s.client);
  // The server's texts come after it has read the client's setup, which a text of the
  // client's sent before the first update request would otherwise split (the protocol lets the
  // client send it at any time; the script reads in one order).
  ASSERT_TRUE(s.listener.heard.WaitUntil([&] { return s.listener.Clips().size() == 2; }));
  s.client->SendClipboard("h\xc3\xa9\xea\xb0\x80");  // h, e acute, a Hangul syllable
  s.server->Finish();
  run.Join();
  auto clips = s.listener.Clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0], "a\xc3\xa9" "b");
  EXPECT_EQ(clips[1].size(), size_t(16 << 20));
  EXPECT_EQ(sent, (Bytes{6, 0, 0, 0, 0, 0, 0, 3, 'h', 0xE9, '?'}));
}

TEST(RfbClipboard, ExtendedExchange) {
  Bytes plainBeforeCaps, capsReply, notify, provide, peekReply, requestForServerText;
  std::atomic<bool> quietWithoutText{false};
  Pylonar::Tests::Gate quietChecked, given;
  // Before anything was given to SendClipboard, a request gets no answer.
  Session s(4, 4, {Extended(0x02000001)});
  s.script = [&](Peer& p) {
    quietWithoutText = p.Quiet(200);
    quietChecked.Open();
    given.Wait();
    plainBeforeCaps = p.Read(8 + 11);
    p.Write(Extended(0x01000000 | 0x1F, {0, 0x10, 0, 0}));
    capsReply = p.Read(12 + 4);
    notify = p.Read(12);  // the text handed over before caps is announced right away
    p.Write(Extended(0x02000001));
    Bytes head = p.Read(8);
    int32_t len = int32_t(uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7]);
    provide = p.Read(size_t(-int64_t(len)));
    p.Write(Extended(0x04000000));
    peekReply = p.Read(12);
    p.Write(Extended(0x08000001));
    requestForServerText = p.Read(12);
    p.Write(Extended(0x10000001, Provided(std::string("a\r\nb\0", 5))));
    // A provided text that inflates far beyond the announced 1 MiB is cut there.
    p.Write(Extended(0x10000001, Provided(std::string(8 << 20, 'z'))));
  };
  ClientRun run(*s.client);
  ASSERT_TRUE(quietChecked.WaitFor(5000));
  ASSERT_TRUE(quietWithoutText.load());
  s.client->SendClipboard("line1\nline2");
  given.Open();
  s.server->Finish();
  run.Join();
  EXPECT_EQ(plainBeforeCaps[7], 11);
  EXPECT_EQ(capsReply, (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0x1F, 0, 0, 1, 0, 0x10, 0, 0}));
  EXPECT_EQ(notify, (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 0x08, 0, 0, 1}));
  ASSERT_GT(provide.size(), 4u);
  EXPECT_EQ(provide[0], 0x10);
  Bytes inflated = Inflate(Bytes(provide.begin() + 4, provide.end()));
  std::string expected = "line1\r\nline2";
  expected.push_back('\0');
  Bytes want;
  Add32(want, uint32_t(expected.size()));
  AddStr(want, expected);
  EXPECT_EQ(inflated, want);
  EXPECT_EQ(peekReply, (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 0x08, 0, 0, 1}));
  EXPECT_EQ(requestForServerText, (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFC, 0x02, 0, 0, 1}));
  auto clips = s.listener.Clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0], "a\nb");
  EXPECT_EQ(clips[1].size(), size_t(1 << 20));
}

TEST(RfbClipboard, LineEnds) {
  EXPECT_EQ(ToCrLf("a\nb\r\nc\r"), "a\r\nb\r\nc\r");
  EXPECT_EQ(FromCrLf("a\r\nb\rc\n"), "a\nb\rc\n");
}

}  // namespace
}  // namespace Pylonar::Vnc::Tests
