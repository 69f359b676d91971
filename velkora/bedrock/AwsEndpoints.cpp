/*
 * Builds the base URL of an AWS service from a region, unless the environment supplies one. Each
 * endpoint function tries overrideFor first and returns its result as is, so a region is checked
 * only when it is about to enter a host name. It then passes checkedRegion, and dnsSuffix picks
 * the domain from its prefix. Nothing is cached here: the variables are looked up again on every
 * call.
 */
#include "velkora/bedrock/AwsEndpoints.h"

#include <cctype>
#include <optional>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"

namespace velkora::bedrock {
namespace {

bool overridesIgnored(halvex::Env& env) {
  std::string flag = env.variable("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS").value_or("");
  // The cast to unsigned char matters because std::tolower is undefined for negative values.
  // "TRUE" and "True" count as set; "1" does not.
  for (auto& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return flag == "true";
}

std::optional<std::string> overrideFor(const char* serviceVariable, halvex::Env& env) {
  if (overridesIgnored(env)) return std::nullopt;
  for (const char* name : {serviceVariable, "AWS_ENDPOINT_URL"}) {
    std::string value = env.variable(name).value_or("");
    while (!value.empty() && value.back() == '/') value.pop_back();
    // A value made only of slashes is empty by now and counts as unset, so the next variable gets
    // its turn.
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// The partition decides the domain: China regions and the European sovereign
// cloud have their own.
std::string dnsSuffix(std::string_view region) {
  if (region.starts_with("cn-")) return "amazonaws.com.cn";
  if (region.starts_with("eusc-")) return "amazonaws.eu";
  return "amazonaws.com";
}

std::string checkedRegion(std::string_view region) {
  if (!isValidRegionName(region)) {
    throw halvex::DomainError(
        std::string(kAwsCredentialsDomain), static_cast<int>(AwsCredentialError::invalidRegion),
        "\"" + std::string(region.substr(0, 64)) +
            "\" is not an AWS region name. Choose a region such as \"us-west-2\".");
  }
  return std::string(region);
}

std::string serviceEndpoint(const char* variable, std::string_view hostPrefix,
                            std::string_view region, halvex::Env& env) {
  if (auto custom = overrideFor(variable, env)) return *custom;
  std::string name = checkedRegion(region);
  return "https://" + std::string(hostPrefix) + "." + name + "." + dnsSuffix(name);
}

}  // namespace

bool isValidRegionName(std::string_view region) {
  if (region.empty() || region.size() > 64) return false;
  if (!(region.front() >= 'a' && region.front() <= 'z')) return false;
  if (region.back() == '-') return false;
  char previous = 0;
  for (char c : region) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    // Dots, slashes and colons fail here, so a region cannot change the host around it. "us--west"
    // fails at its second hyphen, where previous is already '-'.
    if (!ok || (c == '-' && previous == '-')) return false;
    previous = c;
  }
  return true;
}

std::string bedrockRuntimeEndpoint(std::string_view region, halvex::Env& env) {
  return serviceEndpoint("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "bedrock-runtime", region, env);
}

std::string stsEndpoint(std::string_view region, halvex::Env& env) {
  if (auto custom = overrideFor("AWS_ENDPOINT_URL_STS", env)) return *custom;
  // Must come before checkedRegion, which throws for an empty region.
  if (region.empty()) return "https://sts.amazonaws.com";
  std::string name = checkedRegion(region);
  return "https://sts." + name + "." + dnsSuffix(name);
}

std::string ssoPortalEndpoint(std::string_view ssoRegion, halvex::Env& env) {
  return serviceEndpoint("AWS_ENDPOINT_URL_SSO", "portal.sso", ssoRegion, env);
}

std::string ssoOidcEndpoint(std::string_view ssoRegion, halvex::Env& env) {
  return serviceEndpoint("AWS_ENDPOINT_URL_SSO_OIDC", "oidc", ssoRegion, env);
}

}  // namespace velkora::bedrock
