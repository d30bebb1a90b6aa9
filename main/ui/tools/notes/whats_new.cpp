/*
 * Asks the service for the notes between the stored and the running version and shows them in one
 * dialog. Check starts on the UI thread and hands the blocking fetch and the parsing to work; post
 * then brings the result back for the flags, the settings and the dialog. Two process-wide flags
 * keep a second check from starting while one runs or after one has finished.
 */
#include "main/ui/tools/notes/whats_new.h"

#include <atomic>
#include <memory>

#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Json = nlohmann::json;

namespace {
const QString NewsGlyph = QString(QChar(0x2726));
// g_running spans the time from the request to its posted answer. A failed request clears it
// without setting g_done, so a later Check is not turned away.
std::atomic<bool> g_done{false}, g_running{false};

// Remembers the version whose notes were seen. A save that fails (a full disk, a read-only
// folder) keeps it in use for this run and the next settings save writes it: told in the log,
// not a crash, and the start goes on.
void Remember(const std::string& version) {
  try {
    Prefs::SetString(WhatsNew::SettingKey, version);
  } catch (const std::exception& e) {
    Base::App::Log("Release notes: version " + version + " kept for this run, not saved: " + e.what());
  }
}

// Encodes all but letters, digits and "-._~", so a version cannot break the query: "1.2+b" becomes
// "1.2%2Bb".
std::string Escaped(const std::string& s) {
  return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString();
}

}  // namespace

void WhatsNew::ResetRun() {
  g_done = false;
  g_running = false;
}

std::string WhatsNew::Address(const std::string& last, const std::string& current) {
  return std::string(ServiceAddress) + "?from=" + Escaped(last) + "&to=" + Escaped(current);
}

std::string WhatsNew::NoteText(const Json& note, const std::string& language) {
  std::string text;
  auto t = note.find("text");
  if (t != note.end() && t->is_object()) {
    if (t->contains(language) && (*t)[language].is_string()) text = (*t)[language].get<std::string>();
    // English stands in for a missing translation. When the source language is asked for, this
    // step is passed over and "plain" comes next.
    if (text.empty() && language != Lang::SourceLanguage && t->contains("en") && (*t)["en"].is_string())
      text = (*t)["en"].get<std::string>();
  }
  if (text.empty()) {
    auto plain = note.find("plain");
    if (plain != note.end() && plain->is_string()) text = plain->get<std::string>();
  }
  return std::string(Sys::TrimAscii(text));
}

std::vector<WhatsNew::Note> WhatsNew::Parse(const std::string& body, const std::string& language) {
  Json root = Base::JsonFields::ReadOrThrow<Json>(body);  // a malformed answer throws: the check fails and asks again next time
  std::vector<Note> out;
  // A well-formed answer without a "notes" array gives an empty list. Check takes that as success
  // and remembers the version, whereas malformed text counts as a failure.
  if (!root.is_object() || !root.contains("notes") || !root["notes"].is_array()) return out;
  for (const auto& n : root["notes"]) {
    if (!n.is_object()) continue;
    Note note{n.contains("version") && n["version"].is_string() ? n["version"].get<std::string>() : std::string(),
              NoteText(n, language)};
    // A note with no usable text is dropped; a missing version alone does not drop it and stays an
    // empty string.
    if (!note.Text.empty()) out.push_back(std::move(note));
  }
  return out;
}

void WhatsNew::Check(QWidget* window, std::function<void()> continuation, Services services) {
  auto go = [continuation] {
    if (continuation) continuation();
  };
  // None of these refusals sets g_done, so a check turned away while locked or hidden can still do
  // its work later.
  if (g_running || g_done || !window || !window->isVisible() || (services.locked && services.locked())) return go();
  const std::string current = services.version ? services.version() : std::string();
  const std::string last = Prefs::GetString(SettingKey, "");
  // With no stored version there is no range to ask about, so the running one is stored as the
  // starting point for the next update.
  if (last.empty() || last == current) {
    Remember(current);
    g_done = true;
    return go();
  }
  g_running = true;
  // Becomes null if the window is destroyed during the request; the posted part then skips the
  // dialog but still continues.
  QPointer<QWidget> w(window);
  auto s = std::make_shared<Services>(std::move(services));
  const std::string language = Lang::Current();
  s->work([s, w, go, last, current, language] {
    // Stays unset when fetching or parsing throws, which keeps a failure apart from an answer with
    // no notes.
    std::optional<std::vector<Note>> notes;
    try {
      notes = Parse(s->fetch(Address(last, current)), language);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Release notes: ") + e.what() + "; asked again at the next start");
    }
    s->post([w, go, notes, last, current] {
      g_running = false;
      if (!notes) return go();
      g_done = true;
      // Stored before the dialog opens, so a program ended with the dialog still open does not
      // show the same notes again.
      Remember(current);
      Base::App::Log("Release notes from " + last + " to " + current + ": " + std::to_string(notes->size()));
      if (notes->empty() || !w) return go();
      Modal* m = Make(w, current, *notes);
      m->ShowModal();
      // Deletes the dialog from the event loop, not while its own events may still be on the
      // stack.
      m->deleteLater();
      go();
    });
  });
}

Modal* WhatsNew::Make(QWidget* owner, const std::string& version, const std::vector<Note>& notes) {
  auto* m = new Modal(owner, Q(Lang::TrFormat("{0}의 새 기능", version)), Q(Lang::Tr("지난번 이후 바뀐 점")), NewsGlyph,
                      std::nullopt, DialogWidth);
  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  // A single note needs no version heading, as the dialog's title names the version.
  const bool several = notes.size() > 1;
  for (const auto& n : notes) {
    if (several) {
      auto* head = Ui::Text(Q("v" + n.Version), 13, Ui::Accent, 600, false);
      head->setObjectName("noteHeader");
      v->addWidget(head);
    }
    auto* text = Ui::Text(Q(n.Text), 13.5, Ui::TextTone, 400, true);
    // Stops Qt from detecting and rendering markup in the service's text.
    text->setTextFormat(Qt::PlainText);
    text->setContentsMargins(0, several ? 4 : 0, 0, 14);
    v->addWidget(text);
  }
  v->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidget(list);
  scroll->setMaximumHeight(MaxHeight);
  m->SetContent(scroll);
  m->AddButton(Q(Lang::Tr("확인")), true);
  return m;
}

}  // namespace Pylonar::UI
