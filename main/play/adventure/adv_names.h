// The names of the class skills and the pets, as the notices and windows show them.
#pragma once

#include <string>
#include <vector>

namespace Pylonar::Play::AdvNames {

// The skill of a class (clamped to 0..2) in column 0..2; a tier of 1..3 adds its mark.
std::string Skill(int heroClass, int column, int tier = 0);
// The names of the current class's skills that open at a level.
std::vector<std::string> SkillsAt(int heroClass, int level);
std::string Pet(int pet);
// The pet's bonus as one line.
std::string PetBonus(int pet);

}  // namespace Pylonar::Play::AdvNames
