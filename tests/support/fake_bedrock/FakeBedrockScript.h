#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_bedrock/FakeReply.h"

namespace velkora::testing {

// What the fake Bedrock Runtime answers, chosen by the user prompt of the request
// (the concatenated text blocks of its last user message). A prompt that does not
// start with '@' is echoed: the reply text is "Echo: " + prompt, streamed in pieces
// that each end after a blank ("Echo: ", "hello ", "world").
//
// Directives (arguments separated by blanks; KEY names a counter shared by all
// requests that carry the same directive and KEY, so tests pick unique keys):
//   @pieces N              N pieces "tok0 " ... "tok<N-1> "; the whole turn joins them.
//   @slow N MS             as @pieces, waiting MS milliseconds before each piece (whole
//                          turn: before answering).
//   @hang KEY              accepts the request and answers nothing for an hour (counted
//                          under KEY).
//   @stall KEY             streams: messageStart and the piece "partial ", the piece
//                          "more " three times 100 ms apart (a client that left is
//                          noticed), then nothing for an hour; whole turns: as @hang. Counted under
//                          KEY, and a client that gives the request up meanwhile under "KEY hung
//                          up".
//   @throttle N KEY        the first N requests: 429 ThrottlingException "Too many
//                          requests"; later ones: "Recovered: KEY".
//   @throttle-always       429 ThrottlingException "Too many requests", every time.
//   @unavailable N KEY     as @throttle with 503 ServiceUnavailableException.
//   @internal-error N KEY  as @throttle with 500 InternalServerException.
//   @drop N KEY            as @throttle, but the connection is closed without an answer.
//   @stream-throttle N KEY streams only: the first N streams open with a
//                          throttlingException frame before any event.
//   @validation            400 ValidationException "The provided model identifier is invalid."
//   @access-denied         403 AccessDeniedException "You don't have access to the model
//                          with the specified model ID."
//   @stream-exception [NAME]  streams: messageStart, the piece "partial ", then an
//                          exception frame of NAME (default modelStreamErrorException,
//                          message "Model stream error"); whole turns: the matching
//                          HTTP error (424 ModelErrorException for the default).
//   @error-frame           streams: a generic error frame (":message-type" error,
//                          ":error-code" InternalFailure, ":error-message" "Stream
//                          failed") after one piece; whole turns: 500 InternalServerException.
//   @break                 streams: messageStart, one piece, then the connection is cut
//                          without the last chunk; whole turns: half of the announced
//                          body, then the cut.
//   @bad-crc               streams: a frame whose message CRC is wrong after one piece.
//   @truncated-frame       streams: half a frame after one piece, then a clean end.
//   @non-json              streams: a delta frame whose payload is not JSON; whole
//                          turns: a 200 body that is not JSON.
//   @no-stop               streams: pieces and contentBlockStop, then a clean end
//                          without messageStop or metadata; whole turns: echo.
//   @no-text               whole turns: a reply whose content holds only a toolUse
//                          block; streams: messageStart, messageStop, metadata.
//   @mixed                 reasoning, an unknown event type and a toolUse block around
//                          the text "Visible text"; whole turns: the same blocks in content.
//   @leak SHAPE [frame]    424 ModelErrorException whose message echoes the request's
//                          credential (its session token, else its bearer key) in SHAPE:
//                          lines ("x-amz-security-token:\n<T>"), quoted (...='<T>'), dict
//                          ({'X-Amz-Security-Token': '<T>'}), escaped-json (a JSON text
//                          escaped inside the message, "\/" and "\u00XX" in the value),
//                          percent (...%3D<T percent-encoded, upper-case hex>),
//                          percent-lower, xml (<SessionToken><T></SessionToken>), prose
//                          ("The security token <T> has expired"), bearer-lines
//                          ("authorization:\nBearer <T>"), bearer-prose ("Invalid bearer
//                          token <T>"), or error-type (the credential is the error type,
//                          the message "m"). With "frame", streams answer messageStart and
//                          the piece "partial ", then a modelStreamErrorException frame (or
//                          one named by the credential) saying the same.
//   @request               the reply text is the request body exactly as received.
//   @model                 the reply text is the model id from the path, decoded.
// Stream faults named "streams" only answer a whole turn with the echo.
//
// A model script (playModel) stands in for a model played turn by turn: while
// one is loaded, each request whose prompt does not start with '@' takes the
// script's next reply, the last one again once they run out. A reply that
// starts with '@' is carried out as the directive above; any other reply is
// the answer's text. Each played reply counts under the key "@model-script".
//
// Request checks come first, as the service makes them: the body must be JSON with
// a non-empty "messages" list of {"role","content":[{"text"}]} starting with "user",
// optional "system" [{"text"}] and "inferenceConfig"; other members, blank texts and
// bare ids of models served only through inference profiles are refused with
// 400 ValidationException and the service's messages.
//
// Thread-safe: the counters are guarded.

class FakeBedrockScript {
 public:
  // `target` is the request target as received, e.g.
  // "/model/anthropic.claude-3-haiku-20240307-v1%3A0/converse-stream"; `credential` the
  // secret the request carried (its session token or bearer key), for @leak.
  FakeReply reply(std::string_view target, const std::string& body,
                  std::string_view credential = {});

  // Requests seen per directive counter key ("@throttle KEY" and so on).
  std::map<std::string, int> counters() const;

  // Loads a model script (see above); an empty list unloads it.
  void playModel(std::vector<std::string> replies);
  // Counts a client that gave up a reply carrying `hangUpKey`.
  void countHangUp(const std::string& hangUpKey);

 private:
  int bump(const std::string& key);

  mutable std::mutex mutex_;
  std::map<std::string, int> counters_;
  std::vector<std::string> modelScript_;
  std::size_t modelScriptNext_ = 0;
};

// Percent-decodes one path segment; none when an escape is malformed.
std::optional<std::string> decodePathSegment(std::string_view segment);

}  // namespace velkora::testing
