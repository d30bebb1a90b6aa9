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
  virtual bool Handled(const std::string& requestId) = 0;
  virtual void ShowQrLogin() = 0;
  virtual void ClearLocalData() = 0;
  virtual void StartUnlockApproval() = 0;
  virtual void ShowKeyRequest() = 0;
  virtual void ShowKeyReceived() = 0;
  virtual void ShowKeyNotice() = 0;
};

}  // namespace Pylonar::UI
