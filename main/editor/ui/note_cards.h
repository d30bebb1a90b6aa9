// Cards that explain a command's outcome in the server monitor: a recognised failure of its
// output, an empty output, no answer in time, no output at all. UI thread only.
#pragma once

#include <string>

#include <QString>

#include "main/ssh/command_notes.h"
#include "main/kit/tone.h"

class QWidget;

namespace Pylonar::Editor {

class NoteCards {
 public:
  static constexpr int ExcerptLines = 4;
  static QString Mono();
  // None when the output is no recognised failure.
  static QWidget* ForNote(const Ssh::CommandNotes& notes, const std::string& output);
  static QWidget* ForEmpty(const Ssh::CommandNotes& notes, const std::string& command);
  static QWidget* ForSlow(int seconds);
  static QWidget* ForFailure();
  static QWidget* Card(const QString& glyph, UI::Tone tone, const QString& title, const QString& body,
                       const std::string& output);
  // The first four lines of the trimmed output, then a mark when there were more.
  static QString Excerpt(const std::string& output);
};

}  // namespace Pylonar::Editor
