// corvane-server: serves jab.JabService for the Java applications on this desktop.
#include "server/service_assembly.h"
#include "server/startup.h"
#ifdef CORVANE_WEBDRIVER_ENDPOINT
#include "webdriver/http_endpoint.h"
#endif
#ifdef CORVANE_INSPECTOR
#include "inspector_server/inspector_endpoint.h"
#endif

int main(int argc, char** argv) {
  // Keeps its default value unless the build defines CORVANE_WEBDRIVER_ENDPOINT; it is passed to
  // run_server either way, so the call below has the same shape in both builds.
  corvane::SideEndpointStarter webdriver;
#ifdef CORVANE_WEBDRIVER_ENDPOINT
  webdriver = corvane::webdriver::start_webdriver_endpoint;
#endif
  corvane::SideEndpointStarter inspector;
#ifdef CORVANE_INSPECTOR
  inspector = corvane::inspector::start_inspector_endpoint;
#endif
  return corvane::run_server(
      argc, argv,
      []() -> std::expected<std::unique_ptr<corvane::JabServiceInterface>, corvane::ErrorReport> {
        auto service = corvane::assemble_service();
        // A failed assembly becomes the ErrorReport that the lambda's return type carries, so
        // run_server receives a report in place of a service.
        if (!service) return std::unexpected(corvane::startup_error_report(service.error()));
        return std::unique_ptr<corvane::JabServiceInterface>(std::move(*service));
      },
      webdriver, inspector);
}
