// fake-bedrock: a Bedrock Runtime stand-in for tests and benchmarks.
//
//   fake-bedrock [--port N] [--region R] [--api-key KEY]
//                [--access-key ID --secret-key SECRET [--session-token TOKEN]]
//                [--credential ID:SECRET[:TOKEN]]... [--clock-tolerance SECONDS]
//                [--exit-on-stdin-eof] [--model-script FILE] [--quote-canonical-request]
//
// Listens on 127.0.0.1 (port 0 picks a free one) and prints "PORT <n>" as the
// first line of standard output, then nothing else there. Requests must carry the
// bearer API key or a SigV4 signature of one of the credentials for the region
// (default us-west-2; service "bedrock"). Replies are scripted by the user prompt:
// see FakeBedrockScript.h; --model-script loads a model script from FILE, a JSON
// array of reply texts. Stops on SIGINT/SIGTERM, and with --exit-on-stdin-eof
// when its standard input closes (so it never outlives the test that started it).
// --quote-canonical-request: a signature that does not match is refused with the
// canonical request in the message, as the real service words it (the session
// token shows there).
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/json.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fake_bedrock/FakeBedrockServer.h"

namespace {

using velkora::testing::FakeCredential;

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "fake-bedrock: " << problem << "\n";
  std::exit(2);
}

FakeCredential parseCredential(const std::string& text) {
  FakeCredential credential;
  const auto first = text.find(':');
  if (first == std::string::npos) usage("--credential needs ID:SECRET[:TOKEN]");
  credential.accessKeyId = text.substr(0, first);
  const auto second = text.find(':', first + 1);
  credential.secretAccessKey = text.substr(first + 1, second - first - 1);
  if (second != std::string::npos) credential.sessionToken = text.substr(second + 1);
  return credential;
}

std::vector<std::string> readModelScript(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(text.str(), ec);
  if (ec || !parsed.is_array()) usage(path + " must hold a JSON array of texts");
  std::vector<std::string> replies;
  for (const auto& reply : parsed.get_array()) {
    if (!reply.is_string()) usage(path + " must hold a JSON array of texts");
    replies.emplace_back(reply.get_string());
  }
  return replies;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);

  unsigned short port = 0;
  std::string region = "us-west-2";
  std::optional<std::string> apiKey;
  std::vector<FakeCredential> credentials;
  std::optional<FakeCredential> single;
  std::chrono::seconds clockTolerance{300};
  bool quoteCanonicalRequest = false;
  bool exitOnStdinEof = false;
  std::vector<std::string> modelScript;

  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(flag + " needs a value");
      return argv[++i];
    };
    if (flag == "--port") {
      port = static_cast<unsigned short>(std::stoi(value()));
    } else if (flag == "--region") {
      region = value();
    } else if (flag == "--api-key") {
      apiKey = value();
    } else if (flag == "--access-key") {
      if (!single) single.emplace();
      single->accessKeyId = value();
    } else if (flag == "--secret-key") {
      if (!single) single.emplace();
      single->secretAccessKey = value();
    } else if (flag == "--session-token") {
      if (!single) single.emplace();
      single->sessionToken = value();
    } else if (flag == "--credential") {
      credentials.push_back(parseCredential(value()));
    } else if (flag == "--clock-tolerance") {
      clockTolerance = std::chrono::seconds(std::stoi(value()));
    } else if (flag == "--quote-canonical-request") {
      quoteCanonicalRequest = true;
    } else if (flag == "--exit-on-stdin-eof") {
      exitOnStdinEof = true;
    } else if (flag == "--model-script") {
      modelScript = readModelScript(value());
    } else {
      usage("unknown flag " + flag);
    }
  }
  if (single) {
    if (single->accessKeyId.empty() || single->secretAccessKey.empty()) {
      usage("--access-key and --secret-key go together");
    }
    credentials.push_back(*single);
  }
  if (credentials.empty() && !apiKey) usage("give --api-key and/or credentials to accept");

  boost::asio::io_context context;
  velkora::testing::FakeBedrockServer server(
      context,
      velkora::testing::RequestAuthenticator(std::move(credentials), std::move(apiKey), region,
                                             clockTolerance, quoteCanonicalRequest),
      port);
  server.script().playModel(std::move(modelScript));
  server.start();

  boost::asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });

  boost::asio::posix::stream_descriptor input(context);
  char sink[256];
  std::function<void(const boost::system::error_code&, std::size_t)> onInput;
  if (exitOnStdinEof) {
    input.assign(::dup(STDIN_FILENO));
    onInput = [&](const boost::system::error_code& ec, std::size_t) {
      if (ec) {
        context.stop();
        return;
      }
      input.async_read_some(boost::asio::buffer(sink), onInput);
    };
    input.async_read_some(boost::asio::buffer(sink), onInput);
  }

  std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  context.run();
  return 0;
}
