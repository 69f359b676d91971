#include "velkora/bedrock/SsoCredentialsProvider.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsEndpoints.h"
#include "velkora/bedrock/AwsTime.h"
#include "velkora/bedrock/SigV4Signer.h"

namespace velkora::bedrock {
namespace {

namespace json = boost::json;

[[noreturn]] void fail(AwsCredentialError code, const std::string& description) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain), static_cast<int>(code), description);
}

[[noreturn]] void loginRequired(const std::string& profileName, const std::string& reason) {
  fail(AwsCredentialError::ssoLoginRequired,
       reason + " Run `aws sso login --profile " + profileName + "`.");
}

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

std::string stringMember(const json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->value().is_string()) return {};
  return std::string(found->value().as_string());
}

std::optional<json::object> readJsonObject(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  boost::system::error_code error;
  auto value = json::parse(text.str(), error);
  if (error || !value.is_object()) return std::nullopt;
  return value.as_object();
}

// Replaces the cache file in one step, readable by its owner only, so a reader
// never sees half a token.
bool writeJsonObject(const std::filesystem::path& file, const json::object& object) {
  std::string text = json::serialize(object);
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Exchanges the refresh token for a new access token; none when that is not
// possible (no refresh data, registration expired, the service said no).
boost::asio::awaitable<std::optional<std::string>> refreshAccessToken(
    const SsoSource& sso, const std::filesystem::path& cacheFile, json::object cache,
    halvex::net::HttpClient& http) {
  std::string refreshToken = stringMember(cache, "refreshToken");
  std::string clientId = stringMember(cache, "clientId");
  std::string clientSecret = stringMember(cache, "clientSecret");
  auto registrationExpires = parseIso8601(stringMember(cache, "registrationExpiresAt"));
  auto now = std::chrono::system_clock::now();
  if (!sso.sessionName || refreshToken.empty() || clientId.empty() || clientSecret.empty() ||
      !registrationExpires || *registrationExpires <= now) {
    co_return std::nullopt;
  }
  halvex::net::HttpRequest request;
  request.method = "POST";
  request.url = ssoOidcEndpoint(sso.ssoRegion) + "/token";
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
    co_return std::nullopt;
  }
  if (response.status != 200) co_return std::nullopt;
  boost::system::error_code error;
  auto answer = json::parse(response.body, error);
  if (error || !answer.is_object()) co_return std::nullopt;
  const auto& object = answer.as_object();
  std::string accessToken = stringMember(object, "accessToken");
  auto expiresIn = object.find("expiresIn");
  if (accessToken.empty() || expiresIn == object.end() || !expiresIn->value().is_number()) {
    co_return std::nullopt;
  }
  auto seconds = expiresIn->value().to_number<double>();
  cache["accessToken"] = accessToken;
  cache["expiresAt"] = formatIso8601(now + std::chrono::seconds(static_cast<long long>(seconds)));
  if (auto newRefresh = stringMember(object, "refreshToken"); !newRefresh.empty()) {
    cache["refreshToken"] = newRefresh;
  }
  // A cache that cannot be written only costs a refresh next time.
  writeJsonObject(cacheFile, cache);
  co_return accessToken;
}

}  // namespace

std::filesystem::path ssoTokenCachePath(const SsoSource& sso) {
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home != nullptr ? home : "";
  return base / ".aws" / "sso" / "cache" /
         (sha1Hex(sso.sessionName ? *sso.sessionName : sso.startUrl) + ".json");
}

boost::asio::awaitable<AwsCredentials> fetchSsoRoleCredentials(const SsoSource& sso,
                                                               const std::string& profileName,
                                                               halvex::net::HttpClient& http) {
  auto cacheFile = ssoTokenCachePath(sso);
  auto cache = readJsonObject(cacheFile);
  if (!cache) {
    loginRequired(profileName, "There is no SSO login for AWS profile \"" + profileName + "\".");
  }
  std::string accessToken = stringMember(*cache, "accessToken");
  auto expiresAt = parseIso8601(stringMember(*cache, "expiresAt"));
  if (accessToken.empty() || !expiresAt) {
    loginRequired(profileName, "The SSO login of AWS profile \"" + profileName + "\" is unreadable.");
  }
  auto now = std::chrono::system_clock::now();
  if (*expiresAt - now < std::chrono::minutes(15)) {
    auto refreshed = co_await refreshAccessToken(sso, cacheFile, *cache, http);
    if (refreshed) {
      accessToken = *refreshed;
    } else if (*expiresAt <= now) {
      loginRequired(profileName, "The SSO login of AWS profile \"" + profileName + "\" has expired.");
    }
  }

  halvex::net::HttpRequest request;
  request.url = ssoPortalEndpoint(sso.ssoRegion) + "/federation/credentials?role_name=" +
                uriEncode(sso.roleName) + "&account_id=" + uriEncode(sso.accountId);
  request.headers = {{"x-amz-sso_bearer_token", accessToken}};
  request.idleTimeout = std::chrono::seconds(30);
  halvex::net::HttpResponse response;
  try {
    response = co_await http.send(std::move(request));
  } catch (const halvex::net::HttpError& error) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "Getting the SSO role credentials of AWS profile \"" + profileName + "\" failed: " +
             error.what() + ". Check the network connection.");
  }
  boost::system::error_code error;
  auto answer = json::parse(response.body, error);
  std::string message;
  if (!error && answer.is_object()) message = stringMember(answer.as_object(), "message");
  if (response.status == 401 || response.status == 403) {
    loginRequired(profileName, "The SSO login of AWS profile \"" + profileName +
                                   "\" was refused" + (message.empty() ? "" : " (" + message + ")") +
                                   ".");
  }
  if (response.status != 200 || error || !answer.is_object()) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "Getting the SSO role credentials of AWS profile \"" + profileName + "\" failed (HTTP " +
             std::to_string(response.status) + (message.empty() ? "" : ": " + message) +
             "). Check sso_account_id and sso_role_name.");
  }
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
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    fail(AwsCredentialError::ssoRoleCredentialsFailed,
         "The SSO portal's answer for AWS profile \"" + profileName + "\" lacks the keys.");
  }
  if (!token.empty()) credentials.sessionToken = token;
  if (const auto* expiration = object.if_contains("expiration");
      expiration != nullptr && expiration->is_number()) {
    credentials.expiration = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(static_cast<long long>(expiration->to_number<double>())));
  }
  co_return credentials;
}

}  // namespace velkora::bedrock
