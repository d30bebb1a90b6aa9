// A question that shows codes a person compares with another place (certificate
// fingerprints) under its message: each whole, in a fixed-width font, selectable, with a
// button that copies it.
#pragma once

#include <vector>

#include <QString>

#include "main/kit/modal.h"

class QWidget;

namespace Pylonar::UI {

class CodePrompt {
 public:
  struct Code {
    QString label;  // above the code ("Fingerprint")
    QString text;   // the code as copied; groups joined by ':' are shown eight to a line
  };
  // True when the person confirms; Cancel is the first button.
  static bool Ask(QWidget* owner, const QString& title, const QString& message, const std::vector<Code>& codes,
                  const QString& confirm, bool danger = false);
  // The dialog Ask shows, before it is shown.
  static Modal* Make(QWidget* owner, const QString& title, const QString& message, const std::vector<Code>& codes,
                     const QString& confirm, bool danger);
  // How a code is shown: groups joined by ':' broken into lines of eight groups.
  static QString Lines(const QString& code);
};

}  // namespace Pylonar::UI
