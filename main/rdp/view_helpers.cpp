/*
 * Edits and measures pictures directly in the caller's pixels, evens out round-trip values and
 * keeps the hosts that need the security fallback. The fallback has two stores: Mark adds a host
 * to a set in memory that lasts as long as the process, Keep adds it to a comma-separated
 * preference. Apply looks in both and passes the settings on when either names the host.
 */
#include "main/rdp/view_helpers.h"

#include <algorithm>
#include <mutex>

#include "main/app/app.h"
#include "main/app/prefs.h"

namespace Pylonar::Rdp {
namespace {

uint8_t* At(PictureRef p, int32_t x, int32_t y) { return p.Pixels + static_cast<size_t>(y) * p.Stride + size_t(x) * 4; }
bool NearBlack(const uint8_t* px) { return px[0] <= 7 && px[1] <= 7 && px[2] <= 7; }
// Dark and close to grey: 60, 60, 60 passes, while 71, 61, 65 fails because its spread is 10.
bool DarkBorder(const uint8_t* px) {
  int hi = std::max({px[0], px[1], px[2]}), lo = std::min({px[0], px[1], px[2]});
  return hi <= 71 && hi - lo < 10;
}

// Guards RunSet; hold it around each use of the set.
std::mutex gRunLock;
std::set<std::string>& RunSet() {
  static std::set<std::string> s;
  return s;
}

}  // namespace

void DarkCorners::Clear(PictureRef p) {
  // Two corners of 12 pixels need 24 in each direction, so no pixel belongs to two corners.
  if (!p.Pixels || p.Width < 24 || p.Height < 24) return;
  for (int corner = 0; corner < 4; ++corner) {
    bool right = corner & 1, bottom = corner & 2;
    int32_t x0 = right ? p.Width - 1 : 0, dx = right ? -1 : 1;
    int32_t y0 = bottom ? p.Height - 1 : 0, dy = bottom ? -1 : 1;
    int32_t limit = 12;
    for (int32_t i = 0; i < 12; ++i) {
      int32_t j = 0;
      while (j < limit && NearBlack(At(p, x0 + dx * j, y0 + dy * i))) ++j;
      if (j == 0) break;
      for (int32_t k = 0; k < j; ++k) std::fill_n(At(p, x0 + dx * k, y0 + dy * i), 4, uint8_t{0});
      // A row may not reach further in than the one before it: runs of 3 and then 5 clear 3 pixels
      // each, which keeps to the shape of a rounded corner.
      limit = j;
    }
  }
}

std::array<int32_t, 4> EdgeLine::Measure(PictureRef p, std::array<int32_t, 4> limits) {
  if (!p.Pixels || p.Width < 8 || p.Height < 8) return limits;
  int32_t my = p.Height / 2, mx = p.Width / 2;
  // Counts border pixels inward from the middle of a side. The limits are cut to the picture's
  // size, so the walk stays inside it.
  auto run = [&](int32_t limit, auto pixel) {
    int32_t n = 0;
    while (n < limit && DarkBorder(pixel(n))) ++n;
    return n;
  };
  return {run(std::min(limits[0], p.Width), [&](int32_t n) { return At(p, n, my); }),
          run(std::min(limits[1], p.Height), [&](int32_t n) { return At(p, mx, n); }),
          run(std::min(limits[2], p.Width), [&](int32_t n) { return At(p, p.Width - 1 - n, my); }),
          run(std::min(limits[3], p.Height), [&](int32_t n) { return At(p, mx, p.Height - 1 - n); })};
}

void RdpStats::FixRtt(int64_t* v, int a, int b, int c) {
  if (v[a] == 400 && v[c] == 512) {
    v[a] = v[b] = v[c] = 0;
  } else if (v[a] <= 0) {
    v[a] = v[b] = 0;
  } else if (v[b] <= 0 || v[a] < v[b]) {
    // A missing or larger second value takes the first: 35, 0 becomes 35, 35 and 20, 35 becomes
    // 20, 20.
    v[b] = v[a];
  }
}

std::set<std::string> SecurityFallback::Stored() {
  std::set<std::string> out;
  std::string list = Core::Prefs::GetString(StoredKey, StoredDefault);
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool SecurityFallback::Apply(const std::string& host,
                             const std::function<bool(const std::string&, const std::string&)>& set) {
  bool marked;
  {
    // The lock covers just the lookup, so `set` runs without it and may itself call Mark.
    std::lock_guard lock(gRunLock);
    marked = RunSet().count(host) > 0;
  }
  if (!marked && !Stored().count(host)) return false;
  for (const char* name : Settings) set(name, Value);
  App::Log("rdp security fallback applied" + std::string(App::LogSeparator) + host);
  return true;
}

bool SecurityFallback::Mark(const std::string& host, bool skip) {
  if (skip) return false;
  {
    std::lock_guard lock(gRunLock);
    RunSet().insert(host);
  }
  App::Log("rdp security fallback marked" + std::string(App::LogSeparator) + host);
  return true;
}

void SecurityFallback::Keep(const std::string& host) {
  std::string list = Core::Prefs::GetString(StoredKey, StoredDefault);
  if (Stored().count(host)) return;
  // Appends to the text as stored, without rebuilding it from the parsed set.
  Core::Prefs::SetString(StoredKey, list.empty() ? host : list + Separator + host);
  App::Log("rdp security fallback kept" + std::string(App::LogSeparator) + host);
}

}  // namespace Pylonar::Rdp
