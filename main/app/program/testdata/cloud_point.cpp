// Linked into the test build of the program beside its entry: points the account at a cloud
// double that runs in the test process, and stands in for the browser of the sign-in.
// PYLONAR_TEST_CLOUD names a file of lines: the API base, the identity base, the CA file, the
// web API key, the project id, the milliseconds the browser takes, and the JSON result the
// sign-in page posts, and optionally the live hub's address (the test's hub peer).
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/link_up/browser_stand_in_test_support.h"

namespace Pylonar::Cloud {
namespace {
EndpointSet g_endpoints;
bool g_pointed = false;
std::string g_hub;
std::function<void(const std::string&)> g_browser;
}  // namespace

// This program's endpoints: the test's double once the file named them.
const EndpointSet* TestEndpoints() { return g_pointed ? &g_endpoints : nullptr; }
const std::string* TestHubUrl() { return g_hub.empty() ? nullptr : &g_hub; }
const std::function<void(const std::string&)>* TestBrowser() { return g_browser ? &g_browser : nullptr; }
}  // namespace Pylonar::Cloud

namespace Pylonar {
// Pointed at the test's double, the phone link stays off the network the test runs on.
bool TestPhoneLinkQuiet() { return Cloud::g_pointed; }
}  // namespace Pylonar

namespace {

struct PointAtTestCloud {
  PointAtTestCloud() {
    const char* file = std::getenv("PYLONAR_TEST_CLOUD");
    if (!file) return;
    std::ifstream in(file);
    Pylonar::Cloud::EndpointSet& e = Pylonar::Cloud::g_endpoints;
    std::string delay, result;
    std::getline(in, e.apiBase);
    std::getline(in, e.identityBase);
    std::getline(in, e.caFile);
    std::getline(in, e.apiKey);
    std::getline(in, e.projectId);
    std::getline(in, delay);
    std::getline(in, result);
    std::getline(in, Pylonar::Cloud::g_hub);
    Pylonar::Cloud::g_pointed = true;
    int64_t ms = delay.empty() ? 0 : std::stoll(delay);
    Pylonar::Cloud::g_browser = [ms, result](const std::string& url) {
      std::thread([ms, result, url] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        Pylonar::Tests::PostSignInResult(url, nlohmann::json::parse(result));
      }).detach();
    };
  }
} g_point;

}  // namespace
