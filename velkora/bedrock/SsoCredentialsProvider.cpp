/*
 * Turns a stored AWS SSO login into short-lived role credentials. fetchSsoRoleCredentials() finds
 * the cached token file, reads the access token, refreshes it when it is close to expiring, and
 * then asks the SSO portal for the role's keys. Problems that a new login can solve end in
 * loginRequired(), other refusals in fail(), both as a DomainError. A failed refresh is not an
 * error by itself, because the old token may still be valid.
 */
#include "velkora/bedrock/SsoCredentialsProvider.h"

#include <openssl/evp.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsEndpoints.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/CanonicalUri.h"
#include "velkora/bedrock/CredentialRedaction.h"

namespace velkora::bedrock {
namespace {

namespace json = boost::json;

[[noreturn]] void fail(AwsCredentialError code, const std::string& description) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain), static_cast<int>(code),
                            description);
}

// Does not return, so callers may use an optional right after the check that led here. The reason
// must be a full sentence, as the login command is appended to it.
[[noreturn]] void loginRequired(const std::string& profileName, const std::string& reason) {
  fail(AwsCredentialError::ssoLoginRequired,
       reason + " Run `aws sso login --profile " + profileName + "`.");
}

// SHA-1 serves here to name a cache file, not to protect anything; its 20 bytes give a name of 40
// hex digits.
std::string sha1Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string result;
  for (unsigned int i = 0; i < length; ++i) {
    result += hex[digest[i] >> 4];
    result += hex[digest[i] & 0xF];
  }
  return result;
}

// A missing member and one of another type both give an empty string, so callers need to test only
// for empty().
std::string stringMember(const json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->value().is_string()) return {};
  return std::string(found->value().as_string());
}

// An unreadable file, malformed JSON and a JSON value that is not an object all give nullopt; the
// caller reports them alike as a missing login.
std::optional<json::object> readJsonObject(halvex::Env& env, const std::filesystem::path& file) {
  halvex::FileRead read = env.readFile(file, 1024 * 1024);
  if (!read.ok()) return std::nullopt;
  boost::system::error_code error;
  auto value = json::parse(read.contents, error);
  if (error || !value.is_object()) return std::nullopt;
  return value.as_object();
}

// Exchanges the refresh token for a new access token; none when that is not
// possible (no refresh data, registration expired, the service said no).
boost::asio::awaitable<std::optional<std::string>> refreshAccessToken(
    const SsoSource& sso, const std::filesystem::path& cacheFile, json::object cache,
    halvex::net::HttpClient& http, halvex::Env& env) {
  std::string refreshToken = stringMember(cache, "refreshToken");
  std::string clientId = stringMember(cache, "clientId");
  std::string clientSecret = stringMember(cache, "clientSecret");
  auto registrationExpires = parseIso8601(stringMember(cache, "registrationExpiresAt"));
  // Taken before the request is sent, so the time spent waiting for the answer shortens the
  // computed lifetime instead of extending it.
  auto now = env.now();
  // Only a login through a named session is refreshed. The client registration has an expiry of
  // its own and must still be valid, whatever the state of the access token.
  if (!sso.sessionName || refreshToken.empty() || clientId.empty() || clientSecret.empty() ||
      !registrationExpires || *registrationExpires <= now) {
    co_return std::nullopt;
  }
  halvex::net::HttpRequest request;
  request.method = "POST";
  request.url = ssoOidcEndpoint(sso.ssoRegion, env) + "/token";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::serialize(json::object{{"clientId", clientId},
                                              {"clientSecret", clientSecret},
                                              {"grantType", "refresh_token"},
                                              {"refreshToken", refreshToken}});
  request.idleTimeout = std::chrono::seconds(30);
  halvex::net::HttpResponse response;
  try {
    response = co_await http.send(std::move(request));
  } catch (const halvex::net::HttpError&) {
    // A network failure counts as no refresh, so the caller can go on with a token that has not
    // expired yet.
    co_return std::nullopt;
  }
  if (response.status != 200) co_return std::nullopt;
  boost::system::error_code error;
  auto answer = json::parse(response.body, error);
  if (error || !answer.is_object()) co_return std::nullopt;
  const auto& object = answer.as_object();
  std::string accessToken = stringMember(object, "accessToken");
  auto expiresIn = object.find("expiresIn");
  // An answer without a usable lifetime is dropped entirely, since the cache file needs an
  // expiresAt for the token to be readable next time.
  if (accessToken.empty() || expiresIn == object.end() || !expiresIn->value().is_number()) {
    co_return std::nullopt;
  }
  auto expiresAt = lifetimeEnd(now, expiresIn->value().to_number<double>());
  if (!expiresAt) co_return std::nullopt;
  // `cache` is this coroutine's own copy of the whole file. Changing members in place keeps the
  // others, such as the client registration, which the next refresh needs.
  cache["accessToken"] = accessToken;
  cache["expiresAt"] = formatIso8601(*expiresAt);
  // The service may hand out a new refresh token with the access token; when it does not, the old
  // one stays in the cache.
  if (auto newRefresh = stringMember(object, "refreshToken"); !newRefresh.empty()) {
    cache["refreshToken"] = newRefresh;
  }
  // The cache is replaced in one step, readable by its owner only, so a reader
  // never sees half a token. One that cannot be written only costs a refresh
  // next time.
  try {
    env.writeFileAtomically(cacheFile, json::serialize(cache), 0600);
  } catch (const halvex::EnvError&) {
  }
  co_return accessToken;
}

}  // namespace

// The end of a lifetime given in seconds by a service, or none when the number makes no sense. A
// value of 3600 gives `from` plus 3,600,000 ms.
std::optional<std::chrono::system_clock::time_point> lifetimeEnd(
    std::chrono::system_clock::time_point from, double seconds) {
  // Infinity and NaN are refused along with zero and negative values.
  if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
  // Capping at 366 days, before the multiplication and the cast, keeps a huge value within the
  // range of long long and of the clock.
  constexpr double kYear = 366.0 * 24 * 3600;
  return from + std::chrono::milliseconds(static_cast<long long>(std::min(seconds, kYear) * 1000));
}

std::optional<std::filesystem::path> ssoTokenCachePath(const SsoSource& sso, halvex::Env& env) {
  auto home = env.homeDirectory();
  if (!home) return std::nullopt;
  // The name is hashed from the session name if there is one, otherwise from the start URL. This
  // is the AWS CLI's own naming, so a login made with `aws sso login` is found here.
  return *home / ".aws" / "sso" / "cache" /
         (sha1Hex(sso.sessionName ? *sso.sessionName : sso.startUrl) + ".json");
}

// The arguments are references used across suspensions, so they must stay alive until the returned
// awaitable has finished.
boost::asio::awaitable<AwsCredentials> fetchSsoRoleCredentials(const SsoSource& sso,
                                                               const std::string& profileName,
                                                               halvex::net::HttpClient& http,
                                                               halvex::Env& env) {
  auto cacheFile = ssoTokenCachePath(sso, env);
  if (!cacheFile) {
    loginRequired(profileName,
                  "No home folder is known (HOME is not set), so the SSO login of "
                  "AWS profile \"" +
                      profileName + "\" cannot be found.");
  }
  auto cache = readJsonObject(env, *cacheFile);
  if (!cache) {
    loginRequired(profileName, "There is no SSO login for AWS profile \"" + profileName + "\".");
  }
  std::string accessToken = stringMember(*cache, "accessToken");
  auto expiresAt = parseIso8601(stringMember(*cache, "expiresAt"));
  // Without a readable expiry the token's age is unknown, so it is treated like a missing token
  // rather than tried.
  if (accessToken.empty() || !expiresAt) {
    loginRequired(profileName,
                  "The SSO login of AWS profile \"" + profileName + "\" is unreadable.");
  }
  auto now = env.now();
  // The difference is negative for an expired token, so this one test covers both expired and soon
  // expiring ones.
  if (*expiresAt - now < std::chrono::minutes(15)) {
    auto refreshed = co_await refreshAccessToken(sso, *cacheFile, *cache, http, env);
    if (refreshed) {
      accessToken = *refreshed;
    } else if (*expiresAt <= now) {
      loginRequired(profileName,
                    "The SSO login of AWS profile \"" + profileName + "\" has expired.");
    }
  }

  halvex::net::HttpRequest request;
  // Role name and account id come from configuration and are encoded, so a character such as '&'
  // cannot start another query parameter.
  request.url = ssoPortalEndpoint(sso.ssoRegion, env) +
                "/federation/credentials?role_name=" + uriEncode(sso.roleName) +
                "&account_id=" + uriEncode(sso.accountId);
  // The portal identifies the caller by this token, so the request carries no SigV4 signature.
  request.headers = {{"x-amz-sso_bearer_token", accessToken}};
  request.idleTimeout = std::chrono::seconds(30);
  halvex::net::HttpResponse response;
  try {
    response = co_await http.send(std::move(request));
  } catch (const halvex::net::HttpError& error) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "Getting the SSO role credentials of AWS profile \"" + profileName +
             "\" failed: " + error.what() + ". Check the network connection.");
  }
  boost::system::error_code error;
  // Parsed before the status is looked at, because error answers may carry a message too. A body
  // that is not JSON sets `error` instead of throwing, so the status can still be reported.
  auto answer = json::parse(response.body, error);
  std::string message;
  if (!error && answer.is_object())
    message = redactCredentials(stringMember(answer.as_object(), "message"));
  // Checked before the general failure, because a refused token calls for a new login, while other
  // statuses point to the account or role settings.
  if (response.status == 401 || response.status == 403) {
    loginRequired(profileName, "The SSO login of AWS profile \"" + profileName + "\" was refused" +
                                   (message.empty() ? "" : " (" + message + ")") + ".");
  }
  if (response.status != 200 || error || !answer.is_object()) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "Getting the SSO role credentials of AWS profile \"" + profileName + "\" failed (HTTP " +
             std::to_string(response.status) + (message.empty() ? "" : ": " + message) +
             "). Check sso_account_id and sso_role_name.");
  }
  // if_contains() gives null for a missing member, so a 200 answer of an unexpected shape ends in
  // an error of its own.
  const auto* role = answer.as_object().if_contains("roleCredentials");
  if (role == nullptr || !role->is_object()) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "The SSO portal's answer for AWS profile \"" + profileName + "\" holds no credentials.");
  }
  const auto& object = role->as_object();
  AwsCredentials credentials;
  credentials.accessKeyId = stringMember(object, "accessKeyId");
  credentials.secretAccessKey = stringMember(object, "secretAccessKey");
  std::string token = stringMember(object, "sessionToken");
  // stringMember() also gives empty for a key of the wrong type, so this catches missing, empty
  // and non-string keys alike.
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "The SSO portal's answer for AWS profile \"" + profileName + "\" lacks the keys.");
  }
  // An empty token stays unset, so signRequest() adds no X-Amz-Security-Token header for it.
  if (!token.empty()) credentials.sessionToken = token;
  // Without a numeric expiration the field stays unset, which
  // RefreshingCredentialsProvider::usable() takes as valid without a time limit.
  if (const auto* expiration = object.if_contains("expiration");
      expiration != nullptr && expiration->is_number()) {
    // Milliseconds since 1970, checked before the cast (a value beyond the
    // clock's range would be undefined): one past that range is no expiry at
    // all, one before 1970 has expired.
    double ms = expiration->to_number<double>();
    // Zero and negative values become the epoch, so usable() finds the set expired. Written as a
    // negation, the test would also catch NaN, for which each comparison is false.
    if (!(ms > 0)) {
      credentials.expiration = std::chrono::system_clock::time_point{};
    } else if (ms < 9.0e15) {  // about the year 287,000
      credentials.expiration = std::chrono::system_clock::time_point(
          std::chrono::milliseconds(static_cast<long long>(ms)));
    }
  }
  co_return credentials;
}

}  // namespace velkora::bedrock
