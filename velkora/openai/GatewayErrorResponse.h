#pragma once

#include <exception>

#include "velkora/http/ErrorResponse.h"

namespace velkora {

// The gateway's answer to a failure, in the OpenAI error form, chosen by the failure's
// type (never its text):
// - a request body that does not decode: 400 (the server framework's default);
// - bedrock::UnknownModelError: 404, param "model", code "model_not_found";
// - BedrockClientNotFoundError: 503, code "service_unavailable";
// - a bedrock::BedrockError: throttling 429, validation 400, access denied 403,
//   time-out 504 (code "timeout"), any other 502, carrying Bedrock's own message and
//   its error type as the code;
// - anything else: the server framework's default.
// Used for whole answers and for the error event of a stream alike.
http::ErrorResponse gatewayErrorResponse(std::exception_ptr error);

}  // namespace velkora
