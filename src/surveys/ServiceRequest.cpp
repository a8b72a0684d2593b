/*
 * Builds the HttpRequest for a survey service from the installed deployment's settings.
 */
#include "surveys/ServiceRequest.h"

#include "diagnostics/Tracer.h"

namespace murro {

std::optional<HttpRequest> surveyServiceRequest(std::string DeploymentSettings::*service, const char* path,
                                                const char* method, const char* function, std::size_t maxAnswerBytes) {
  const auto deployment = installedDeployment();
  // Both an absent deployment and an empty base URL for that service end here.
  if (!deployment || ((*deployment).*service).empty()) {
    MURRO_TRACE_ERROR(function, std::string("No service for ") + path + " is configured");
    return std::nullopt;
  }
  HttpRequest request;
  request.method = method;
  // The path is appended without a separator, so `path` must bring its own leading slash, as
  // kAvailabilityPath does.
  request.url = (*deployment).*service + path;
  request.timeout = std::chrono::seconds(60);
  request.allowPlainHttp = deployment->allowPlainHttp;
  request.maxAnswerBytes = maxAnswerBytes;
  return request;
}

}  // namespace murro
