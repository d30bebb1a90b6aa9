// Automatic merges of play saves.
#include "main/play/play_merge.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace Pylonar::Play {
namespace {

using Json = PlayMerge::Json;

// Merges a local and a remote save of one game and reports whether the local side held something
// the remote lacks. Merge copies the local save into Result and runs the steps its game needs; the
// steps read both inputs through tolerant readers, which turn missing or mistyped members into 0
// or an empty object, and write their own members of Result. Members without a step stay as the
// local save has them. Steps only ever raise Changed, so an earlier finding survives later steps.
// Local and Remote are references, so both saves must outlive the Context.
struct Context {
  const Json& Local;
  const Json& Remote;
  Json Result;
  bool Changed = false;
};

// The pointer leads into `obj` itself. An ordered_json object keeps its members in a vector, so
// adding or erasing one can invalidate the pointer; use it before changing `obj`.
const Json* Member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Casting a double outside the int64_t range is undefined, so the limits are tested first. The
// upper literal rounds to 2^63 as a double, hence >= and not >. Fractions are cut toward zero.
int64_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t AsLong(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer()) {
    // is_number_integer also holds for unsigned values, so those above the int64_t maximum are
    // caught here and clamped.
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
      return Saturate(static_cast<double>(u));
    }
    return v->get<int64_t>();
  }
  if (v->is_number_float()) return Saturate(v->get<double>());
  return 0;
}

double AsDouble(const Json* v) {
  if (!v || !v->is_number()) return 0;
  return v->get<double>();
}

const Json& AsObject(const Json* v) {
  // Static, so that the returned reference stays valid after the call.
  static const Json empty = Json::object();
  return v && v->is_object() ? *v : empty;
}

// A copy of `source`'s member under `key` into `target`, or no member when it has none.
void CopyMember(Json& target, const Json& source, const char* key) {
  const Json* v = Member(source, key);
  if (v) target[key] = *v;
  else if (target.is_object()) target.erase(key);
}

void MapStep(Context& c, const char* key, const std::vector<const char*>& numberFields, const char* flagField) {
  const Json& local = AsObject(Member(c.Local, key));
  const Json& remote = AsObject(Member(c.Remote, key));
  std::vector<std::string> ids;
  for (auto it = local.begin(); it != local.end(); ++it) ids.push_back(it.key());
  for (auto it = remote.begin(); it != remote.end(); ++it)
    if (!local.contains(it.key())) ids.push_back(it.key());

  Json merged = Json::object();
  for (const std::string& id : ids) {
    const Json* l = Member(local, id);
    const Json* r = Member(remote, id);
    if (l && !r) {
      merged[id] = *l;
      c.Changed = true;
      continue;
    }
    if (!l) {
      merged[id] = *r;
      continue;
    }
    // Fields that no rule below touches keep their local value. A local entry that is not an
    // object starts empty, so its numbers read as 0.
    Json entry = l->is_object() ? *l : Json::object();
    const Json& re = AsObject(r);
    for (const char* field : numberFields) {
      double lv = AsDouble(Member(entry, field)), rv = AsDouble(Member(re, field));
      if (lv > rv) c.Changed = true;
      else if (rv > lv) CopyMember(entry, re, field);
    }
    if (flagField) {
      int64_t lf = AsLong(Member(entry, flagField)), rf = AsLong(Member(re, flagField));
      // Bits set locally but not remotely are the progress to upload; bits only the remote has are
      // joined without a change.
      if (lf & ~rf) c.Changed = true;
      entry[flagField] = lf | rf;
    }
    int64_t lt = AsLong(Member(entry, PlayMerge::FirstTimeField));
    int64_t rt = AsLong(Member(re, PlayMerge::FirstTimeField));
    // The earliest positive time wins, and 0 or less counts as unset. The companion field moves
    // with the time, so the pair comes from one save.
    if (rt > 0 && (lt < 1 || lt > rt)) {
      // The dereference holds because a missing member would have read as 0, failing rt > 0.
      entry[PlayMerge::FirstTimeField] = *Member(re, PlayMerge::FirstTimeField);
      CopyMember(entry, re, PlayMerge::FirstCompanionField);
    }
    merged[id] = std::move(entry);
  }
  c.Result[key] = std::move(merged);
}

void CounterStep(Context& c, const char* key) {
  const Json& local = AsObject(Member(c.Local, key));
  const Json& remote = AsObject(Member(c.Remote, key));
  Json merged = Json::object();
  for (auto it = local.begin(); it != local.end(); ++it) {
    // An id the remote lacks reads as 0 there, so a positive local count is a change and a
    // negative one becomes 0.
    int64_t lv = AsLong(&it.value()), rv = AsLong(Member(remote, it.key()));
    if (lv > rv) c.Changed = true;
    merged[it.key()] = std::max(lv, rv);
  }
  for (auto it = remote.begin(); it != remote.end(); ++it)
    if (!merged.contains(it.key())) merged[it.key()] = std::max<int64_t>(AsLong(&it.value()), 0);
  c.Result[key] = std::move(merged);
}

void LargerNumberStep(Context& c, const char* key) {
  int64_t lv = AsLong(Member(c.Local, key)), rv = AsLong(Member(c.Remote, key));
  // A larger local value is progress the account lacks: the merged save must be uploaded.
  if (lv > rv) c.Changed = true;
  c.Result[key] = std::max(lv, rv);
}

void TimeStep(Context& c, const char* objectKey, const char* timeKey) {
  int64_t lt = AsLong(Member(c.Local, timeKey)), rt = AsLong(Member(c.Remote, timeKey));
  // Result already holds the local pair, so a local win or a tie needs no write.
  if (lt >= rt) {
    if (lt > rt) c.Changed = true;
    return;
  }
  CopyMember(c.Result, c.Remote, objectKey);
  CopyMember(c.Result, c.Remote, timeKey);
}

// Compares the sums of both numbers, not just the current ones. The merged current is the larger
// one, and the extra is what remains up to the larger sum: 30 + 0 against 20 + 25 gives current 30
// and extra 45 - 30 = 15.
void TotalsStep(Context& c, const char* currentKey, const char* extraKey) {
  auto side = [&](const Json& save, int64_t& current, int64_t& total) {
    current = std::max<int64_t>(AsLong(Member(save, currentKey)), 0);
    int64_t extra = AsLong(Member(save, extraKey));
    total = extra > 0 ? current + extra : current;
  };
  int64_t lc, lt, rc, rt;
  side(c.Local, lc, lt);
  side(c.Remote, rc, rt);
  int64_t current = std::max(lc, rc);
  int64_t extra = std::max<int64_t>(0, std::max(lt, rt) - current);
  if (!Member(c.Remote, currentKey)) {
    if (AsLong(Member(c.Remote, extraKey)) < extra) c.Changed = true;
  } else if (lt > rt || lc > rc) {
    c.Changed = true;
  }
  c.Result[currentKey] = current;
  c.Result[extraKey] = extra;
}

void SetStep(Context& c, const char* key) {
  auto read = [&](const Json& save) {
    std::set<int64_t> out;
    const Json* v = Member(save, key);
    if (v && v->is_array())
      for (const Json& e : *v)
        if (e.is_number()) out.insert(AsLong(&e));
    return out;
  };
  std::set<int64_t> local = read(c.Local), remote = read(c.Remote);
  // std::includes needs sorted ranges, which std::set provides; it also makes the merged array
  // ascending and free of duplicates.
  if (!std::includes(remote.begin(), remote.end(), local.begin(), local.end())) c.Changed = true;
  Json merged = Json::array();
  std::set<int64_t> all = local;
  all.insert(remote.begin(), remote.end());
  for (int64_t n : all) merged.push_back(n);
  c.Result[key] = std::move(merged);
}

}  // namespace

const std::set<std::string>& PlayMerge::Games() {
  static const std::set<std::string> games = {BugGame, FossilGame, FishGame};
  return games;
}

std::pair<PlayMerge::Json, bool> PlayMerge::Merge(std::string_view game, const Json& local, const Json& remote) {
  // This return precedes the shape check, so a game without merge rules never throws for its local
  // save.
  if (!Games().count(std::string(game))) return {remote, false};
  if (!local.is_object()) throw std::invalid_argument("the local save is not a JSON object");
  Context c{local, remote, local, false};
  if (game == BugGame) {
    MapStep(c, BugMapKey, {BugNumberField}, nullptr);
    CounterStep(c, CounterKey);
    TimeStep(c, DailyObjectKey, DailyTimeKey);
  } else if (game == FossilGame) {
    MapStep(c, FossilMapKey, {FossilNumberField}, nullptr);
    CounterStep(c, CounterKey);
    LargerNumberStep(c, LevelKey);
  } else {
    // Only FishGame reaches this branch, because Games was checked above. A name added to Games
    // needs its own branch, or it would be merged by these rules.
    MapStep(c, FishMapKey, {}, FishFlagField);
    TotalsStep(c, CurrentKey, ExtraKey);
    LargerNumberStep(c, LevelKey);
    SetStep(c, SetKey);
  }
  return {std::move(c.Result), c.Changed};
}

}  // namespace Pylonar::Play
