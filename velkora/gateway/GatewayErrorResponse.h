#pragma once

#include <exception>

#include "velkora/http/ErrorResponse.h"

namespace velkora {

// The gateway's answer to a failure, in the OpenAI error form:
// - a request body that does not decode: 400 (the server framework's default);
// - "Unknown model ID": 404, code "model_not_found";
// - "bedrockClient not found": 503;
// - a Bedrock failure: throttling 429, validation 400, access denied 403, any
//   other 502, carrying Bedrock's own message and its error type as the code;
// - anything else: the server framework's default.
http::ErrorResponse gatewayErrorResponse(std::exception_ptr error);

}  // namespace velkora
