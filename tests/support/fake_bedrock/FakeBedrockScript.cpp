/*
 * Turns a request path, body and credential into a description of the reply to play, without doing
 * any network work itself. reply() settles the operation, the body and the model id first, and
 * only then reads the prompt: plain text is echoed or answered from the model script, while a
 * prompt starting with '@' names a behaviour such as a fault, a delay or a broken frame. Most
 * behaviours have a streamed form made of timed steps and a whole form made of one JSON body. The
 * counters and the model script are shared between requests and guarded by mutex_, which is what
 * lets a fault happen a set number of times and then stop.
 */
#include "tests/support/fake_bedrock/FakeBedrockScript.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <sstream>

#include "tests/support/fake_bedrock/ConverseRequestCheck.h"
#include "tests/support/fake_bedrock/FakeEventFrames.h"
#include "velkora/bedrock/EventStream.h"

namespace velkora::testing {

namespace json = boost::json;
using velkora::bedrock::encodeEventStreamMessage;
using velkora::bedrock::EventStreamMessage;

namespace {

FakeReply validation(std::string_view message) {
  return errorReply(400, "ValidationException", message);
}

// The usage figures are made up but consistent: input is always 10 and output is the number of
// pieces, so three pieces report 3 output and 13 total tokens.
json::object wholeReply(json::array content, std::size_t outputPieces) {
  const auto output = static_cast<std::int64_t>(outputPieces);
  return {
      {"output", json::object{{"message", json::object{{"role", "assistant"},
                                                       {"content", std::move(content)}}}}},
      {"stopReason", "end_turn"},
      {"usage",
       json::object{{"inputTokens", 10}, {"outputTokens", output}, {"totalTokens", 10 + output}}},
      {"metrics", json::object{{"latencyMs", 1}}}};
}

FakeReply wholeText(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  FakeReply reply;
  reply.body =
      json::serialize(wholeReply(json::array{json::object{{"text", text}}}, pieces.size()));
  return reply;
}

// Gives pieces.size() + 2 steps: the start, one step per piece, and one step with the closing
// frames. Only the pieces wait for delayEach. @break relies on this layout when it cuts the steps.
FakeReply streamText(const std::vector<std::string>& pieces,
                     std::chrono::milliseconds delayEach = std::chrono::milliseconds(0)) {
  FakeEventFrames frames;
  FakeReply reply;
  reply.kind = FakeReply::Kind::stream;
  reply.steps.push_back({{}, frames.messageStart()});
  for (const auto& piece : pieces) reply.steps.push_back({delayEach, frames.delta(piece)});
  reply.steps.push_back(
      {{}, frames.blockStop() + frames.messageStop() + frames.metadata(pieces.size())});
  return reply;
}

FakeReply text(bool stream, const std::vector<std::string>& pieces) {
  return stream ? streamText(pieces) : wholeText(pieces);
}

// Each piece keeps its blank, so joining the pieces gives the text back: "Echo: hi there" becomes
// "Echo: ", "hi " and "there". A second blank in a row becomes a piece of its own, and an empty
// text gives no pieces.
std::vector<std::string> splitAfterBlanks(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    pieces.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Reads the word at a position as a whole number of zero or more. A missing word, a sign, trailing
// characters as in "3x" or a value too large for int give nullopt, so callers fall back to their
// default instead of failing.
std::optional<int> number(const std::vector<std::string>& words, std::size_t at) {
  if (at >= words.size()) return std::nullopt;
  int value = 0;
  const auto& word = words[at];
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

// One fault in both its forms: frameName is used for the exception frame of a stream, status and
// errorType for the plain HTTP error, and the message for both.
struct ExceptionKind {
  std::string_view frameName;
  int status;
  std::string_view errorType;
  std::string_view message;
};

constexpr std::array<ExceptionKind, 5> kExceptionKinds = {{
    {"modelStreamErrorException", 424, "ModelErrorException", "Model stream error"},
    {"throttlingException", 429, "ThrottlingException", "Too many requests"},
    {"internalServerException", 500, "InternalServerException", "Internal server error"},
    {"serviceUnavailableException", 503, "ServiceUnavailableException", "Service unavailable"},
    {"validationException", 400, "ValidationException", "Input is invalid"},
}};

std::string percentEncoded(std::string_view text, bool lowerCase) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  static constexpr char kLower[] = "0123456789abcdef";
  const char* hex = lowerCase ? kLower : kUpper;
  std::string out;
  for (char c : text) {
    // isalnum() is undefined for negative values, which a plain char above 0x7F may have, and the
    // shifts below need an unsigned byte too.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      // The high four bits come first: '/' is 0x2F, so it becomes "%2F", or "%2f" in lower case.
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// As an encoder that escapes more than it must writes it: "\/" and "\u00XX" for every
// character that is no letter or digit.
std::string jsonEscaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte)) {
      out += c;
    } else if (c == '/') {
      out += "\\/";
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// The message of @leak SHAPE around the request's credential; none for an unknown shape.
std::optional<std::string> leakMessage(std::string_view shape, std::string_view secret) {
  const std::string value(secret);
  if (shape == "lines") return "x-amz-security-token:\n" + value;
  if (shape == "quoted") return "x-amz-security-token='" + value + "'";
  if (shape == "dict") return "{'X-Amz-Security-Token': '" + value + "'}";
  if (shape == "escaped-json")
    return "headers {\\\"X-Amz-Security-Token\\\":\\\"" + jsonEscaped(secret) + "\\\"}";
  if (shape == "percent") return "X-Amz-Security-Token%3D" + percentEncoded(secret, false);
  if (shape == "percent-lower") return "x-amz-security-token%3d" + percentEncoded(secret, true);
  if (shape == "xml") return "<SessionToken>" + value + "</SessionToken>";
  if (shape == "prose") return "The security token " + value + " has expired";
  if (shape == "bearer-lines") return "authorization:\nBearer " + value;
  if (shape == "bearer-prose") return "Invalid bearer token " + value;
  // For this shape reply() puts the credential in the error type, so the message is only a filler.
  if (shape == "error-type") return std::string("m");
  return std::nullopt;
}

}  // namespace

FakeReply errorReply(int status, std::string errorType, std::string_view message) {
  FakeReply reply;
  reply.kind = FakeReply::Kind::error;
  reply.status = status;
  reply.errorType = std::move(errorType);
  reply.body = json::serialize(json::object{{"message", message}});
  return reply;
}

// Decodes percent escapes, so "v1%3A0" gives "v1:0"; a '+' stays a plus. Returns nullopt for an
// escape that is cut short or not hexadecimal.
std::optional<std::string> decodePathSegment(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out.push_back(segment[i]);
      continue;
    }
    // Two digits must follow the '%': in "a%3" the sign is at 1, and 1 + 2 reaches the size of 3,
    // so it is refused before from_chars could read past the end.
    if (i + 2 >= segment.size()) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] =
        std::from_chars(segment.data() + i + 1, segment.data() + i + 3, value, 16);
    // from_chars stops without an error after the '3' of "%3G", so the end pointer has to be
    // checked as well.
    if (ec != std::errc() || end != segment.data() + i + 3) return std::nullopt;
    out.push_back(static_cast<char>(value));
    // Skips the two digits; the loop's own increment steps over the '%'.
    i += 2;
  }
  return out;
}

// Returns the count including this call. A new key starts from zero, so the first call returns 1,
// and counting and reading happen under one lock so that parallel requests get different numbers.
int FakeBedrockScript::bump(const std::string& key) {
  std::lock_guard lock(mutex_);
  return ++counters_[key];
}

// Returns a copy taken under the lock, so a test can read it while requests go on counting.
std::map<std::string, int> FakeBedrockScript::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Kept apart from the request count: for the key "@stall k" this raises "@stall k hung up".
void FakeBedrockScript::countHangUp(const std::string& hangUpKey) { bump(hangUpKey + " hung up"); }

// Replaces the script and starts it from its first reply; an empty list brings back the echo.
void FakeBedrockScript::playModel(std::vector<std::string> replies) {
  std::lock_guard lock(mutex_);
  modelScript_ = std::move(replies);
  modelScriptNext_ = 0;
}

// The checks run in a fixed order: path, form of the model id, body, then the model tables. A
// request refused by one of them neither moves the model script on nor raises a counter.
FakeReply FakeBedrockScript::reply(std::string_view target, const std::string& body,
                                   std::string_view credential) {
  constexpr std::string_view kPrefix = "/model/";
  std::string_view rest = target;
  bool stream = false;
  if (rest.starts_with(kPrefix) && rest.ends_with("/converse-stream")) {
    // 16 is the length of "/converse-stream" and 9, below, that of "/converse"; both must change
    // with their suffix.
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 16);
    stream = true;
  } else if (rest.starts_with(kPrefix) && rest.ends_with("/converse")) {
    rest = rest.substr(kPrefix.size(), rest.size() - kPrefix.size() - 9);
  } else {
    return errorReply(404, "UnknownOperationException", "Unknown operation " + std::string(target));
  }
  const auto modelId = decodePathSegment(rest);
  // The slash is looked for in the undecoded segment, so an ARN whose slash is sent as "%2F"
  // passes while a real extra path segment is refused.
  if (!modelId || modelId->empty() || rest.find('/') != std::string_view::npos) {
    return validation("The provided model identifier is invalid.");
  }

  const ConverseRequestCheck checked = checkConverseRequest(body);
  if (checked.refusal) return *checked.refusal;
  if (auto refusal = checkModelId(*modelId)) return *refusal;

  std::string prompt = checked.prompt;
  // A directive sent by the client wins over the model script and does not use up one of its
  // replies.
  if (!prompt.starts_with('@')) {
    std::optional<std::string> played;
    {
      std::lock_guard lock(mutex_);
      if (!modelScript_.empty()) {
        // The last reply repeats once the script runs out: with two replies, the first three
        // requests get indexes 0, 1 and 1.
        played = modelScript_[std::min(modelScriptNext_, modelScript_.size() - 1)];
        ++modelScriptNext_;
        // Raised directly because bump() would take mutex_, which is already held here.
        ++counters_["@model-script"];
      }
    }
    if (!played) return text(stream, splitAfterBlanks("Echo: " + prompt));
    if (!played->starts_with('@')) return text(stream, splitAfterBlanks(*played));
    // A scripted reply may be a directive itself; it then replaces the prompt and runs below as if
    // the client had sent it.
    prompt = std::move(*played);
  }

  std::vector<std::string> words;
  std::istringstream in(prompt);
  for (std::string word; in >> word;) words.push_back(word);
  // The prompt starts with '@' on every path to this point, so there is at least one word.
  const std::string& directive = words[0];
  // The key gives a test its own counter. "@throttle 2 k" counts under "@throttle k", so requests
  // 1 and 2 fail and request 3 recovers; without a usable number one request fails, and with 0
  // none does.
  const std::string key = words.size() > 2 ? words[2] : "";
  // Faults that happen a fixed number of times, then give way to a normal answer.
  const auto firstN = [&]() { return bump(directive + " " + key) <= number(words, 1).value_or(1); };
  const auto recovered = [&]() { return text(stream, {"Recovered: " + key}); };

  FakeEventFrames frames;
  if (directive == "@pieces" || directive == "@slow") {
    std::vector<std::string> pieces;
    const int count = number(words, 1).value_or(1);
    for (int i = 0; i < count; ++i) pieces.push_back("tok" + std::to_string(i) + " ");
    // The third word is a delay in milliseconds only for @slow; for @pieces it is ignored.
    const std::chrono::milliseconds each(directive == "@slow" ? number(words, 2).value_or(0) : 0);
    if (stream) return streamText(pieces, each);
    FakeReply reply = wholeText(pieces);
    // The whole form waits as long as the stream would in total: "@slow 3 50" is 50 ms before each
    // of three pieces, or 150 ms before the body.
    reply.delay = each * count;
    return reply;
  }
  if (directive == "@hang") {
    // Here the key is the second word, since no number comes before it. The count lets a test see
    // that the request has arrived although no answer comes.
    bump(directive + " " + (words.size() > 1 ? words[1] : ""));
    FakeReply reply =
        stream ? streamText({"late"}, std::chrono::milliseconds(0)) : wholeText({"late"});
    reply.delay = std::chrono::hours(1);
    return reply;
  }
  // Unlike @hang, the stream starts normally: one piece at once and three more 100 ms apart, then
  // an hour of silence. That exercises a client whose wait begins again with each piece.
  if (directive == "@stall") {
    const std::string counted = directive + " " + (words.size() > 1 ? words[1] : "");
    bump(counted);
    FakeReply reply;
    if (stream) {
      reply.kind = FakeReply::Kind::stream;
      reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
      for (int i = 0; i < 3; ++i)
        reply.steps.push_back({std::chrono::milliseconds(100), frames.delta("more ")});
      reply.steps.push_back({std::chrono::hours(1), frames.delta("late")});
    } else {
      reply = wholeText({"late"});
      reply.delay = std::chrono::hours(1);
    }
    // Passing this key to countHangUp() records the hang-up beside the request count of the same
    // directive.
    reply.hangUpKey = counted;
    return reply;
  }
  if (directive == "@throttle") {
    return firstN() ? errorReply(429, "ThrottlingException", "Too many requests") : recovered();
  }
  if (directive == "@throttle-always")
    return errorReply(429, "ThrottlingException", "Too many requests");
  if (directive == "@unavailable") {
    return firstN() ? errorReply(503, "ServiceUnavailableException", "Service unavailable")
                    : recovered();
  }
  if (directive == "@internal-error") {
    return firstN() ? errorReply(500, "InternalServerException", "Internal server error")
                    : recovered();
  }
  if (directive == "@drop") {
    if (!firstN()) return recovered();
    FakeReply reply;
    reply.kind = FakeReply::Kind::drop;
    return reply;
  }
  if (directive == "@stream-throttle") {
    // The test for a stream comes first, so a request for a whole reply recovers without using up
    // one of the counted faults.
    if (!stream || !firstN()) return recovered();
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    // The exception is the first frame, with no messageStart before it, so the stream fails before
    // any text has been sent.
    reply.steps.push_back({{}, frames.exception("throttlingException", "Too many requests")});
    return reply;
  }
  if (directive == "@validation") return validation("The provided model identifier is invalid.");
  if (directive == "@access-denied") {
    return errorReply(403, "AccessDeniedException",
                      "You don't have access to the model with the specified model ID.");
  }
  if (directive == "@stream-exception") {
    const std::string_view name =
        words.size() > 1 ? std::string_view(words[1]) : "modelStreamErrorException";
    const auto kind = std::find_if(kExceptionKinds.begin(), kExceptionKinds.end(),
                                   [&](const auto& k) { return k.frameName == name; });
    // A name outside the table is still played: a stream carries it in the frame with a general
    // message, and a whole reply becomes a 500. The iterator is compared with end() before each
    // use.
    const std::string_view message =
        kind != kExceptionKinds.end() ? kind->message : "Stream exception";
    if (!stream) {
      return kind != kExceptionKinds.end()
                 ? errorReply(kind->status, std::string(kind->errorType), kind->message)
                 : errorReply(500, "InternalServerException", message);
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    // Text goes out before the exception, so the client meets the fault when part of the answer
    // has already arrived.
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    reply.steps.push_back({{}, frames.exception(name, message)});
    return reply;
  }
  if (directive == "@error-frame") {
    if (!stream) return errorReply(500, "InternalServerException", "Stream failed");
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    reply.steps.push_back({{}, frames.genericError("InternalFailure", "Stream failed")});
    return reply;
  }
  if (directive == "@break") {
    // Two pieces make four stream steps: start, "partial ", "never sent" and the closing frames.
    // Keeping two therefore drops the end of the message along with the second piece.
    FakeReply reply = text(stream, {"partial ", "never sent"});
    if (stream) {
      reply.steps.resize(2);  // messageStart and the first piece
      reply.cutAfterSteps = true;
    } else {
      reply.cutAfterBody = true;
    }
    return reply;
  }
  if (directive == "@bad-crc" || directive == "@truncated-frame") {
    // A whole reply has no frames to damage, so it is answered with an ordinary echo of the
    // directive.
    if (!stream) return text(stream, splitAfterBlanks("Echo: " + prompt));
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    std::string broken = frames.delta("corrupted ");
    if (directive == "@bad-crc") {
      // A frame ends with its checksum, and XOR with a value other than zero always changes the
      // byte, so the frame keeps its length but fails the check.
      broken.back() = static_cast<char>(broken.back() ^ 0x5A);
    } else {
      // The length at the head of the frame still promises the full size, so a reader is left
      // waiting for bytes that do not come.
      broken.resize(broken.size() / 2);
    }
    reply.steps.push_back({{}, broken});
    return reply;
  }
  if (directive == "@non-json") {
    if (!stream) {
      FakeReply reply;
      reply.body = "this is not JSON";
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    // Encoded by hand so that the frame and its headers are well formed and only the payload
    // cannot be parsed.
    reply.steps.push_back(
        {{},
         frames.messageStart() +
             encodeEventStreamMessage({{{":event-type", std::string("contentBlockDelta")},
                                        {":content-type", std::string("application/json")},
                                        {":message-type", std::string("event")}},
                                       "this is not JSON"})});
    return reply;
  }
  // The text block is closed, but messageStop and metadata do not follow, so the stream ends
  // without a stop reason.
  if (directive == "@no-stop") {
    if (!stream) return text(stream, splitAfterBlanks("Echo: " + prompt));
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{},
                           frames.messageStart() + frames.delta("incomplete ") +
                               frames.delta("answer") + frames.blockStop()});
    return reply;
  }
  // The two forms lack text in different ways: the whole reply holds only a tool call, while the
  // stream goes from start to stop with no content block at all.
  if (directive == "@no-text") {
    json::object toolUse{
        {"toolUse",
         json::object{{"toolUseId", "tooluse_1"}, {"name", "lookup"}, {"input", json::object{}}}}};
    if (!stream) {
      FakeReply reply;
      reply.body = json::serialize(wholeReply(json::array{toolUse}, 1));
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.messageStop() + frames.metadata(0)});
    return reply;
  }
  // Both forms carry reasoning, text and a tool call, and the text alone reads "Visible text". In
  // the stream these are blocks 0, 1 and 2, with the text split in two, so a client must pick
  // deltas by their kind and not take the first block as the answer.
  if (directive == "@mixed") {
    if (!stream) {
      FakeReply reply;
      reply.body = json::serialize(wholeReply(
          json::array{
              json::object{{"reasoningContent",
                            json::object{{"reasoningText", json::object{{"text", "Let me think"},
                                                                        {"signature", "EqoB"}}}}}},
              json::object{{"text", "Visible text"}},
              json::object{{"toolUse", json::object{{"toolUseId", "tooluse_abc"},
                                                    {"name", "get_weather"},
                                                    {"input", json::object{{"city", "Paris"}}}}}}},
          3));
      return reply;
    }
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    std::string bytes = frames.messageStart();
    bytes += frames.event(
        "contentBlockDelta",
        {{"contentBlockIndex", 0},
         {"delta", json::object{{"reasoningContent", json::object{{"text", "Let me think"}}}}}});
    bytes += frames.event(
        "contentBlockDelta",
        {{"contentBlockIndex", 0},
         {"delta", json::object{{"reasoningContent", json::object{{"signature", "EqoB"}}}}}});
    bytes += frames.blockStop(0);
    // An event type that a client does not know, placed between two blocks to show whether it is
    // passed over.
    bytes += frames.event("someFutureEvent", {{"anything", 1}});
    bytes += frames.delta("Visible ", 1) + frames.delta("text", 1) + frames.blockStop(1);
    bytes +=
        frames.event("contentBlockStart",
                     {{"contentBlockIndex", 2},
                      {"start", json::object{{"toolUse", json::object{{"toolUseId", "tooluse_abc"},
                                                                      {"name", "get_weather"}}}}}});
    // In a stream the tool input travels as a string holding JSON, while the whole form above has
    // it as an object.
    bytes += frames.event(
        "contentBlockDelta",
        {{"contentBlockIndex", 2},
         {"delta", json::object{{"toolUse", json::object{{"input", "{\"city\": \"Paris\"}"}}}}}});
    bytes += frames.blockStop(2) + frames.messageStop("tool_use") + frames.metadata(3);
    reply.steps.push_back({{}, bytes});
    return reply;
  }
  if (directive == "@leak") {
    // The shape is the second word, and a third word "frame" asks for an exception frame instead
    // of an HTTP error. So "@leak xml frame" on a stream sends a piece of text and then the fault,
    // and the same words on a whole request give a 424.
    const std::string shape = words.size() > 1 ? words[1] : "";
    const std::optional<std::string> message = leakMessage(shape, credential);
    if (!message) return validation("Unknown leak shape " + shape);
    // Empty for the other shapes, which then get the usual error type of each form.
    const std::string type = shape == "error-type" ? std::string(credential) : "";
    if (!stream || words.size() < 3 || words[2] != "frame")
      return errorReply(424, type.empty() ? "ModelErrorException" : type, *message);
    FakeReply reply;
    reply.kind = FakeReply::Kind::stream;
    reply.steps.push_back({{}, frames.messageStart() + frames.delta("partial ")});
    reply.steps.push_back(
        {{}, frames.exception(type.empty() ? "modelStreamErrorException" : type, *message)});
    return reply;
  }
  // The body goes back as it was received, in a single piece, so a test can compare what the
  // client really sent.
  if (directive == "@request") return text(stream, {body});
  // This is the id after percent decoding, with any profile prefix still on it.
  if (directive == "@model") return text(stream, {*modelId});
  // A misspelt directive fails loudly here rather than being echoed like a plain prompt.
  return validation("Unknown fake directive " + directive);
}

}  // namespace velkora::testing
