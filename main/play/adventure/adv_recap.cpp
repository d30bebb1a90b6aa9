/*
 * Writes and reads the recap through one table that pairs each JSON key with a member, so both
 * directions agree on the names. Reading is lenient: a member of the wrong type counts as missing
 * and does not reject the recap.
 */
#include "main/play/adventure/adv_recap.h"

#include <iterator>
#include <utility>

#include "main/play/adventure/adv_math.h"

namespace Pylonar::Play {

using nlohmann::json;

namespace {

// Adding to 0 borrows the limits of AdvAdd: 3000000000 becomes INT32_MAX.
int32_t Sat(int64_t v) { return AdvAdd(0, v); }

// The recap's counters in document order; "closed" follows "stages".
constexpr std::pair<const char*, int32_t AdvRecap::*> RecapCounters[] = {
    {"minutes", &AdvRecap::Minutes},         {"levels", &AdvRecap::Levels},
    {"gearFound", &AdvRecap::GearFound},     {"newMonsters", &AdvRecap::NewMonsters},
    {"shinies", &AdvRecap::Shinies},         {"elites", &AdvRecap::Elites},
    {"stages", &AdvRecap::Stages},           {"powerGain", &AdvRecap::PowerGain},
    {"starsGain", &AdvRecap::StarsGain},     {"newUnlocks", &AdvRecap::NewUnlocks},
    {"piecesFound", &AdvRecap::PiecesFound}, {"legendsFound", &AdvRecap::LegendsFound},
    {"floorsClimbed", &AdvRecap::FloorsClimbed}, {"questsFinished", &AdvRecap::QuestsFinished}};
constexpr const char* RecapClosed = "closed";
// The ordered JSON keeps insertion order, so a counter added among the first seven must raise this
// number too.
constexpr size_t CountersBeforeClosed = 7;

}  // namespace

nlohmann::ordered_json AdvRecap::ToJson() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (size_t i = 0; i < std::size(RecapCounters); ++i) {
    if (i == CountersBeforeClosed) j[RecapClosed] = Closed;
    j[RecapCounters[i].first] = this->*RecapCounters[i].second;
  }
  return j;
}

std::optional<AdvRecap> AdvRecap::FromJson(const json& j) {
  if (!j.is_object()) return std::nullopt;
  AdvRecap r;
  for (const auto& [key, member] : RecapCounters) {
    const auto it = j.find(key);
    // The counter then keeps its default of 0.
    if (it == j.end() || !it->is_number()) continue;
    // Whole numbers stay in 64 bits until they are saturated; a fraction such as 2.9 is cut to 2.
    r.*member = it->is_number_integer() ? Sat(it->get<int64_t>()) : AdvTrunc(it->get<double>());
  }
  const auto closed = j.find(RecapClosed);
  r.Closed = closed != j.end() && closed->is_boolean() && closed->get<bool>();
  return r;
}

}  // namespace Pylonar::Play
