// The key combination dialog: four modifier toggles and one key picked by pressing it; the
// result is the combination text ("Ctrl+Alt+Delete") and, when asked for, a name.
#pragma once

#include <optional>
#include <string>

#include <QObject>
#include <QPointer>

class QLineEdit;
class QPushButton;
class QWidget;

namespace Pylonar::UI {

class Modal;
class TextBlock;

class KeyComboDialog : public QObject {
 public:
  struct Result {
    bool Ok = false;
    std::optional<std::string> Name, Keys;
  };
  static Result Show(QWidget* owner, bool withName);

  // The dialog of one call, for Show and for tests that drive it.
  KeyComboDialog(QWidget* owner, bool withName);
  ~KeyComboDialog() override;
  Modal* Dialog() const { return modal_; }
  QPushButton* Toggle(int i) const { return toggles_[i]; }  // Ctrl, Alt, Shift, Win
  QPushButton* KeyButton() const { return keyButton_; }
  QPushButton* Primary() const { return primary_; }
  QLineEdit* NameInput() const { return name_; }
  bool Capturing() const { return capturing_; }
  std::string Combo() const;
  QString Preview() const;
  QString Error() const;
  const Result& Outcome() const { return result_; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void Refresh();
  void StartCapture();
  void Confirm();

  QPointer<Modal> modal_;
  QPushButton* toggles_[4] = {};
  QPushButton* keyButton_ = nullptr;
  QPushButton* primary_ = nullptr;
  QLineEdit* name_ = nullptr;
  TextBlock* keyText_ = nullptr;
  TextBlock* preview_ = nullptr;
  TextBlock* error_ = nullptr;
  std::string key_;
  bool capturing_ = false;
  Result result_;
};

}  // namespace Pylonar::UI
