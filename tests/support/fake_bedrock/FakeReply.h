#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::testing {

// One answer of the fake Bedrock Runtime, decided without I/O and carried out by
// the server.
struct FakeStep {
  std::chrono::milliseconds delay{0};  // before these bytes
  std::string bytes;                   // event-stream frames
};

struct FakeReply {
  enum class Kind {
    error,   // `status`, `errorType`, `body` = {"message": ...}
    whole,   // 200 JSON `body`; `cutAfterBody` = announce twice its length and cut
    stream,  // 200 event stream of `steps`; `cutAfterSteps` = no terminating chunk
    drop,    // close the connection without any answer
  };
  Kind kind = Kind::whole;
  int status = 200;
  std::string errorType;
  std::string body;
  std::vector<FakeStep> steps;
  std::chrono::milliseconds delay{0};  // before the answer starts
  bool cutAfterBody = false;
  bool cutAfterSteps = false;
  // When set, a client that closes its connection while the reply waits (its delay or a
  // step's) is counted under this key.
  std::string hangUpKey;
};

// A refusal in the service's error form: `status`, `errorType`, {"message": message}.
FakeReply errorReply(int status, std::string errorType, std::string_view message);

}  // namespace velkora::testing
