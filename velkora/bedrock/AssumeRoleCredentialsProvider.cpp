/*
 * Trades one set of AWS credentials for a role's temporary ones. assumeRole takes keys from the
 * source provider, builds a form-encoded STS request, signs it with those keys, sends it and picks
 * the new keys out of the XML answer with xmlElementText. URL, headers and body must be final
 * before signRequest runs, because a SigV4 signature covers the request's content. Failures
 * detected here go through fail, so they share one error domain and code; nothing is kept between
 * calls.
 */
#include "velkora/bedrock/AssumeRoleCredentialsProvider.h"

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsEndpoints.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/CanonicalUri.h"
#include "velkora/bedrock/CredentialRedaction.h"
#include "velkora/bedrock/SigV4Signer.h"

namespace velkora::bedrock {
namespace {

[[noreturn]] void fail(const std::string& description) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain),
                            static_cast<int>(AwsCredentialError::assumeRoleFailed), description);
}

// Decodes in one pass and never rescans its own output, so a doubly escaped "&amp;lt;" becomes
// "&lt;" and not "<".
std::string decodeEntities(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result += text[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool matched = false;
    for (const auto& [entity, c] : entities) {
      if (text.substr(i, entity.size()) == entity) {
        result += c;
        // The loop's own ++i takes the last step: for "&lt;" this adds 3 and the loop adds 1.
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    // An ampersand that starts none of the five entities stays as it is, so "&#39;" passes through
    // undecoded.
    if (!matched) result += '&';
  }
  return result;
}

}  // namespace

// A plain text search, not an XML parser: an opening tag with attributes does not match, and the
// first closing tag ends the text. An empty element gives an empty string, which callers must tell
// apart from none.
std::optional<std::string> xmlElementText(std::string_view xml, std::string_view tag,
                                          std::size_t from) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  auto start = xml.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  auto end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return decodeEntities(xml.substr(start, end - start));
}

boost::asio::awaitable<AwsCredentials> assumeRole(const AssumeRoleSource& role,
                                                  const std::string& profileName,
                                                  AwsCredentialsProvider& source,
                                                  halvex::net::HttpClient& http) {
  AwsCredentials sourceCredentials = co_await source.credentials();
  // One clock reading serves both the default session name and the signature.
  auto now = std::chrono::system_clock::now();
  std::string sessionName = role.sessionName;
  if (sessionName.empty()) {
    sessionName =
        "velkora-" +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
  }
  // The ARN, session name and external ID are free text, so they are encoded: a raw "&" in one
  // would start a new form field.
  std::string body = "Action=AssumeRole&Version=2011-06-15&RoleArn=" + uriEncode(role.roleArn) +
                     "&RoleSessionName=" + uriEncode(sessionName);
  if (role.durationSeconds) body += "&DurationSeconds=" + std::to_string(*role.durationSeconds);
  if (role.externalId) body += "&ExternalId=" + uriEncode(*role.externalId);

  halvex::net::HttpRequest request;
  request.method = "POST";
  request.url = stsEndpoint(role.region) + "/";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  request.body = std::move(body);
  request.idleTimeout = std::chrono::seconds(30);
  // The global endpoint signs for us-east-1.
  signRequest(request, sourceCredentials, role.region.empty() ? "us-east-1" : role.region, "sts",
              now);

  const std::string what =
      "Assuming role " + role.roleArn + " for AWS profile \"" + profileName + "\"";
  halvex::net::HttpResponse response;
  try {
    response = co_await http.send(std::move(request));
  } catch (const halvex::net::HttpError& error) {
    // Only HttpError is translated; other exceptions from the client reach the caller unchanged.
    fail(what + " failed: " + error.what() + ". Check the network connection.");
  }
  if (response.status != 200) {
    // STS quotes a refused signature's canonical request, session token included, and
    // may echo the source credentials in other shapes.
    SecretValues secrets;
    secrets.add(sourceCredentials.secretAccessKey);
    if (sourceCredentials.sessionToken) secrets.add(*sourceCredentials.sessionToken);
    // An answer without a Code element, such as a proxy's error page, is reported by its status,
    // for example "HTTP 503".
    std::string code = secrets.redact(redactCredentials(
        xmlElementText(response.body, "Code").value_or("HTTP " + std::to_string(response.status))));
    std::string message =
        secrets.redact(redactCredentials(xmlElementText(response.body, "Message").value_or("")));
    fail(what + " failed: " + code + (message.empty() ? "" : ": " + message) +
         ". Check role_arn and that the source credentials may assume it.");
  }
  // The offset of this block is where the four searches below start, so an element of the same
  // name earlier in the answer is not picked up.
  auto block = response.body.find("<Credentials>");
  if (block == std::string::npos) fail(what + " failed: the STS answer holds no credentials.");
  AwsCredentials credentials;
  auto id = xmlElementText(response.body, "AccessKeyId", block);
  auto secret = xmlElementText(response.body, "SecretAccessKey", block);
  auto token = xmlElementText(response.body, "SessionToken", block);
  auto expiration = xmlElementText(response.body, "Expiration", block);
  if (!id || !secret || !token || id->empty() || secret->empty()) {
    fail(what + " failed: the STS answer lacks the keys.");
  }
  credentials.accessKeyId = *id;
  credentials.secretAccessKey = *secret;
  credentials.sessionToken = *token;
  // A missing Expiration leaves the field unset, but one that does not parse is an error, so that
  // credentials with a garbled end time do not pass for ones without any.
  if (expiration) {
    credentials.expiration = parseIso8601(*expiration);
    if (!credentials.expiration)
      fail(what + " failed: the STS answer has an unreadable Expiration.");
  }
  co_return credentials;
}

}  // namespace velkora::bedrock
