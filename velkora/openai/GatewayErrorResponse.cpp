/*
 * Turns a caught failure into the status and OpenAI error fields a client sees, by rethrowing it
 * and letting the handlers sort it by type.
 */
#include "velkora/openai/GatewayErrorResponse.h"

#include "velkora/bedrock/BedrockError.h"
#include "velkora/provider/BedrockClientNotFoundError.h"

namespace velkora {

using boost::beast::http::status;

http::ErrorResponse gatewayErrorResponse(std::exception_ptr error) {
  try {
    // The pointer must not be null, since rethrowing a null exception_ptr is undefined.
    std::rethrow_exception(error);
  } catch (const bedrock::BedrockError& failure) {
    http::ErrorResponse response;
    response.message = failure.what();
    // An empty type leaves the code unset, so no empty string is sent as a code.
    if (!failure.type().empty()) response.code = failure.type();
    switch (failure.category()) {
      case bedrock::BedrockError::Category::throttling:
        response.status = status::too_many_requests;
        response.type = "rate_limit_error";
        break;
      case bedrock::BedrockError::Category::validation:
        response.status = status::bad_request;
        response.type = "invalid_request_error";
        break;
      case bedrock::BedrockError::Category::accessDenied:
        response.status = status::forbidden;
        response.type = "permission_error";
        break;
      case bedrock::BedrockError::Category::timeout:
        response.status = status::gateway_timeout;
        response.type = "upstream_error";
        // Replaces any type copied into the code above, so each time-out carries the same code.
        response.code = "timeout";
        break;
      case bedrock::BedrockError::Category::other:
        response.status = status::bad_gateway;
        response.type = "upstream_error";
        break;
    }
    return response;
  } catch (const bedrock::UnknownModelError& failure) {
    return {status::not_found, failure.what(), "invalid_request_error", "model", "model_not_found"};
  } catch (const BedrockClientNotFoundError& failure) {
    return {status::service_unavailable, failure.what(), "server_error", std::nullopt,
            "service_unavailable"};
  } catch (...) {
  }
  // Reached when no handler above returned; the original pointer is passed on so that the default
  // can examine the type itself.
  return http::defaultErrorResponse(error);
}

}  // namespace velkora
