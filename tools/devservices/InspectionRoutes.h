#pragma once
// Routes for looking at the stand-in itself rather than at a service: the
// requests it saw, answers of any status, and a request echoed back.
#include <httplib.h>

#include "RequestLog.h"

namespace devservices {

void registerInspectionRoutes(httplib::Server& server, const RequestLog& log);

}  // namespace devservices
