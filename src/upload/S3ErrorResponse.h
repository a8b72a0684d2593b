#pragma once
// The error document an S3 store answers a refused request with, e.g.
// <Error><Code>AccessDenied</Code><Message>Policy expired</Message>...</Error>,
// and what it says about the device's clock.
#include <optional>
#include <string>
#include <string_view>

namespace murro {

struct S3ErrorResponse {
  std::string code;     // "AccessDenied", "RequestTimeTooSkewed", ...
  std::string message;  // the store's own words; may be empty
};

// None unless `body` is an <Error> document with a non-empty <Code>. Entities
// are decoded; the message is cut to a few hundred characters.
std::optional<S3ErrorResponse> parseS3ErrorResponse(std::string_view body);

// When the store refused a request because the device's clock disagrees with
// its own (the upload policy had expired by the store's clock, or the request
// time was too far from it): the refusal in plain words, naming the cause and
// quoting the store. None for any other refusal.
std::optional<std::string> clockRefusalText(int httpStatus, const S3ErrorResponse& error);

}  // namespace murro
