/*
 * Turns a caught connection error into translated words, or into none when the failure is not
 * about reaching the service. The stored exception is thrown again and sorted by type and kind,
 * and a wrapper that nests another error is unpacked by calling Words on the inner one.
 */
#include "main/cloud/account/service_problem.h"

#include <system_error>

#include "main/base/lang.h"
#include "main/cloud/account/call_guard.h"
#include "main/network/http_client.h"

namespace Pylonar::Cloud {

std::optional<std::string> ServiceProblem::Words(std::exception_ptr error, const std::string& address,
                                                 const std::string& caFile) {
  using Kind = Network::HttpError::Kind;
  // Also ends the recursion: a nested exception that wraps nothing gives a null pointer.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const CallHeldException&) {
    return std::nullopt;
  } catch (const Network::HttpError& e) {
    switch (e.kind()) {
      case Kind::Tls:
        // An empty caFile means the system's authorities were used, so the advice is to choose a
        // file, not to replace one.
        if (!caFile.empty())
          return Base::Lang::TrFormat("{0}의 인증서를 인증서 파일 {1}로 확인할 수 없습니다. 설정 › 계정에서 서비스의 인증서에 서명한 인증 기관의 파일을 고르세요.",
                          address, caFile);
        return Base::Lang::TrFormat("{0}의 인증서를 이 PC가 믿지 않습니다. 서비스가 사설 인증 기관을 쓴다면 설정 › 계정에서 그 인증 기관의 파일을 고르세요.",
                        address);
      case Kind::Resolve:
        return Base::Lang::TrFormat("서비스 주소 {0}을(를) 찾을 수 없습니다. 설정 › 계정에서 주소를 확인하세요.", address);
      case Kind::Connect:
      case Kind::Refused:
        return Base::Lang::TrFormat("{0}에서 서비스가 응답하지 않습니다. 서비스가 실행 중인지, 설정 › 계정의 주소가 맞는지 확인하세요.", address);
      case Kind::Timeout:
        return Base::Lang::TrFormat("{0}의 서비스가 제때 응답하지 않았습니다. 잠시 후 다시 시도하세요.", address);
      case Kind::Cancelled:
        return std::nullopt;
      case Kind::Other:
        // Leaves the switch for the general words below, which carry the client's own text.
        break;
    }
    return Base::Lang::TrFormat("{0}의 서비스에 연결하지 못했습니다 ({1}).", address, std::string(e.what()));
  } catch (const std::system_error&) {
    return Base::Lang::TrFormat("{0}에서 서비스가 응답하지 않습니다. 서비스가 실행 중인지, 설정 › 계정의 주소가 맞는지 확인하세요.", address);
  } catch (const std::nested_exception& nested) {
    return Words(nested.nested_ptr(), address, caFile);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace Pylonar::Cloud
