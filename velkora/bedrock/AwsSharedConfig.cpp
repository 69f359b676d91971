/*
 * Builds the in-memory view of the two AWS files: named profiles and SSO sessions. load() reads
 * both texts through `env`, then passes the config text to addConfig() and after it the
 * credentials text to addCredentials(). Both fill the same profile map and merge() overwrites, so
 * this order is what makes the credentials file win. fromText() takes the same two steps without
 * I/O and lets parse errors through, whereas load() turns them into a DomainError that names the
 * file.
 */
#include "velkora/bedrock/AwsSharedConfig.h"

#include <cstdlib>
#include <stdexcept>

#include "halvex/core/DomainError.h"
#include "halvex/core/Env.h"
#include "velkora/bedrock/AwsConfigFile.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/CredentialProcess.h"

namespace velkora::bedrock {
namespace {

// Handed to env.readFile() as its limit. The message in readFile() spells the same number out, so
// the two change together.
constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;

std::filesystem::path expandHome(const std::string& path, halvex::Env& env) {
  if (path == "~" || path.starts_with("~/")) {
    // $HOME, else the account's home folder: never a folder relative to where
    // the program happens to run. With neither, "~" stays as written.
    if (auto home = env.homeDirectory()) {
      // Both the "~" and the slash are cut off: "~/.aws/config" becomes home / ".aws/config". With
      // the slash left in, the right side would be an absolute path, and on POSIX operator/ would
      // then drop the home folder.
      return *home / path.substr(path.size() > 1 ? 2 : 1);
    }
  }
  return path;
}

std::filesystem::path fromEnvironment(const char* variable, const char* fallback,
                                      halvex::Env& env) {
  // A variable that is set but empty counts as unset. "~" is expanded in the variable's value as
  // well as in the fallback.
  auto value = env.variable(variable);
  return expandHome(value && !value->empty() ? *value : std::string(fallback), env);
}

[[noreturn]] void malformed(const std::filesystem::path& file, const std::string& reason) {
  throw halvex::DomainError(std::string(kAwsCredentialsDomain),
                            static_cast<int>(AwsCredentialError::malformedConfigFile),
                            "The AWS file " + file.string() + " cannot be used: " + reason +
                                ". Fix or remove the offending line.");
}

// Reads the file through `env`, or nothing when it does not exist.
std::optional<std::string> readFile(const std::filesystem::path& file, halvex::Env& env) {
  halvex::FileRead read = env.readFile(file, kMaxFileSize);
  switch (read.state) {
    case halvex::FileRead::State::ok:
      return std::move(read.contents);
    case halvex::FileRead::State::missing:
      return std::nullopt;
    case halvex::FileRead::State::corrupt:
      malformed(file, "it is larger than 4 MiB");
    case halvex::FileRead::State::unreadable:
      // Leaves the switch for the malformed() call below, which does not return, so no path runs
      // off the end of the function.
      break;
  }
  malformed(file, "it cannot be read (" + read.error + ")");
}

// "profile x" -> {"profile", "x"}, with quotes as a shell would read them.
std::vector<std::string> headerWords(const std::string& header) {
  try {
    return splitCommandLine(header);
  } catch (const std::invalid_argument&) {
    // No words match no case in addConfig(), so a header that cannot be split is skipped and does
    // not fail the whole load.
    return {};
  }
}

void merge(AwsProfile& profile, const std::map<std::string, std::string>& values) {
  // Keys missing from `values` keep what an earlier section gave them. An empty value overwrites
  // too, and get() then reports that key as absent.
  for (const auto& [key, value] : values) profile.values[key] = value;
}

}  // namespace

std::optional<std::string> AwsProfile::get(std::string_view key) const {
  auto found = values.find(std::string(key));
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

AwsSharedConfig::Paths AwsSharedConfig::defaultPaths(halvex::Env& env) {
  return Paths{fromEnvironment("AWS_CONFIG_FILE", "~/.aws/config", env),
               fromEnvironment("AWS_SHARED_CREDENTIALS_FILE", "~/.aws/credentials", env)};
}

AwsSharedConfig AwsSharedConfig::load(const Paths& paths, halvex::Env& env) {
  AwsSharedConfig config;
  config.paths_ = paths;
  // Both files are read before either is parsed, so an unreadable credentials file is reported
  // ahead of a syntax error in the config file.
  auto configText = readFile(paths.config, env);
  auto credentialsText = readFile(paths.credentials, env);
  config.configFound_ = configText.has_value();
  config.credentialsFound_ = credentialsText.has_value();
  // Each text has its own try block, because the parse error does not know its file and the
  // message must name the right one.
  try {
    if (configText) config.addConfig(*configText);
  } catch (const AwsConfigParseError& error) {
    malformed(paths.config, error.what());
  }
  try {
    if (credentialsText) config.addCredentials(*credentialsText);
  } catch (const AwsConfigParseError& error) {
    malformed(paths.credentials, error.what());
  }
  return config;
}

AwsSharedConfig AwsSharedConfig::fromText(std::string_view configText,
                                          std::string_view credentialsText) {
  AwsSharedConfig config;
  config.addConfig(configText);
  config.addCredentials(credentialsText);
  // Here "found" means not empty. In load() an existing file counts as found even when it has no
  // content.
  config.configFound_ = !configText.empty();
  config.credentialsFound_ = !credentialsText.empty();
  return config;
}

void AwsSharedConfig::addConfig(std::string_view text) {
  const auto file = AwsConfigFile::parse(text);
  for (const auto& section : file.sections()) {
    auto words = headerWords(section.name);
    std::string name;
    // "[default]" and "[profile default]" both end up as "default" and merge in file order. A bare
    // "[x]" is not a profile in this file and is skipped below.
    if (words.size() == 1 && words[0] == "default") {
      name = "default";
    } else if (words.size() == 2 && words[0] == "profile") {
      name = words[1];
    } else if (words.size() == 2 && words[0] == "sso-session") {
      // A repeated "[sso-session x]" adds to the first one, the later value winning for each key.
      auto& session = ssoSessions_[words[1]];
      for (const auto& [key, value] : section.values) session[key] = value;
      continue;
    } else {
      continue;  // "[services x]" and anything unknown
    }
    // The entry is created on first sight, so even a section without keys makes profile() find the
    // name.
    auto& profile = profiles_[name];
    profile.name = name;
    merge(profile, section.values);
  }
}

void AwsSharedConfig::addCredentials(std::string_view text) {
  const auto file = AwsConfigFile::parse(text);
  for (const auto& section : file.sections()) {
    // The whole header is the name here, with no "profile" prefix removed: "[profile x]" would
    // give a profile called "profile x".
    auto& profile = profiles_[section.name];
    profile.name = section.name;
    merge(profile, section.values);
    // Looks at this section and not at the merged values, which may already hold a key from the
    // config file. The flag records where the key came from.
    if (section.values.contains("aws_access_key_id")) profile.keysInCredentialsFile = true;
  }
}

// Null for an unknown name. The pointer leads into this object's own map, so it must not outlive
// the object.
const AwsProfile* AwsSharedConfig::profile(std::string_view name) const {
  auto found = profiles_.find(name);
  return found == profiles_.end() ? nullptr : &found->second;
}

const std::map<std::string, std::string>* AwsSharedConfig::ssoSession(std::string_view name) const {
  auto found = ssoSessions_.find(name);
  return found == ssoSessions_.end() ? nullptr : &found->second;
}

}  // namespace velkora::bedrock
