#pragma once

#include <boost/asio/awaitable.hpp>

#include "velkora/bedrock/AwsCredentials.h"

namespace velkora::bedrock {

// A source of signing credentials, resolved each time a request is made so that
// a login performed after start-up is picked up. Implementations cache temporary
// credentials and refresh them before they expire; they are safe to await from
// several event-loop threads at once.
//
// Failures throw halvex::DomainError (domain "AWSCredentials") whose description
// tells the user what to do, e.g. "... run `aws sso login --profile dev`".
class AwsCredentialsProvider {
 public:
  virtual ~AwsCredentialsProvider() = default;
  virtual boost::asio::awaitable<AwsCredentials> credentials() = 0;
};

}  // namespace velkora::bedrock
