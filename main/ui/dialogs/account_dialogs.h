// What the program's composition root uses of the account and security dialogs and the
// end-to-end key windows. Only the interface is declared here; the program implements it over
// the approval and key windows.
#pragma once

#include <string>

#include "main/cloud/cloud_device.h"

namespace Pylonar::UI {

class AccountDialogs {
 public:
  virtual ~AccountDialogs() = default;
  virtual void AskApproval(const Cloud::CloudDevice& device) = 0;
  // Whether the hub's report that the request was allowed (or declined) needs no notice here: a
  // dialog of ours is open or held back for it, or the verdict was this PC's own.
  virtual bool Handled(const std::string& requestId, bool allowed) = 0;
  virtual void ShowQrLogin() = 0;
  virtual void ClearLocalData() = 0;
  virtual void StartUnlockApproval() = 0;
  virtual void ShowKeyRequest() = 0;
  virtual void ShowKeyReceived() = 0;
  virtual void ShowKeyNotice() = 0;
};

}  // namespace Pylonar::UI
