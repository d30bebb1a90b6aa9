/*
 * Lets the host choose which keys a friend may press, and asks the host when a friend wants
 * another one. The service holds the real set; the dialog's lambdas share a working copy, write it
 * back whole and then show what the service kept. Requests arrive through the KeyAsked signal,
 * wait in a queue and are put one at a time, whether or not the dialog is open. A granted key
 * reaches an open dialog through refresh_. Named key sets are stored in the preferences, apart
 * from the service.
 */
#include "main/ui/play_together/play_friend_keys.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/link/link.h"
#include "main/text/friend_keys.h"
#include "main/webremote/friends/friend_invite.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {
namespace {

using Text::FriendKeySet;
using Text::FriendKeySets;

constexpr const char* KeysGlyph = "\u2328";

// One key of the on-screen keyboard.
class KeyCap : public QWidget {
 public:
  // Position and width come from layout units, and 3 px are taken off the width as the gap to the
  // next key. The height is a fixed 25 px and does not follow Unit.
  KeyCap(const PlayFriendKeys::Key& key, std::function<void()> pressed, QWidget* parent)
      : QWidget(parent), key_(key), pressed_(std::move(pressed)) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(static_cast<int>(key.width * PlayFriendKeys::Unit) - 3, 25);
    move(static_cast<int>(key.x * PlayFriendKeys::Unit), static_cast<int>(key.y * PlayFriendKeys::Unit));
    setToolTip(PlayFriendKeys::NeedsWarning(key.name) ? Tr("이 키는 친구에게 줄 수 없습니다: 창을 바꾸거나 PC를 다룰 수 있습니다")
                                                      : Q(FriendKeySet::Label(key.name)));
    setObjectName(Q("key-" + key.name));
  }
  // Changes only the look; saving is left to the callback that the press runs.
  void SetAllowed(bool allowed) {
    allowed_ = allowed;
    update();
  }
  bool Allowed() const { return allowed_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A guarded key stays in the warning colour in both states: filled when allowed, otherwise a
    // card with a fainter border.
    const bool warn = PlayFriendKeys::NeedsWarning(key_.name);
    QColor back = allowed_ ? (warn ? Ui::WarningTone.Color() : Ui::AccentTone.Color()) : Ui::CardTone.Color();
    QColor border = warn ? Ui::WarningTone.Color() : Ui::LineTone.Color();
    if (warn && !allowed_) border.setAlpha(140);
    QColor label = allowed_ ? QColor(Qt::white) : (warn ? Ui::WarningTone.Color() : Ui::TextTone.Color());
    const double r = 5 * Look::CornerScale();
    p.setPen(QPen(border, 1));
    p.setBrush(back);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.setPen(label);
    // The size counts bytes: "A" and "F1" get 12, "F10" and "Esc" get 10.5. An arrow is one
    // character but three bytes in UTF-8, so it also gets 10.5.
    p.setFont(Ui::FontOf(key_.label.size() < 3 ? 12 : 10.5, 600));
    p.drawText(rect(), Qt::AlignCenter, Q(key_.label));
  }
  // Acts on the press, not the release, and accepts the event so that it does not travel on to the
  // parent widget.
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (pressed_) pressed_();
  }

 private:
  PlayFriendKeys::Key key_;
  std::function<void()> pressed_;
  bool allowed_ = false;
};

}  // namespace

// Each entry holds name, label, x, y and width, the last three in key units. The list is built
// once and its order never changes, which Open() relies on when it matches caps to keys by index.
const std::vector<PlayFriendKeys::Key>& PlayFriendKeys::Layout() {
  static const std::vector<Key> layout = [] {
    std::vector<Key> k;
    k.push_back({"Escape", "Esc", 0, 0, 1});
    // The integer division adds a quarter unit after every four keys: F1 sits at 1.5, F5 at 5.75
    // and F12 at 13.
    for (int n = 1; n <= 12; ++n) k.push_back({"F" + std::to_string(n), "F" + std::to_string(n), (n - 1) + 1.5 + 0.25 * ((n - 1) / 4), 0, 1});
    const std::string digits = "1234567890";
    for (int i = 0; i < 10; ++i) k.push_back({std::string("Digit") + digits[i], std::string(1, digits[i]), 1.0 + i, 1.25, 1});
    k.push_back({"Tab", "Tab", 0, 2.25, 1.5});
    // The letter rows start at 1.5, 1.75 and 2.25, stepped as on a real keyboard. The wide keys
    // fill the ends: L ends at 10.75, where Enter begins, and M at 9.25, where the right Shift
    // begins.
    const std::string row1 = "QWERTYUIOP", row2 = "ASDFGHJKL", row3 = "ZXCVBNM";
    for (int i = 0; i < 10; ++i) k.push_back({std::string("Key") + row1[i], std::string(1, row1[i]), 1.5 + i, 2.25, 1});
    for (int i = 0; i < 9; ++i) k.push_back({std::string("Key") + row2[i], std::string(1, row2[i]), 1.75 + i, 3.25, 1});
    k.push_back({"Enter", "Enter", 10.75, 3.25, 1.75});
    k.push_back({"ShiftLeft", "Shift", 0, 4.25, 2.25});
    for (int i = 0; i < 7; ++i) k.push_back({std::string("Key") + row3[i], std::string(1, row3[i]), 2.25 + i, 4.25, 1});
    k.push_back({"ShiftRight", "Shift", 9.25, 4.25, 2.25});
    // Each key of this row starts where the one before it ends. The row closes at 12.5, level with
    // the right edge of Enter.
    k.push_back({"ControlLeft", "Ctrl", 0, 5.25, 1.5});
    k.push_back({"MetaLeft", "Win", 1.5, 5.25, 1.25});
    k.push_back({"AltLeft", "Alt", 2.75, 5.25, 1.25});
    k.push_back({"Space", "Space", 4, 5.25, 4.75});
    k.push_back({"AltRight", "Alt", 8.75, 5.25, 1.25});
    k.push_back({"MetaRight", "Win", 10, 5.25, 1.25});
    k.push_back({"ControlRight", "Ctrl", 11.25, 5.25, 1.25});
    k.push_back({"ArrowUp", "↑", 14, 4.25, 1});
    k.push_back({"ArrowLeft", "←", 13, 5.25, 1});
    k.push_back({"ArrowDown", "↓", 14, 5.25, 1});
    k.push_back({"ArrowRight", "→", 15, 5.25, 1});
    // Numpad rows count upwards from the bottom: 1 is at 16.5, 4.25, then 5 at 17.5, 3.25 and 7 at
    // 16.5, 2.25.
    for (int n = 1; n <= 9; ++n)
      k.push_back({"Numpad" + std::to_string(n), std::to_string(n), 16.5 + ((n - 1) % 3), 4.25 - ((n - 1) / 3), 1});
    k.push_back({"Numpad0", "0", 16.5, 5.25, 2});
    k.push_back({"NumpadDecimal", ".", 18.5, 5.25, 1});
    return k;
  }();
  return layout;
}

bool PlayFriendKeys::NeedsWarning(const std::string& name) { return FriendKeySet::IsGuarded(name); }

PlayFriendKeys::PlayFriendKeys(Web::PlayTogether& service) : service_(service) {
  asked_ = service_.KeyAsked.connect([this](const std::string& who, const std::string& key) { Ask(who, key); });
}

// Both windows hold lambdas that use this object, so they are closed before its members go.
PlayFriendKeys::~PlayFriendKeys() {
  if (picker_) picker_->Close(std::nullopt);
  CancelAsks();
}

// If the dialog is already open, it is only brought to the front, and the changed callback of this
// second call is not used.
void PlayFriendKeys::Open(QWidget* owner, std::function<void()> changed) {
  if (picker_) {
    picker_->raise();
    picker_->activateWindow();
    return;
  }
  auto* m = new Modal(owner, Tr("친구가 누를 수 있는 키"), Tr("켜진 키만 친구의 브라우저에서 눌립니다"), Q(KeysGlyph), std::nullopt, 640);
  m->setAttribute(Qt::WA_DeleteOnClose);
  m->setObjectName("playKeys");
  picker_ = m;
  // The lambdas below outlive this function, so they share the copy, and later the list of caps,
  // through shared pointers.
  auto copy = std::make_shared<std::set<std::string>>(service_.AllowedKeys());
  auto* board = new QWidget;
  // The caps are placed by hand, without a layout, so the board needs its size given. The keys
  // reach 19.5 units across and 6.25 down, which is 546 x 175 at 28 px a unit; a new key beyond
  // that would be cut off.
  board->setFixedSize(546, 175);
  auto caps = std::make_shared<std::vector<KeyCap*>>();
  auto* count = Ui::Text("", 12.5, Ui::SubTone);
  count->setObjectName("playKeysCount");
  auto repaint = [caps, copy, count] {
    for (auto* cap : *caps) cap->SetAllowed(false);
    // caps[i] belongs to Layout()[i], so caps must be added in layout order. The count below comes
    // from the set itself and includes allowed keys that have no cap.
    for (size_t i = 0; i < caps->size(); ++i) (*caps)[i]->SetAllowed(copy->count(Layout()[i].name) > 0);
    count->SetFullText(Q(Base::Lang::TrFormat("키 {0}개", {static_cast<int64_t>(copy->size())})));
  };
  auto reload = [this, copy] { *copy = service_.AllowedKeys(); };
  // The repaint and the changed callback come after the set is read back, so a key that was not
  // kept goes dark again and the listener sees the final state.
  auto save = [this, copy, repaint, changed] {
    service_.SetAllowedKeys(*copy);
    *copy = service_.AllowedKeys();  // what was kept (keys outside the catalogue and guarded keys are not)
    repaint();
    if (changed) changed();
  };
  // Used when the set was changed outside the dialog: it reads and repaints but saves nothing.
  refresh_ = [reload, repaint, changed] {
    reload();
    repaint();
    if (changed) changed();
  };
  for (const auto& key : Layout()) {
    auto* cap = new KeyCap(key, [reload, copy, save, name = key.name] {
      // Reading the set again first keeps a key that was allowed elsewhere in the meantime, since
      // save() writes the whole set.
      reload();
      // erase() returns 0 when the key was not in the set, and only then is it inserted, so one
      // press flips it.
      if (!copy->erase(name)) copy->insert(name);
      save();
    }, board);
    caps->push_back(cap);
  }
  auto* fit = new QWidget;
  auto* fitBox = new QHBoxLayout(fit);
  fitBox->setContentsMargins(0, 0, 0, 0);
  fitBox->addStretch();
  fitBox->addWidget(board);
  fitBox->addStretch();

  auto* presets = new QWidget;
  auto* flow = new FlowLayout(presets, 6);
  auto preset = [&](const QString& label, std::function<void(std::set<std::string>&)> apply) {
    auto* b = Ui::Button(label, false);
    b->setObjectName("preset-" + label);
    // The click lambda copies what it needs, because preset itself captures the locals of Open()
    // by reference and is gone by the time of a click.
    QObject::connect(b, &QPushButton::clicked, [reload, copy, save, apply] {
      reload();
      apply(*copy);
      save();
    });
    flow->addWidget(b);
  };
  // These presets only add: with Q on, choosing another group leaves Q on. The default and all-off
  // presets below clear the set first.
  auto add = [](const std::vector<std::string>& keys) {
    return [keys](std::set<std::string>& s) { s.insert(keys.begin(), keys.end()); };
  };
  preset(Tr("WASD"), add(FriendKeySet::PresetA()));
  preset(Tr("방향키"), add(FriendKeySet::PresetB()));
  preset(Tr("숫자"), add(FriendKeySet::PresetC()));
  preset(Tr("모든 일반 키"), add(FriendKeySet::Ordinary()));
  preset(Tr("기본값"), [](std::set<std::string>& s) {
    s.clear();
    s.insert(FriendKeySet::Default().begin(), FriendKeySet::Default().end());
  });
  preset(Tr("모두 끄기"), [](std::set<std::string>& s) { s.clear(); });

  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  v->addWidget(Ui::Text(Ui::KeepWords(Tr("친구가 게임에서 쓸 키를 눌러 켜고 끕니다. 바뀐 내용은 바로 저장됩니다.")), 13, Ui::SubTone, std::nullopt, true));
  v->addWidget(fit);
  v->addWidget(presets);
  // Reading a set for saving reloads it first. Applying one replaces the whole selection, so
  // nothing has to be reloaded before save().
  v->addWidget(BuildSets(
      [reload, copy] {
        reload();
        return *copy;
      },
      [copy, save](const std::set<std::string>& keys) {
        *copy = keys;
        save();
      }));
  m->SetContent(body);
  m->Footer()->addWidget(count);
  m->AddButton(Tr("닫기"), true);
  // The refresh lambda points at caps and a label that are deleted with the dialog, so it must not
  // outlive it.
  m->Closed.connect([this] { refresh_ = nullptr; });
  repaint();
  m->show();
}

// The queue is limited to MaxAsks, and a request beyond that is dropped. A key already waiting is
// not asked twice, even for another friend. The question on screen counts in both checks, because
// its entry stays at the front until it closes.
void PlayFriendKeys::Ask(const std::string& friendName, const std::string& key) {
  if (asks_.size() >= MaxAsks) return;
  for (const auto& a : asks_)
    if (a.second == key) return;
  // The name comes from the friend's side, so it is cleaned and limited to NameMax before it is
  // shown in a title. If nothing is left, a general word takes its place.
  std::string name = Link::PylonarLink::CleanText(friendName, Web::FriendInvite::NameMax);
  if (name.empty()) name = Base::Lang::Tr("친구");
  asks_.emplace_back(name, key);
  if (!question_) ShowNext();
}

// Shows the front entry without removing it; the Closed handler removes it and calls this again,
// so the questions follow one another until the queue is empty.
void PlayFriendKeys::ShowNext() {
  if (asks_.empty()) return;
  const auto name = asks_.front().first;
  const auto key = asks_.front().second;
  const bool warn = NeedsWarning(key);
  auto* q = new Modal(nullptr, Q(Base::Lang::TrFormat("{0} 님이 {1} 키를 쓰고 싶어 합니다", {name, FriendKeySet::Label(key)})),
                      Tr("친구와 게임하기"), Q(KeysGlyph), warn ? std::optional<Tone>(Ui::WarningTone) : std::nullopt, 440);
  q->setAttribute(Qt::WA_DeleteOnClose);
  // The question stays on top but does not take the focus, so a running game keeps the keyboard.
  q->setAttribute(Qt::WA_ShowWithoutActivating);
  q->setWindowFlag(Qt::WindowStaysOnTopHint);
  q->setObjectName("playKeyQuestion");
  question_ = q;
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  v->addWidget(Ui::Text(Tr("이 키를 친구가 누를 수 있게 할까요?"), 13.5, std::nullopt, std::nullopt, true));
  if (warn) v->addWidget(Ui::Text(Tr("이 키는 창을 바꾸거나 PC를 다룰 수 있습니다."), 13, Ui::WarningTone, std::nullopt, true));
  q->SetContent(body);
  // Shared by both buttons and the Closed handler, which uses it to tell an answer from a window
  // that was just closed. In the latter case the service gets no answer and only a log line is
  // written.
  auto answered = std::make_shared<bool>(false);
  q->AddButton(Tr("거절"), false, [this, key, answered] {
    *answered = true;
    service_.AnswerKey(key, false);
  }, std::nullopt, true, std::nullopt, false);
  q->AddButton(Tr("허용"), true, [this, key, answered] {
    *answered = true;
    // The service is told first, because refresh_ reads the allowed keys from it.
    service_.AnswerKey(key, true);
    if (refresh_) refresh_();
    KeysChanged();
  }, std::nullopt, true, std::nullopt, false);
  QPointer<Modal> self(q);
  q->Closed.connect([this, self, answered] {
    if (!*answered) Base::App::Log("play together: a key question closed without an answer");
    // Only the current question may take its entry off the queue; a window that closes after
    // another has opened must not remove the newer entry. After CancelAsks() question_ is null and
    // the queue empty, so nothing is removed or shown.
    if (question_ == self || !question_) {
      question_ = nullptr;
      if (!asks_.empty()) asks_.pop_front();
      ShowNext();
    }
  });
  q->show();
}

// The queue is emptied and question_ reset before the window closes. Otherwise its Closed handler
// would bring up the next question.
void PlayFriendKeys::CancelAsks() {
  asks_.clear();
  if (auto q = question_) {
    question_ = nullptr;
    q->Close(std::nullopt);
  }
}

// Builds the panel of named key sets. It knows the allowed keys only through get and apply, and
// both are copied into its button handlers, so they must stay valid as long as the panel.
QWidget* PlayFriendKeys::BuildSets(std::function<std::set<std::string>()> get,
                                   std::function<void(const std::set<std::string>&)> apply) {
  auto* panel = new QWidget;
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  v->addWidget(Ui::Text(Tr("키 묶음"), 12.5, Ui::SubTone));
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 6);
  auto* combo = new QComboBox;
  combo->setObjectName("keySetCombo");
  combo->setPlaceholderText(Tr("저장된 묶음"));
  combo->setMinimumWidth(150);
  combo->setMaximumWidth(210);
  auto* name = Ui::Input("", Tr("묶음 이름"));
  name->setObjectName("keySetName");
  name->setFixedWidth(160);
  name->setMaxLength(static_cast<int>(FriendKeySets::MaxNameUnits));
  auto* save = Ui::Button(Tr("저장"), false);
  save->setObjectName("keySetSave");
  auto* rename = Ui::Button(Tr("이름 바꾸기"), false);
  rename->setObjectName("keySetRename");
  auto* remove = Ui::Button(Tr("지우기"), false);
  remove->setObjectName("keySetDelete");
  auto* status = Ui::Text("", 12, Ui::SubTone);
  status->setObjectName("keySetStatus");
  for (QWidget* w : std::initializer_list<QWidget*>{combo, name, save, rename, remove}) flow->addWidget(w);
  v->addWidget(row);
  v->addWidget(status);

  // Clearing and refilling the combo makes it report index changes. This flag keeps them from
  // being taken for a choice that would replace the allowed keys.
  auto filling = std::make_shared<bool>(false);
  // The sets are parsed from the preferences at each use, so no handler works on an old list. The
  // default sets apply while nothing is stored.
  auto read = [] { return FriendKeySets::Parse(Base::Prefs::GetString(PlayFriendKeys::SetsSetting, FriendKeySets::DefaultJson())); };
  auto write = [](const FriendKeySets& sets) { Base::Prefs::SetString(PlayFriendKeys::SetsSetting, sets.ToJson()); };
  auto fill = [combo, rename, remove, filling, read](const std::optional<std::string>& select) {
    *filling = true;
    combo->clear();
    const auto sets = read();
    for (const auto& item : sets.Items()) combo->addItem(Q(item.first));
    // -1 selects nothing and shows the placeholder; findText() also returns -1 for a name that is
    // not in the list.
    combo->setCurrentIndex(select ? combo->findText(Q(*select)) : -1);
    combo->setEnabled(combo->count() > 0);
    rename->setEnabled(combo->currentIndex() >= 0);
    remove->setEnabled(combo->currentIndex() >= 0);
    *filling = false;
  };
  QObject::connect(combo, &QComboBox::currentIndexChanged, [=](int index) {
    rename->setEnabled(index >= 0);
    remove->setEnabled(index >= 0);
    // The buttons above are updated in any case, but a set is applied only when the user picked
    // it.
    if (*filling || index < 0) return;
    const std::string chosen = combo->itemText(index).toStdString();
    if (auto keys = read().Get(chosen)) {
      // The chosen name goes into the field, so that saving next writes to this same set unless
      // the name is changed.
      name->setText(Q(chosen));
      status->SetFullText(Q(Base::Lang::TrFormat("'{0}' 묶음을 적용했습니다", {chosen})));
      apply(*keys);
    }
  });
  auto askName = [status, name] {
    status->SetFullText(Tr("묶음 이름을 적으세요"));
    name->setFocus();
  };
  QObject::connect(save, &QPushButton::clicked, [=] {
    // A typed name comes first; an empty field falls back to the selected set, and with neither
    // the user is asked for a name.
    auto typed = FriendKeySets::CleanName(name->text().toStdString());
    if (!typed && combo->currentIndex() >= 0) typed = FriendKeySets::CleanName(combo->currentText().toStdString());
    if (!typed) return askName();
    auto sets = read();
    // The preferences are written only after Set() succeeds, so a refused save leaves the stored
    // sets as they were.
    if (!sets.Set(*typed, get())) {
      status->SetFullText(Q(Base::Lang::TrFormat("묶음은 {0}개까지 저장됩니다", {static_cast<int64_t>(FriendKeySets::MaxSets)})));
      return;
    }
    write(sets);
    name->setText(Q(*typed));
    status->SetFullText(Q(Base::Lang::TrFormat("'{0}' 묶음을 저장했습니다", {*typed})));
    fill(*typed);
  });
  QObject::connect(rename, &QPushButton::clicked, [=] {
    if (combo->currentIndex() < 0) return;
    // Renaming has no fallback to the selected name, since the field must supply the new one.
    auto typed = FriendKeySets::CleanName(name->text().toStdString());
    if (!typed) return askName();
    auto sets = read();
    if (!sets.Rename(combo->currentText().toStdString(), *typed)) {
      status->SetFullText(Tr("같은 이름의 묶음이 이미 있습니다"));
      return;
    }
    write(sets);
    status->SetFullText(Q(Base::Lang::TrFormat("'{0}'(으)로 이름을 바꿨습니다", {*typed})));
    fill(*typed);
  });
  QObject::connect(remove, &QPushButton::clicked, [=] {
    if (combo->currentIndex() < 0) return;
    // The name is copied first, because fill() clears the combo before the handler ends.
    const std::string gone = combo->currentText().toStdString();
    auto sets = read();
    if (!sets.Remove(gone)) return;
    write(sets);
    name->clear();
    status->SetFullText(Q(Base::Lang::TrFormat("'{0}' 묶음을 지웠습니다", {gone})));
    // Nothing is selected afterwards, and apply is not called: removing a set leaves the allowed
    // keys as they are.
    fill(std::nullopt);
  });
  // The panel starts with no set selected, so opening the dialog changes no keys.
  fill(std::nullopt);
  return panel;
}

}  // namespace Pylonar::UI
