#include "InspectionRoutes.h"

#include <string>

#include "ServiceSupport.h"

namespace devservices {

void registerInspectionRoutes(httplib::Server& server, const RequestLog& log) {
  server.Get("/__requests", [&log](const httplib::Request&, httplib::Response& res) {
    res.set_content(log.lines(), "application/x-ndjson");
  });

  onAnyMethod(server, R"(/__status/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
    const int code = std::stoi(req.matches[1].str());
    res.status = code;
    // Under HTTP, 1xx, 204 and 304 answers carry no body, so only the other statuses get a short
    // text.
    if (code != 204 && code != 304 && code >= 200) res.set_content("status " + std::to_string(code), "text/plain");
  });

  onAnyMethod(server, "/__echo", [](const httplib::Request& req, httplib::Response& res) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) headers[name] = value;
    json echo{
        {"method", req.method}, {"path", req.path}, {"query", queryOf(req)}, {"headers", headers}, {"body", req.body}};
    // Invalid UTF-8 in a header or the body is replaced rather than making dump throw.
    res.set_content(echo.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
}

}  // namespace devservices
