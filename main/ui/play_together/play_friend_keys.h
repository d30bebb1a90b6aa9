// The keys friends may press: an on-screen keyboard whose keys the owner clicks on and off,
// preset buttons, the named key sets, and the question the owner gets when a friend asks for
// one more key (questions follow each other, at most six wait). One object per program, made
// with the play-together window.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>

#include "main/kit/modal.h"
#include "main/webremote/friends/play_together.h"

class QComboBox;
class QLineEdit;

namespace Pylonar::UI {

class TextBlock;

class PlayFriendKeys {
 public:
  struct Key {
    std::string name, label;
    double x, y, width;
  };
  static constexpr int Unit = 28;
  static constexpr size_t MaxAsks = 6;
  static constexpr const char* SetsSetting = "webFriendKeySets";

  explicit PlayFriendKeys(Web::PlayTogether& service);
  ~PlayFriendKeys();

  // The keyboard, a US PC layout with a keypad, in key units.
  static const std::vector<Key>& Layout();
  // Keys shown with a warning (and never given to friends).
  static bool NeedsWarning(const std::string& name);

  void Open(QWidget* owner, std::function<void()> changed);
  void Ask(const std::string& friendName, const std::string& key);
  void CancelAsks();
  // Run after a key was granted from a question.
  boost::signals2::signal<void()> KeysChanged;

  Modal* Picker() const { return picker_; }
  Modal* Question() const { return question_; }
  size_t Pending() const { return asks_.size(); }

  // The named key sets panel: get gives the picker's keys, apply replaces them.
  static QWidget* BuildSets(std::function<std::set<std::string>()> get, std::function<void(const std::set<std::string>&)> apply);

 private:
  void ShowNext();
  Web::PlayTogether& service_;
  QPointer<Modal> picker_;
  QPointer<Modal> question_;
  std::function<void()> refresh_;
  std::deque<std::pair<std::string, std::string>> asks_;
  boost::signals2::scoped_connection asked_;
};

}  // namespace Pylonar::UI
