/*
 * Decides where a profile's credentials are to come from and returns a description of that source
 * without fetching temporary credentials itself. resolve tries the kinds in a fixed order: role,
 * SSO, keys in the credentials file, credential_process, then other keys; the first that applies
 * wins. A role with a source_profile makes resolve call itself, so the result can be a chain, and
 * the `visiting` set passed along stops loops. A profile that cannot be used ends in a DomainError
 * whose text tells the user what to change.
 */
#include "velkora/bedrock/AwsCredentialSource.h"

#include <set>
#include <vector>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/CredentialProcess.h"

namespace velkora::bedrock {
namespace {

// Being [[noreturn]], it lets callers use a pointer or optional right after the check that calls
// it, with no else branch.
[[noreturn]] void fail(AwsCredentialError code, const std::string& description) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain), static_cast<int>(code),
                            description);
}

std::string quote(const std::string& name) { return "\"" + name + "\""; }

// None means that neither key is there and the caller may try another source. Half a pair throws
// instead, so a mistyped profile does not silently fall through to different credentials.
std::optional<AwsCredentials> staticKeys(const AwsProfile& profile) {
  auto id = profile.get("aws_access_key_id");
  auto secret = profile.get("aws_secret_access_key");
  if (!id && !secret) return std::nullopt;
  if (!id || !secret) {
    fail(AwsCredentialError::incompleteProfile,
         "AWS profile " + quote(profile.name) + " has " +
             (id ? "aws_access_key_id but no aws_secret_access_key"
                 : "aws_secret_access_key but no aws_access_key_id") +
             ". Run `aws configure --profile " + profile.name + "` to set both.");
  }
  AwsCredentials credentials{*id, *secret, profile.get("aws_session_token"), std::nullopt};
  // aws_security_token is the legacy name for the session token and is read only when the current
  // name gives nothing.
  if (!credentials.sessionToken) credentials.sessionToken = profile.get("aws_security_token");
  return credentials;
}

std::optional<SsoSource> ssoSettings(const AwsSharedConfig& config, const AwsProfile& profile) {
  auto sessionName = profile.get("sso_session");
  // sso_region is left out of this test: a profile with that key alone is not treated as an SSO
  // profile.
  bool legacy =
      profile.get("sso_start_url") || profile.get("sso_account_id") || profile.get("sso_role_name");
  if (!sessionName && !legacy) return std::nullopt;
  const std::string fix = " Run `aws configure sso --profile " + profile.name + "` to set it up.";
  SsoSource sso;
  if (sessionName) {
    // With a named session, the start URL and region come from its section only, and the same keys
    // in the profile are not consulted. The account and role come from the profile in both forms.
    const auto* session = config.ssoSession(*sessionName);
    if (session == nullptr) {
      fail(AwsCredentialError::incompleteProfile,
           "AWS profile " + quote(profile.name) + " names sso_session " + quote(*sessionName) +
               ", but there is no [sso-session " + *sessionName + "] section." + fix);
    }
    auto value = [&](const char* key) {
      auto found = session->find(key);
      // An absent key becomes an empty string, which the check for missing settings below then
      // reports by name.
      return found == session->end() ? std::string() : found->second;
    };
    sso.startUrl = value("sso_start_url");
    sso.ssoRegion = value("sso_region");
    sso.sessionName = *sessionName;
  } else {
    sso.startUrl = profile.get("sso_start_url").value_or("");
    sso.ssoRegion = profile.get("sso_region").value_or("");
  }
  sso.accountId = profile.get("sso_account_id").value_or("");
  sso.roleName = profile.get("sso_role_name").value_or("");
  // Gathers every gap before failing, so the user gets one message such as "sso_region,
  // sso_role_name" and not one error per run.
  std::vector<std::string> missing;
  if (sso.startUrl.empty()) missing.push_back("sso_start_url");
  if (sso.ssoRegion.empty()) missing.push_back("sso_region");
  if (sso.accountId.empty()) missing.push_back("sso_account_id");
  if (sso.roleName.empty()) missing.push_back("sso_role_name");
  if (!missing.empty()) {
    std::string list;
    for (const auto& key : missing) list += (list.empty() ? "" : ", ") + key;
    fail(AwsCredentialError::incompleteProfile,
         "AWS profile " + quote(profile.name) + " is an SSO profile without " + list + "." + fix);
  }
  return sso;
}

// `visiting` holds the profiles on the chain being resolved. If a names b as its source and b
// names a, resolving b finds a in the set and fails instead of recursing forever.
AwsCredentialSource resolve(const AwsSharedConfig& config, const std::string& name,
                            std::set<std::string>& visiting, halvex::Env& env) {
  const AwsProfile* profile = config.profile(name);
  if (profile == nullptr) {
    std::string where =
        config.paths().config.string() + " or " + config.paths().credentials.string();
    std::string state = (!config.configFileFound() && !config.credentialsFileFound())
                            ? " (neither file exists)"
                            : "";
    fail(AwsCredentialError::profileNotFound,
         "The AWS profile " + quote(name) + " was not found in " + where + state +
             ". Run `aws configure --profile " + name + "` (or `aws configure sso --profile " +
             name + "`), or choose another profile.");
  }
  visiting.insert(name);
  // The empty StaticKeysSource is a placeholder; each branch below either replaces it or throws.
  AwsCredentialSource result{name, StaticKeysSource{}};

  // role_arn outranks everything else in the profile. Keys beside it are used only when the
  // profile names itself as source_profile.
  if (auto roleArn = profile->get("role_arn")) {
    AssumeRoleSource role;
    role.roleArn = *roleArn;
    role.sessionName = profile->get("role_session_name").value_or("");
    role.externalId = profile->get("external_id");
    if (auto duration = profile->get("duration_seconds")) {
      try {
        role.durationSeconds = std::stoi(*duration);
      } catch (const std::exception&) {
        fail(AwsCredentialError::incompleteProfile,
             "AWS profile " + quote(name) + " has a duration_seconds that is not a number.");
      }
    }
    if (profile->get("mfa_serial")) {
      fail(AwsCredentialError::noCredentialSource,
           "AWS profile " + quote(name) +
               " assumes its role with an MFA code, which this app cannot ask for. Use an SSO "
               "profile or a credential_process instead.");
    }
    // An empty variable counts as unset: with AWS_REGION empty and AWS_DEFAULT_REGION set to
    // eu-west-1, the result is eu-west-1. When all three give nothing the region stays empty, and
    // assumeRole then signs for us-east-1.
    std::string region = env.variable("AWS_REGION").value_or("");
    if (region.empty()) region = env.variable("AWS_DEFAULT_REGION").value_or("");
    if (region.empty()) region = profile->get("region").value_or("");
    role.region = region;
    auto sourceProfile = profile->get("source_profile");
    auto credentialSource = profile->get("credential_source");
    if (sourceProfile && credentialSource) {
      fail(AwsCredentialError::incompleteProfile,
           "AWS profile " + quote(name) +
               " sets both source_profile and credential_source; keep only one.");
    }
    if (credentialSource) {
      if (*credentialSource != "Environment") {
        fail(AwsCredentialError::noCredentialSource,
             "AWS profile " + quote(name) + " takes its source credentials from " +
                 *credentialSource +
                 ", which this app does not support. Use source_profile or credential_source = "
                 "Environment.");
      }
      // Records only that the environment is the source; no key is read from it at this point.
      role.source =
          std::make_shared<AwsCredentialSource>(AwsCredentialSource{name, EnvironmentKeysSource{}});
    } else if (sourceProfile) {
      // Must come before the loop test: this profile is already in `visiting`, so naming itself
      // would otherwise be reported as a loop.
      if (*sourceProfile == name) {
        // A role profile may hold the keys it assumes the role with.
        auto keys = staticKeys(*profile);
        if (!keys) {
          fail(AwsCredentialError::incompleteProfile,
               "AWS profile " + quote(name) + " is its own source_profile but has no keys.");
        }
        role.source = std::make_shared<AwsCredentialSource>(
            AwsCredentialSource{name, StaticKeysSource{*keys}});
      } else if (visiting.contains(*sourceProfile)) {
        fail(AwsCredentialError::incompleteProfile,
             "The source_profile chain of AWS profile " + quote(name) + " loops back to " +
                 quote(*sourceProfile) + ". Break the loop.");
      } else {
        // The source may be a role as well, which gives a chain of roles. It is held by pointer
        // because a source that contains a role contains another source, and a type cannot hold
        // itself by value.
        role.source =
            std::make_shared<AwsCredentialSource>(resolve(config, *sourceProfile, visiting, env));
      }
    } else {
      fail(AwsCredentialError::incompleteProfile,
           "AWS profile " + quote(name) +
               " has role_arn but neither source_profile nor credential_source. Add "
               "source_profile = <a profile with credentials>.");
    }
    result.kind = std::move(role);
  } else if (auto sso = ssoSettings(config, *profile)) {
    // ssoSettings throws for a half-filled SSO profile, so keys in the same profile are not tried
    // as a fallback.
    result.kind = std::move(*sso);
  } else if (auto fileKeys = profile->keysInCredentialsFile ? staticKeys(*profile) : std::nullopt) {
    // An empty key line marks the profile without giving keys: other sources still count.
    result.kind = StaticKeysSource{*fileKeys};
  } else if (auto command = profile->get("credential_process")) {
    // The split serves as an early check of the quoting and of an empty command. The words are
    // then dropped, and ProcessSource keeps the command text as written.
    std::vector<std::string> words;
    try {
      words = splitCommandLine(*command);
    } catch (const std::invalid_argument& error) {
      fail(AwsCredentialError::credentialProcessFailed,
           "The credential_process of AWS profile " + quote(name) +
               " cannot be read as a command line (" + error.what() + "). Fix its quoting.");
    }
    if (words.empty()) {
      fail(AwsCredentialError::credentialProcessFailed,
           "The credential_process of AWS profile " + quote(name) + " is empty.");
    }
    result.kind = ProcessSource{*command};
  } else if (auto keys = staticKeys(*profile)) {
    // Reached by keys that are not marked as coming from the credentials file. They rank below
    // credential_process: a profile with both runs the command, while marked keys would have won
    // over it.
    result.kind = StaticKeysSource{*keys};
  } else if (profile->get("web_identity_token_file")) {
    fail(AwsCredentialError::noCredentialSource,
         "AWS profile " + quote(name) +
             " uses a web identity token, which this app does not support. Use keys, SSO, a "
             "role with source_profile, or credential_process.");
  } else {
    fail(AwsCredentialError::noCredentialSource,
         "AWS profile " + quote(name) +
             " has no credentials: no keys, SSO settings, role_arn or credential_process. Run "
             "`aws configure --profile " +
             name + "` or `aws configure sso --profile " + name + "`.");
  }
  // Takes the profile off the chain once it is resolved. A throw skips this, which does no harm
  // because the set belongs to the one outer call that is being abandoned.
  visiting.erase(name);
  return result;
}

}  // namespace

AwsCredentialSource resolveCredentialSource(const AwsSharedConfig& config,
                                            const std::string& profileName, halvex::Env& env) {
  // A fresh set for each call, so no chain state carries over from one lookup to the next.
  std::set<std::string> visiting;
  return resolve(config, profileName, visiting, env);
}

}  // namespace velkora::bedrock
