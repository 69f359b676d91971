#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/core/Env.h"

namespace velkora::bedrock {

// One named profile: the union of its sections in the config file ("[profile x]",
// or "[default]") and the credentials file ("[x]"), keys lower-cased, the
// credentials file winning for a key set in both.
struct AwsProfile {
  std::string name;
  std::map<std::string, std::string> values;
  // Static keys found in the credentials file rank above credential_process;
  // those found only in the config file rank below it.
  bool keysInCredentialsFile = false;

  // The value of `key` when present and not empty.
  std::optional<std::string> get(std::string_view key) const;
};

// The AWS shared configuration: profiles and "[sso-session x]" sections.
// A value type; reading files is the only I/O, done by load().
class AwsSharedConfig {
 public:
  struct Paths {
    std::filesystem::path config;
    std::filesystem::path credentials;
  };
  // AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and
  // ~/.aws/credentials ("~" is $HOME), as `env` has them.
  static Paths defaultPaths(halvex::Env& env = halvex::Env::standard());

  // Reads both files through `env`; a missing file counts as empty. Throws
  // halvex::DomainError (domain "AWSCredentials", malformedConfigFile) naming the
  // file and line of a file that does not parse, or one that cannot be read or is
  // absurdly large.
  static AwsSharedConfig load(const Paths& paths, halvex::Env& env = halvex::Env::standard());
  // The same from texts; throws AwsConfigParseError.
  static AwsSharedConfig fromText(std::string_view configText, std::string_view credentialsText);

  const AwsProfile* profile(std::string_view name) const;
  const std::map<std::string, std::string>* ssoSession(std::string_view name) const;

  const Paths& paths() const noexcept { return paths_; }
  bool configFileFound() const noexcept { return configFound_; }
  bool credentialsFileFound() const noexcept { return credentialsFound_; }

 private:
  void addConfig(std::string_view text);
  void addCredentials(std::string_view text);

  std::map<std::string, AwsProfile, std::less<>> profiles_;
  std::map<std::string, std::map<std::string, std::string>, std::less<>> ssoSessions_;
  Paths paths_;
  bool configFound_ = false;
  bool credentialsFound_ = false;
};

}  // namespace velkora::bedrock
