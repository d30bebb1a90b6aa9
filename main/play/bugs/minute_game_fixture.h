// For the tests of the minute games: a data folder of their own, the program's answers as plain
// fields, the UI thread's queue and the order of the companions' and the card's calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/play/bugs/minute_game.h"
#include "testsupport/test_env.h"

namespace Pylonar::Play::GameFile {

struct MinuteFixture {
  std::filesystem::path folder;
  bool design = true;
  bool open = true;
  int64_t idle = 0;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> order;

  // The app log appends to a file in the data folder, which must exist.
  explicit MinuteFixture(const std::string& name) : folder(Tests::MakeTempDir(name)) {
    std::filesystem::create_directories(Base::App::LogFolder());
  }

  // Fills the shared neighbours; `idOf` names a find in `order`.
  template <class Find>
  void Fill(MinuteNeighbours<Find>& h, std::function<std::string(const Find&)> idOf) {
    h.designCurrent = [this] { return design; };
    h.sessionOpen = [this] { return open; };
    h.idleMs = [this] { return idle; };
    h.sessionCounts = [] { return false; };
    h.postToUi = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); };
    h.tellCompanions = [this, idOf](const Find& f) { order.push_back("companions " + idOf(f)); };
    h.showFind = [this, idOf](const Find& f) { order.push_back("card " + idOf(f)); };
    h.unixMs = [] { return int64_t{1700000000000}; };
  }

  // The saves kept aside as damaged.
  std::vector<std::filesystem::path> Damaged() const {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().find(Base::Storage::DamagedMarker) != std::string::npos) out.push_back(e.path());
    return out;
  }
};

}  // namespace Pylonar::Play::GameFile
