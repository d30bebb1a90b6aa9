// Texts for the person that several of the account's small services give.
#pragma once

#include <string>

#include "main/base/lang.h"

namespace Pylonar::Cloud {

struct ServiceTexts {
  static std::string NotSignedIn() { return Base::Lang::Tr("클라우드 계정에 로그인되어 있지 않습니다."); }
  static std::string SignInNotCompleted() { return Base::Lang::Tr("로그인을 마치지 못했습니다."); }
  // A refusal the service gave no reason for.
  static std::string StatusText(int status) {
    return Base::Lang::TrFormat("서비스가 요청을 거절했습니다 (HTTP {0})", status);
  }
};

}  // namespace Pylonar::Cloud
