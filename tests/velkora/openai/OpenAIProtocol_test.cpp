/*
 * Sends real HTTP requests to a running server whose model provider is scripted, then compares
 * three records: the bytes the client received, the calls the provider noted and the entries in
 * the log store. The fixture joins module, protocol, router and server; a test sets the provider's
 * answer, pieces or failure first and sends its request afterwards. The server works on its own
 * event loop group while the test thread waits, so a streamed answer's log entry may still be
 * changing when the reply has been read. Tests therefore poll for streamed entries but read those
 * of whole answers directly.
 */
#include "velkora/openai/OpenAIProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "halvex/core/DomainError.h"
#include "tests/support/TestHttpClient.h"
#include "tests/velkora/openai/ScriptedModelProvider.h"
#include "tests/velkora/server/RunningServer.h"
#include "velkora/bedrock/BedrockError.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/openai/GatewayErrorResponse.h"
#include "velkora/openai/OpenAIRouteModule.h"
#include "velkora/provider/BedrockClientNotFoundError.h"
#include "velkora/server/VaporRoute.h"
#include "velkora/server/VaporRouter.h"
#include "velkora/server/VaporWebServerConfig.h"

namespace velkora {
namespace {

namespace json = boost::json;
using bedrock::BedrockError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HttpReply;
using testing::RunningServer;
using testing::ScriptedModelProvider;
using ::testing::StartsWith;
using testing::TestHttpClient;

constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kModel = "anthropic.claude-3-haiku-20240307-v1:0";
// Used with regex_match, which must cover the whole string, so the pattern needs no anchors.
// Lowercase hex digits do not match.
const std::regex kAnswerId("chatcmpl-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// The stream argument is raw JSON text, which lets a test tell apart a missing member (nullptr),
// "null", "false" and "true". The model passes through json::serialize, so quotes in a name are
// escaped.
std::string chatBody(const json::array& messages, const char* stream = nullptr,
                     const std::string& model = kModel) {
  std::string body = R"({"model":)" + json::serialize(json::value(model)) + R"(,"messages":)" +
                     json::serialize(messages);
  if (stream) body += std::string(R"(,"stream":)") + stream;
  return body + "}";
}

json::object message(const std::string& role, const std::string& text) {
  return {{"role", role}, {"content", text}};
}

// An empty list of texts gives "content":[], which is a valid message without parts and not a
// missing content.
json::object partsMessage(const std::string& role, std::vector<std::string> texts) {
  json::array parts;
  for (auto& text : texts) parts.push_back(json::object{{"type", "text"}, {"text", text}});
  return {{"role", role}, {"content", parts}};
}

// Boost.JSON keeps the members of a parsed object in document order, so this list can check the
// order. Comparing two objects with == cannot, as that ignores order.
std::vector<std::string> memberNames(const json::object& object) {
  std::vector<std::string> names;
  for (const auto& member : object) names.emplace_back(member.key());
  return names;
}

// The JSON payloads of a server-sent event body ("data: " + payload + two line feeds,
// nothing else). Framing faults are reported as test failures.
std::vector<std::string> eventPayloads(const std::string& body) {
  // Faults are recorded with ADD_FAILURE and a return, since the fatal ASSERT macros work only in
  // functions that return void. The payloads read so far are handed back, so callers check the
  // count before they index.
  std::vector<std::string> payloads;
  std::size_t at = 0;
  while (at < body.size()) {
    if (body.compare(at, 6, "data: ") != 0) {
      ADD_FAILURE() << "event without \"data: \" at byte " << at << " of:\n" << body;
      return payloads;
    }
    // The prefix just matched holds no line feed, so end is at least at + 6 and the length below
    // cannot wrap around. For "data: ab\n\n" at byte 0, end is 8, the payload has 8 - 0 - 6 = 2
    // bytes and the next event starts at 10.
    auto end = body.find("\n\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "event without its blank line at byte " << at << " of:\n" << body;
      return payloads;
    }
    payloads.push_back(body.substr(at + 6, end - at - 6));
    at = end + 2;
  }
  return payloads;
}

// Parses a chunk and checks that it is compact JSON (serialising it again gives the same bytes).
json::object compactObject(const std::string& payload) {
  // Text that is not JSON makes parse throw, which ends the calling test as a failure.
  json::value value = json::parse(payload);
  EXPECT_EQ(json::serialize(value), payload) << "not compact JSON";
  return value.as_object();
}

// Members are destroyed in reverse order of declaration. The server comes last, so it goes first,
// while the protocol, logs, module and provider it works with still exist; keep it at the end when
// adding members.
class OpenAIProtocolTest : public ::testing::Test {
 protected:
  // The protocol is obtained from the module, and its routes are in the router before the server
  // is created with it. Port 0 lets the system pick a free port, so tests running side by side do
  // not collide; the real number comes from running->port().
  OpenAIProtocolTest() {
    group().run(module->setLogManager(logs));
    protocol = group().run(module->getChatProtocol(provider));
    auto router = std::make_shared<VaporRouter>(protocol->name());
    for (auto& route : protocol->routes()) router->add(route);
    // The server logs nowhere, so the store holds only what the protocol writes.
    running.emplace(
        std::make_shared<VaporWebServer>(router, std::make_shared<VaporWebServerConfig>(0), nullptr,
                                         group(), nullptr, gatewayErrorResponse));
  }

  static http::EventLoopGroup& group() { return RunningServer::group(); }
  // Each call gives a new client. Tests that keep one in a variable send several requests through
  // it and so also check that the connection outlives each answer.
  TestHttpClient client() { return TestHttpClient(running->port()); }

  std::vector<LogEntry> entries() const { return logs->entries(); }

  // Waits (within a safety limit) until the store holds an entry with this message.
  bool awaitLoggedMessage(const std::string& text) {
    // The steady clock keeps the limit independent of changes to the system time. An entry matches
    // only with its complete text, so for a streamed answer this waits until the last piece has
    // been appended and does not stop at a partial one.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      for (const auto& entry : logs->entries())
        if (entry.message == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::shared_ptr<ScriptedModelProvider> provider = std::make_shared<ScriptedModelProvider>();
  std::shared_ptr<OpenAIRouteModule> module = std::make_shared<OpenAIRouteModule>();
  std::shared_ptr<AppendableLogManager> logs = AppendableLogManager::make();
  std::shared_ptr<ChatProtocol> protocol;
  std::optional<RunningServer> running;
};

// The table fixes how a conversation shrinks to two prompts: the last system message replaces
// earlier ones, user messages are joined without a separator, and parts within one message are
// joined by a line feed. An empty part keeps its place: "x", "", "y" gives "x\n\ny".
TEST_F(OpenAIProtocolTest, PromptsFollowTheRolesOfTheMessages) {
  struct Case {
    const char* name;
    json::array messages;
    std::string systemPrompt;
    std::string userPrompt;
  };
  // One case a line or two, laid out by hand.
  // clang-format off
  const std::vector<Case> cases = {
      {"the last system message wins",
       {message("system", "A"), message("user", "Hi"), message("system", "B")},
       "B",
       "Hi"},
      {"no system message", {message("user", "Hi")}, "", "Hi"},
      {"user texts are joined with nothing",
       {message("user", "Hello"), message("user", "World")},
       "",
       "HelloWorld"},
      {"parts are joined with one line feed", {partsMessage("user", {"a", "b"})}, "", "a\nb"},
      {"system parts are joined the same way",
       {partsMessage("system", {"x", "", "y"}), message("user", "u")},
       "x\n\ny",
       "u"},
      {"one part gives its text alone", {partsMessage("user", {"only"})}, "", "only"},
      {"no parts give nothing", {partsMessage("user", {}), message("user", "z")}, "", "z"},
      {"assistant and other roles contribute nothing",
       {message("user", "Hello"), message("assistant", "ignored"), message("tool", "ignored"),
        message("developer", "ignored"), message("user", "World")},
       "",
       "HelloWorld"},
      {"roles are compared exactly",
       {message("System", "no"), message("USER", "no"), message("user ", "no"),
        message("user", "yes")},
       "",
       "yes"},
      {"no user message sends the empty prompt", {message("system", "S")}, "S", ""},
      {"no messages at all", {}, "", ""},
  };
  // clang-format on

  auto connection = client();
  // Both forms of answer run the same table, so the prompts cannot come to differ between whole
  // and streamed requests.
  for (const auto& [streamed, stream] : {std::pair{false, "false"}, std::pair{true, "true"}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (streamed ? " (streamed)" : " (whole)"));
      // The provider collects its calls over the whole test, 22 in the end for 11 cases run twice,
      // so a case checks that exactly one was added and then reads the last.
      const auto before = provider->calls().size();
      HttpReply reply = connection.post(kChat, chatBody(c.messages, stream));
      ASSERT_EQ(reply.status, 200u) << reply.body;
      auto calls = provider->calls();
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().streamed, streamed);
      EXPECT_EQ(calls.back().modelId, kModel);
      EXPECT_EQ(calls.back().systemPrompt, c.systemPrompt);
      EXPECT_EQ(calls.back().userPrompt, c.userPrompt);
    }
  }
}

// A null stream must act like an absent one and give a whole answer; only true selects the event
// stream. The content type tells a client which form it got before it reads the body.
TEST_F(OpenAIProtocolTest, StreamFlagChoosesTheAnswer) {
  struct Case {
    const char* stream;
    bool streamed;
  };
  auto connection = client();
  for (const auto& c :
       {Case{nullptr, false}, Case{"null", false}, Case{"false", false}, Case{"true", true}}) {
    SCOPED_TRACE(c.stream ? c.stream : "absent");
    HttpReply reply = connection.post(kChat, chatBody({message("user", "Hi")}, c.stream));
    ASSERT_EQ(reply.status, 200u);
    if (c.streamed) {
      EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
    } else {
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      EXPECT_EQ(json::parse(reply.body).at("object"), "chat.completion");
    }
  }
}

TEST_F(OpenAIProtocolTest, WholeAnswerCarriesTheAnswerAndIsLogged) {
  // The line feed checks escaping: it must appear in the JSON text as \n, and unescaped in the
  // log.
  provider->answer = "Bonjour\nle monde";
  auto connection = client();
  const auto before = OpenAIProtocol::secondsSince1970();
  HttpReply first = connection.post(kChat, chatBody({message("user", "Hi")}));
  // The model name is echoed as the request gave it, even when no catalogue has it: judging the
  // name is left to the provider.
  HttpReply second = connection.post(
      kChat, chatBody({message("user", "Hi")}, nullptr, "a model the provider takes as given"));
  const auto after = OpenAIProtocol::secondsSince1970();

  ASSERT_EQ(first.status, 200u) << first.body;
  EXPECT_EQ(first.header("Content-Type"), "application/json");
  const json::object answer = json::parse(first.body).as_object();
  EXPECT_THAT(memberNames(answer), ElementsAre("id", "object", "created", "model", "choices"));
  const std::string id(answer.at("id").as_string());
  EXPECT_TRUE(std::regex_match(id, kAnswerId)) << id;
  EXPECT_EQ(answer.at("object"), "chat.completion");
  // The clock is read before and after both requests, so created is held between two bounds rather
  // than compared with one reading that could be a second off.
  EXPECT_GE(answer.at("created").as_int64(), before);
  EXPECT_LE(answer.at("created").as_int64(), after);
  EXPECT_EQ(answer.at("model"), kModel);
  const json::array& choices = answer.at("choices").as_array();
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(json::serialize(choices[0]),
            R"({"index":0,"message":{"role":"assistant","content":"Bonjour\nle monde"},)"
            R"("finish_reason":"stop"})");

  const json::object other = json::parse(second.body).as_object();
  EXPECT_NE(other.at("id"), answer.at("id"));
  EXPECT_EQ(other.at("model"), "a model the provider takes as given");

  // Read without polling: a whole answer must be in the log by the time its reply reaches the
  // client. Moving the logging behind the sending of the reply would make this check unreliable.
  auto logged = entries();
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& entry : logged) {
    EXPECT_EQ(entry.source, "OpenAIProtocol");
    EXPECT_EQ(entry.level, LogLevel::info);
    EXPECT_EQ(entry.message, "Bonjour\nle monde");
    // The two identifiers must be independent, so the entry's UUID may not appear within the
    // answer's id.
    EXPECT_EQ(id.find(entry.id.uuidString()), std::string::npos) << "the log id is the answer's id";
  }
  EXPECT_NE(logged[0].id, logged[1].id);
}

TEST_F(OpenAIProtocolTest, StreamedAnswerIsTheExactEventSequence) {
  provider->pieces = [](const auto&) { return std::vector<std::string>{"Hel", "lo"}; };
  // The subscriber runs while this thread is busy reading the reply, so the list needs a lock on
  // both sides.
  std::mutex seenMutex;
  std::vector<std::string> seen;  // the entry's message after each change
  // A change names an entry only by its id, so the text is read back from the store at that
  // moment. A change whose entry no longer exists is skipped.
  auto subscription = logs->subscribe([&](const LogChange& change) {
    if (auto entry = logs->entry(change.id)) {
      std::lock_guard lock(seenMutex);
      seen.push_back(entry->message);
    }
  });
  auto connection = client();
  const auto before = OpenAIProtocol::secondsSince1970();
  // Sends and reads step by step instead of using post(), so that the head can be checked before
  // the body and the borders between chunks stay visible.
  connection.send(boost::beast::http::verb::post, kChat, chatBody({message("user", "Hi")}, "true"));
  HttpReply head = connection.readHead();
  ASSERT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(head.header("Cache-Control"), "no-cache");
  EXPECT_EQ(head.header("Connection"), "keep-alive");
  ASSERT_TRUE(head.chunked);
  // The chunks are collected until the body ends, so after is taken when the whole stream has
  // arrived.
  std::vector<std::string> chunks;
  while (auto chunk = connection.readChunk()) chunks.push_back(*chunk);
  const auto after = OpenAIProtocol::secondsSince1970();

  std::string body;
  for (const auto& chunk : chunks) body += chunk;
  auto payloads = eventPayloads(body);
  // Five events: the role, the two pieces "Hel" and "lo", the finish and the closing [DONE].
  ASSERT_EQ(payloads.size(), 5u) << body;
  // Every event leaves as one piece of the body.
  ASSERT_EQ(chunks.size(), 5u);
  for (std::size_t i = 0; i < chunks.size(); ++i)
    EXPECT_EQ(chunks[i], "data: " + payloads[i] + "\n\n");

  EXPECT_EQ(payloads[4], "[DONE]");
  std::vector<json::object> events;
  // Stops before the fifth payload, since [DONE] is not JSON and would make the parser throw.
  for (std::size_t i = 0; i < 4; ++i) events.push_back(compactObject(payloads[i]));
  const json::value id = events[0].at("id");
  EXPECT_TRUE(std::regex_match(std::string(id.as_string()), kAnswerId)) << id;
  // The chunks of one answer share id, model and creation time, which is how a client recognises
  // them as one. The size check catches a member beyond the five compared here.
  for (const auto& event : events) {
    EXPECT_EQ(event.size(), 5u) << json::serialize(event);
    EXPECT_EQ(event.at("id"), id);
    EXPECT_EQ(event.at("object"), "chat.completion.chunk");
    EXPECT_EQ(event.at("model"), kModel);
    EXPECT_EQ(event.at("created"), events[0].at("created"));
    EXPECT_EQ(event.at("choices").as_array().size(), 1u);
  }
  EXPECT_GE(events[0].at("created").as_int64(), before);
  EXPECT_LE(events[0].at("created").as_int64(), after);
  auto choice = [&](std::size_t i) { return events[i].at("choices").at(0).as_object(); };
  // Comparing whole objects also proves absence: a finish_reason in one of the first three chunks,
  // or content in the last, would break equality.
  EXPECT_EQ(choice(0), (json::object{{"index", 0}, {"delta", {{"role", "assistant"}}}}));
  EXPECT_EQ(choice(1), (json::object{{"index", 0}, {"delta", {{"content", "Hel"}}}}));
  EXPECT_EQ(choice(2), (json::object{{"index", 0}, {"delta", {{"content", "lo"}}}}));
  EXPECT_EQ(choice(3),
            (json::object{{"index", 0}, {"delta", json::object{}}, {"finish_reason", "stop"}}));

  // The one entry of the answer grew piece by piece to the whole text.
  ASSERT_TRUE(awaitLoggedMessage("Hello"));
  // The earlier wait matters here, because the end of the reply does not promise that the last
  // piece is already in the log.
  auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].source, "OpenAIProtocol");
  EXPECT_EQ(logged[0].level, LogLevel::info);
  // Created empty at the role, grown by each piece, then marked finished.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // "Hello" is expected twice because marking the entry finished is a change that leaves the text
  // as it was. Once the time limit has passed, the comparison runs on whatever was seen, so a
  // missing change shows up as a readable difference and not as an endless loop.
  for (;;) {
    std::unique_lock lock(seenMutex);
    if (seen.size() >= 4 || std::chrono::steady_clock::now() > giveUp) {
      EXPECT_THAT(seen, ElementsAre("", "Hel", "Hello", "Hello"));
      break;
    }
    // The lock must be released before the sleep, or the subscriber could not add the change this
    // loop waits for.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The connection stays usable after the stream's end.
  EXPECT_EQ(connection.get("/v1/models").status, 200u);
}

// The role in the first chunk comes from the provider's turn and is not a fixed "assistant".
TEST_F(OpenAIProtocolTest, StreamedAnswerCarriesTheProvidersRole) {
  provider->role = "user";
  HttpReply reply = client().post(kChat, chatBody({message("user", "Hi")}, "true"));
  auto payloads = eventPayloads(reply.body);
  ASSERT_FALSE(payloads.empty());
  EXPECT_EQ(json::parse(payloads[0]).at("choices").at(0).at("delta"),
            (json::object{{"role", "user"}}));
}

// With no pieces, three events remain: the role, the finish and [DONE]. A client thus still gets a
// finish reason for an empty answer.
TEST_F(OpenAIProtocolTest, StreamedAnswerWithoutPiecesStillCompletes) {
  provider->pieces = [](const auto&) { return std::vector<std::string>{}; };
  HttpReply reply = client().post(kChat, chatBody({message("user", "Hi")}, "true"));
  auto payloads = eventPayloads(reply.body);
  ASSERT_EQ(payloads.size(), 3u) << reply.body;
  EXPECT_EQ(json::parse(payloads[1]).at("choices").at(0).at("finish_reason"), "stop");
  EXPECT_EQ(payloads[2], "[DONE]");
}

// A stream that fails before it begins is answered like a whole request, with the
// failure's status (the SDKs raise typed errors and retry throttling); one that fails
// after it began ends with one error event before "data: [DONE]".
TEST_F(OpenAIProtocolTest, FailedStreamsGetAStatusBeforeTheyBeginAndAnErrorEventAfter) {
  // A failure is thrown before the turn begins. With breakAfterPieces set, the turn stops after
  // that many pieces, either by throwing midwayFailure or, if that is null, by ending without its
  // completion. Midway cases keep status 200, since the head has already been sent.
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::optional<std::size_t> breakAfterPieces;
    std::exception_ptr midwayFailure;
    unsigned status;
    std::vector<std::string> contentBeforeError;
    std::string messagePart;
    std::string loggedText;  // empty: nothing logged
  };
  // One case a line or two, laid out by hand.
  // clang-format off
  const std::vector<Case> cases = {
      {"no client before the turn", std::make_exception_ptr(BedrockClientNotFoundError()), std::nullopt,
       nullptr, 503, {}, "bedrockClient not found", ""},
      {"unknown model before the turn", std::make_exception_ptr(bedrock::UnknownModelError()),
       std::nullopt, nullptr, 404, {}, "Unknown model ID", ""},
      {"throttled before the turn",
       std::make_exception_ptr(BedrockError(429, "ThrottlingException", "Too many requests")), std::nullopt,
       nullptr, 429, {}, "Too many requests", ""},
      {"refused before the turn",
       std::make_exception_ptr(BedrockError(403, "AccessDeniedException", "No access")), std::nullopt,
       nullptr, 403, {}, "No access", ""},
      {"thrown midway", nullptr, 1,
       std::make_exception_ptr(BedrockError(std::nullopt, "modelStreamErrorException", "Model stream error")),
       200, {"Hel"}, "Model stream error", "Hel"},
      {"turn ended midway without completing", nullptr, 1, nullptr, 200, {"Hel"}, "", "Hel"},
      {"turn ended after every piece without completing", nullptr, 2, nullptr, 200, {"Hel", "lo"}, "",
       "Hello"},
  };
  // clang-format on

  auto connection = client();
  // All three provider settings are assigned in each round and the log is cleared, so no case
  // inherits from the one before. The shared connection also shows that neither kind of failure
  // ends it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs->clear();
    provider->failure = c.failure;
    provider->breakAfterPieces = c.breakAfterPieces;
    provider->midwayFailure = c.midwayFailure;

    HttpReply reply = connection.post(kChat, chatBody({message("user", "Hi")}, "true"));
    ASSERT_EQ(reply.status, c.status) << reply.body;
    json::object error;
    if (c.status != 200) {
      EXPECT_EQ(reply.header("Content-Type"), "application/json");
      error = json::parse(reply.body).as_object();
    } else {
      EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
      auto payloads = eventPayloads(reply.body);
      // One role event, the content, then the error and [DONE]. For "Hel" that is 1 + 1 + 2 = 4.
      // With both pieces delivered it is 5, the same as for a successful stream, so the count
      // alone does not reveal the failure and the events are checked one by one.
      const std::size_t expected = 1 + c.contentBeforeError.size() + 2;
      ASSERT_EQ(payloads.size(), expected) << reply.body;
      EXPECT_EQ(reply.chunks.size(), expected);
      std::size_t at = 0;
      EXPECT_EQ(json::parse(payloads[at++]).at("choices").at(0).at("delta"),
                (json::object{{"role", "assistant"}}));
      for (const auto& text : c.contentBeforeError) {
        EXPECT_EQ(json::parse(payloads[at++]).at("choices").at(0).at("delta"),
                  (json::object{{"content", text}}));
      }
      // The error event holds the same object as the body of an error reply, so both branches fill
      // one variable and share the checks below.
      error = compactObject(payloads[at++]);
      EXPECT_EQ(payloads[at], "[DONE]");
    }
    EXPECT_THAT(memberNames(error), ElementsAre("error"));
    const json::object& detail = error.at("error").as_object();
    EXPECT_THAT(memberNames(detail), ElementsAre("message", "type", "param", "code"));
    // An empty messagePart matches any text. The following line therefore demands separately that
    // some message is present, which is all that is known of a turn that merely stopped.
    EXPECT_THAT(std::string(detail.at("message").as_string()), HasSubstr(c.messagePart));
    EXPECT_FALSE(detail.at("message").as_string().empty());
    EXPECT_FALSE(detail.at("type").as_string().empty());

    // A turn that failed before it began leaves no entry, while one broken midway keeps the text
    // that had arrived. The number of entries is read only after the wait, when the partial text
    // is complete.
    if (c.loggedText.empty()) {
      EXPECT_TRUE(entries().empty());
    } else {
      ASSERT_TRUE(awaitLoggedMessage(c.loggedText));
      EXPECT_EQ(entries().size(), 1u);
    }
  }
  // With the script cleared, the connection that carried all the failures must give a normal
  // stream of five events again.
  provider->failure = nullptr;
  provider->breakAfterPieces.reset();
  EXPECT_EQ(
      eventPayloads(connection.post(kChat, chatBody({message("user", "Hi")}, "true")).body).size(),
      5u);
}

TEST_F(OpenAIProtocolTest, ModelListIsTheCatalogue) {
  auto connection = client();
  HttpReply reply = connection.get("/v1/models");
  ASSERT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  const json::object document = compactObject(reply.body);
  EXPECT_EQ(document.size(), 2u);
  EXPECT_EQ(document.at("object"), "list");
  const json::array& data = document.at("data").as_array();
  const auto catalogue = bedrock::availableModels();
  // The number is fixed on both sides, so adding or removing a model in the catalogue means
  // changing this test, and the last index below with it. Fatal checks guard the indexing that
  // follows.
  ASSERT_EQ(data.size(), 14u);
  ASSERT_EQ(catalogue.size(), 14u);
  EXPECT_EQ(data[0].at("id"), "anthropic.claude-opus-4-6-v1");
  EXPECT_EQ(data[13].at("id"), "anthropic.claude-instant-v1");
  for (std::size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    // The list follows the order of the catalogue, so entries are compared position by position.
    EXPECT_EQ(data[i].as_object(), (json::object{{"id", catalogue[i]->modelId()},
                                                 {"object", "model"},
                                                 {"owned_by", "AWS Bedrock"}}));
  }
  // Listing models is answered from the catalogue alone: it makes no model call and leaves nothing
  // in the log.
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_TRUE(entries().empty());
  // The same document every time.
  EXPECT_EQ(connection.get("/v1/models").body, reply.body);
}

// Each bad body is followed by a good request on the same connection, so a decoding error may not
// close it or leave unread bytes that the next request would trip over.
TEST_F(OpenAIProtocolTest, BodiesThatDoNotDecodeAre400AndTheConnectionServesOn) {
  // One case a line or two, laid out by hand.
  // clang-format off
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"model\":"},
      {"empty", ""},
      {"an array", "[]"},
      {"no model", R"({"messages":[]})"},
      {"no messages", R"({"model":"m"})"},
      {"messages not a list", R"({"model":"m","messages":{}})"},
      {"model not text", R"({"model":7,"messages":[]})"},
      {"content a number", R"({"model":"m","messages":[{"role":"user","content":5}]})"},
      {"part without text",
       R"({"model":"m","messages":[{"role":"user","content":[{"type":"text"}]}]})"},
      {"stream not a Boolean", R"({"model":"m","messages":[],"stream":"yes"})"},
      {"two documents", R"({"model":"m","messages":[]} {})"},
  };
  // clang-format on
  auto connection = client();
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    HttpReply reply = connection.post(kChat, body);
    EXPECT_EQ(reply.status, 400u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    const json::object error = json::parse(reply.body).as_object();
    EXPECT_THAT(memberNames(error.at("error").as_object()),
                ElementsAre("message", "type", "param", "code"));
    EXPECT_EQ(error.at("error").at("type"), "invalid_request_error");
    EXPECT_EQ(connection.get("/v1/models").status, 200u);
  }
  // Decoding comes before any model call, so none of the bad bodies may reach the provider or the
  // log.
  EXPECT_TRUE(provider->calls().empty());
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(connection.post(kChat, chatBody({message("user", "Hi")})).status, 200u);
}

// The table separates whose fault a failure is. Bedrock's 400, 403 and 429 concern the request and
// pass through unchanged. Its own 500 and a lost connection become 502, and a timeout 504, because
// here the gateway reports on a service behind it. A missing client gives 503, an unknown model
// 404, and an error of no known type 500.
TEST_F(OpenAIProtocolTest, ProviderFailuresBecomeOpenAIErrorsWithFittingStatuses) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    unsigned status;
    std::string messagePart;
  };
  // One case a line or two, laid out by hand.
  // clang-format off
  const std::vector<Case> cases = {
      {"unknown model", std::make_exception_ptr(bedrock::UnknownModelError()), 404,
       "Unknown model ID"},
      {"no Bedrock client", std::make_exception_ptr(BedrockClientNotFoundError()), 503,
       "bedrockClient not found"},
      {"throttling",
       std::make_exception_ptr(BedrockError(429, "ThrottlingException", "Too many requests")), 429,
       "Too many requests"},
      {"validation",
       std::make_exception_ptr(BedrockError(400, "ValidationException", "Input is too long")), 400,
       "Input is too long"},
      {"access denied",
       std::make_exception_ptr(
           BedrockError(403, "AccessDeniedException", "You don't have access to the model")),
       403, "You don't have access to the model"},
      {"Bedrock internal error",
       std::make_exception_ptr(BedrockError(500, "InternalServerException", "Try again")), 502,
       "Try again"},
      {"Bedrock unreachable",
       std::make_exception_ptr(BedrockError::transport("Could not connect to the service")), 502,
       "Could not connect to the service"},
      {"Bedrock timed out", std::make_exception_ptr(BedrockError::timeout("No answer in time")),
       504, "No answer in time"},
      // Kinds are told apart by type: the same words in another error are no model error.
      {"an unrelated error worded like one",
       std::make_exception_ptr(halvex::DomainError("Velkora", 101, "Unknown model ID")), 500,
       "Unknown model ID"},
  };
  // clang-format on
  auto connection = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider->failure = c.failure;
    HttpReply reply = connection.post(kChat, chatBody({message("user", "Hi")}));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    const json::object error = json::parse(reply.body).as_object();
    const json::object& detail = error.at("error").as_object();
    EXPECT_THAT(memberNames(detail), ElementsAre("message", "type", "param", "code"));
    EXPECT_THAT(std::string(detail.at("message").as_string()), HasSubstr(c.messagePart));
    EXPECT_FALSE(detail.at("type").as_string().empty());
  }
  // A failed whole answer logs nothing, unlike a stream broken midway, which keeps its partial
  // text.
  EXPECT_TRUE(entries().empty());
  provider->failure = nullptr;
  EXPECT_EQ(connection.post(kChat, chatBody({message("user", "Hi")})).status, 200u);
}

// The protocol must look up the module's log manager for each answer. Had it kept the one present
// when the fixture created it, the replaced store would go on filling and the new one would stay
// empty.
TEST_F(OpenAIProtocolTest, LogsGoToTheModulesManagerAsItIsAtEachAnswer) {
  auto connection = client();
  // Without a manager, both forms of answer must still succeed; they are just not recorded.
  group().run(module->setLogManager(nullptr));
  EXPECT_EQ(connection.post(kChat, chatBody({message("user", "Hi")})).status, 200u);
  EXPECT_EQ(
      eventPayloads(connection.post(kChat, chatBody({message("user", "Hi")}, "true")).body).size(),
      5u);
  EXPECT_TRUE(entries().empty());

  auto later = AppendableLogManager::make();
  group().run(module->setLogManager(later));
  EXPECT_EQ(connection.post(kChat, chatBody({message("user", "Hi")})).status, 200u);
  // A fatal check, since the next line reads the first entry.
  ASSERT_EQ(later->entries().size(), 1u);
  EXPECT_EQ(later->entries()[0].message, "Hello");
  // After the switch the earlier store must stay as it was, so an answer goes to the current
  // manager and not to both.
  EXPECT_TRUE(entries().empty());
}

// A second call with another provider returns the existing protocol and ignores the new argument.
// Callers that want a different provider cannot get it by asking the same module again.
TEST_F(OpenAIProtocolTest, ModuleKeepsTheFirstProtocolAndItsRoutes) {
  auto other = std::make_shared<ScriptedModelProvider>();
  auto again = group().run(module->getChatProtocol(other));
  EXPECT_EQ(again, protocol);
  EXPECT_EQ(module->openAIProtoocl(), protocol);
  EXPECT_EQ(protocol->name(), "OpenAI");
  auto* openAI = dynamic_cast<OpenAIProtocol*>(protocol.get());
  ASSERT_NE(openAI, nullptr);
  EXPECT_EQ(openAI->llmProvider(), provider);

  auto routes = protocol->routes();
  ASSERT_EQ(routes.size(), 2u);
  // The order of routes() is part of what is tested: the chat route first, the model list second.
  // A route of another class gives a null pointer, which the check below catches before it is
  // used.
  auto* post = dynamic_cast<VaporRoute*>(routes[0].get());
  auto* get = dynamic_cast<VaporRoute*>(routes[1].get());
  ASSERT_TRUE(post && get);
  EXPECT_THAT(post->path(), ElementsAre("v1", "chat", "completions"));
  EXPECT_THAT(get->path(), ElementsAre("v1", "models"));

  // Requests still reach the first provider.
  EXPECT_EQ(client().post(kChat, chatBody({message("user", "Hi")})).status, 200u);
  EXPECT_EQ(provider->calls().size(), 1u);
  EXPECT_TRUE(other->calls().empty());
}

// Opens 100 streams at once and checks that no text, id or log entry crosses from one to another.
// The user prompt "s7" marks everything that belongs to stream 7.
TEST_F(OpenAIProtocolTest, HundredConcurrentStreamsArriveByteExact) {
  constexpr std::size_t kStreams = 100;
  constexpr std::size_t kPieces = 20;
  // Depends on the prompt alone, so the test can compute the expected pieces again without sharing
  // state with the provider. Every third piece, starting with the first, ends in a line feed and a
  // quoted "é", the others in a space: "s7/0\n\"é\" ", then "s7/1 ". These characters would show
  // broken escaping, framing or UTF-8.
  auto piecesOf = [](const std::string& prompt) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < kPieces; ++i)
      pieces.push_back(prompt + "/" + std::to_string(i) + (i % 3 ? " " : "\n\"é\" "));
    return pieces;
  };
  provider->pieces = [&](const ScriptedModelProvider::Call& call) {
    return piecesOf(call.userPrompt);
  };
  // No stream sends a piece before every stream has begun: all are open at once.
  provider->beforePiece = [this](const auto&, std::size_t index) -> boost::asio::awaitable<void> {
    // Only the first piece waits, so the gate is passed once per stream.
    if (index != 0) co_return;
    // Waits on a timer of the coroutine's own executor. A blocking sleep would hold an event loop
    // thread that other streams need to begin, and the gate might then never open.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (provider->calls().size() < kStreams) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };

  std::vector<std::unique_ptr<TestHttpClient>> clients;
  // All requests are sent before one reply is read. Reading inside this loop would wait for ever:
  // the first stream sends no piece until all 100 calls have been made.
  for (std::size_t i = 0; i < kStreams; ++i) {
    clients.push_back(std::make_unique<TestHttpClient>(running->port()));
    clients.back()->send(boost::beast::http::verb::post, kChat,
                         chatBody({message("user", "s" + std::to_string(i))}, "true"));
  }

  std::set<std::string> ids;
  for (std::size_t i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    HttpReply reply = clients[i]->read();
    ASSERT_EQ(reply.status, 200u);
    auto payloads = eventPayloads(reply.body);
    // 20 pieces plus the role, the finish and [DONE] make 23 events, and the chunk count shows
    // that each travelled in a chunk of its own.
    ASSERT_EQ(payloads.size(), kPieces + 3);
    ASSERT_EQ(reply.chunks.size(), kPieces + 3);
    const auto expected = piecesOf("s" + std::to_string(i));
    json::object first = compactObject(payloads[0]);
    ids.insert(std::string(first.at("id").as_string()));
    for (std::size_t p = 0; p < kPieces; ++p) {
      // The role takes payload 0, so piece p is in payload p + 1.
      json::object event = compactObject(payloads[p + 1]);
      EXPECT_EQ(event.at("id"), first.at("id"));
      EXPECT_EQ(event.at("choices").at(0).at("delta"), (json::object{{"content", expected[p]}}));
    }
    EXPECT_EQ(compactObject(payloads[kPieces + 1]).at("choices").at(0).at("finish_reason"), "stop");
    EXPECT_EQ(payloads[kPieces + 2], "[DONE]");
  }
  // A set drops duplicates, so a full count means that no two answers share an id.
  EXPECT_EQ(ids.size(), kStreams);

  // Each answer's log entry holds exactly its own text.
  for (std::size_t i = 0; i < kStreams; ++i) {
    // Entries are searched by their text because the order in which concurrent answers enter the
    // log is not fixed.
    std::string whole;
    for (const auto& piece : piecesOf("s" + std::to_string(i))) whole += piece;
    EXPECT_TRUE(awaitLoggedMessage(whole)) << i;
  }
  // Together with the search above, this rules out extra entries: 100 distinct texts were found,
  // and there are exactly 100 entries.
  EXPECT_EQ(entries().size(), kStreams);
}

TEST_F(OpenAIProtocolTest, ClientLeavingMidStreamLeavesTheServerServing) {
  // Atomic because this thread sets it while the provider's coroutine reads it on the event loop.
  std::atomic<bool> release{false};
  provider->pieces = [](const auto&) { return std::vector<std::string>{"one ", "two ", "three"}; };
  provider->beforePiece = [&](const auto&, std::size_t index) -> boost::asio::awaitable<void> {
    // The first two pieces pass freely and the third is held back, so the stream is certain to be
    // open when the client closes its connection.
    if (index < 2) co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    while (!release) {
      timer.expires_after(std::chrono::milliseconds(1));
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  };

  {
    // The inner scope ends the client's life before the release, so nothing on this side still
    // holds the connection when the third piece is sent.
    auto leaving = client();
    leaving.send(boost::beast::http::verb::post, kChat, chatBody({message("user", "Hi")}, "true"));
    ASSERT_EQ(leaving.readHead().status, 200u);
    ASSERT_TRUE(leaving.readChunk());  // role
    auto piece = leaving.readChunk();
    // A fatal check, because the optional is dereferenced on the next line.
    ASSERT_TRUE(piece);
    EXPECT_THAT(*piece, HasSubstr("one "));
    leaving.close();
  }
  // The client is gone; the turn goes on to its end and its entry is complete.
  release = true;
  // The complete text proves that the turn was neither cancelled nor cut short when its reader
  // left, since "three" was produced only after the close.
  EXPECT_TRUE(awaitLoggedMessage("one two three"));

  auto next = client();
  EXPECT_EQ(next.get("/v1/models").status, 200u);
  // Six events: the role, three pieces, the finish and [DONE]. The flag stays set, so the hook no
  // longer holds the third piece back.
  EXPECT_EQ(eventPayloads(next.post(kChat, chatBody({message("user", "Hi")}, "true")).body).size(),
            6u);
}

}  // namespace
}  // namespace velkora
