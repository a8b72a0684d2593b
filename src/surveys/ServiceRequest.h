#pragma once
// A request to one of the survey services named by the installed deployment.
#include <optional>
#include <string>

#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "platform/Http.h"

namespace murro {

// `method` to `path` on the service whose base URL `service` picks, with the
// sixty-second time-out every survey request has, plain http only where the
// deployment allows it, and an answer of at most `maxAnswerBytes`
// (net/AnswerLimits.h). None, with the error traced as `function`, when no
// deployment names that service.
std::optional<HttpRequest> surveyServiceRequest(std::string DeploymentSettings::*service, const char* path,
                                                const char* method, const char* function, std::size_t maxAnswerBytes);

}  // namespace murro
