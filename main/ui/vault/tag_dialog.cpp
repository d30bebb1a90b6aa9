/*
 * Edits the tags of a saved host in a modal dialog with cancel and save buttons. Make wires the
 * save button to write a changed copy of the host to the vault, and Show runs the dialog and then
 * disposes of it.
 */
#include "main/ui/vault/tag_dialog.h"

#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/ui/home/tag_editor.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

using Base::Lang;

Modal* TagDialog::Make(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host, TagEditor** editorOut) {
  auto* dialog = new Modal(owner, QString::fromStdString(Lang::TrFormat("{0}의 태그", host.Title())),
                           QString::fromStdString(host.Endpoint()), "#", std::nullopt, Width);
  auto* editor = new TagEditor(host.Tags, vault.AllTags());
  dialog->SetContent(Ui::Field(QString::fromStdString(Lang::Tr("태그")), editor,
                               QString::fromStdString(Lang::Tr("쉼표나 Enter로 태그를 나눕니다. #태그로 찾을 수 있습니다."))));
  dialog->AddButton(QString::fromStdString(Lang::Tr("취소")), false, {}, std::nullopt, true, false);
  Hosts::Vault* v = &vault;
  // The save button works on its own clone, so the caller's host stays unchanged and need not
  // outlive Make. The lambda is mutable because it sets the clone's tags before the whole host is
  // put back.
  Hosts::Host copy = host.Clone();
  dialog->AddButton(QString::fromStdString(Lang::Tr("저장")), true, [v, copy, editor]() mutable {
    // Commit comes before Tags is read, so the list that is saved is the one after the commit.
    editor->Commit();
    copy.Tags = editor->Tags();
    v->Put(copy);
  }, std::nullopt, true, true);
  UiTimer::Post([editor] { editor->Focus(); });
  if (editorOut) *editorOut = editor;
  return dialog;
}

std::optional<bool> TagDialog::Show(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host) {
  Modal* dialog = Make(owner, vault, host);
  auto result = dialog->ShowModal();
  dialog->deleteLater();
  return result;
}

}  // namespace Pylonar::UI
