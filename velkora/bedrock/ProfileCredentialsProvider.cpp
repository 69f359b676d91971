/*
 * Decides where AWS credentials come from and keeps that decision up to date. credentials() asks
 * chosen(), which reuses its last choice for a while and then looks again, first for environment
 * keys if no profile was named, then through current(). That method compares stamps of the two
 * shared files and has makeCredentialsProvider() build a new provider only when something differs.
 * The mutex guards both cached results and is never held while credentials are awaited.
 */
#include "velkora/bedrock/ProfileCredentialsProvider.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "halvex/core/DomainError.h"
#include "velkora/bedrock/AssumeRoleCredentialsProvider.h"
#include "velkora/bedrock/AwsCredentialErrors.h"
#include "velkora/bedrock/AwsSharedConfig.h"
#include "velkora/bedrock/CredentialProcess.h"
#include "velkora/bedrock/RefreshingCredentialsProvider.h"
#include "velkora/bedrock/SsoCredentialsProvider.h"
#include "velkora/bedrock/StaticCredentialsProvider.h"

namespace velkora::bedrock {
namespace {

// A missing file has the default stamp, so its appearing or vanishing counts as a change. The
// inode reveals a file swapped for another of the same size and time.
struct FileStamp {
  bool exists = false;
  std::int64_t modified = 0;
  std::int64_t size = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return {};
  // Whole nanoseconds, so that two writes within one second can be told apart where the file
  // system records it.
  return FileStamp{true, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(info.st_size),
                   static_cast<std::uint64_t>(info.st_ino)};
}

// What the chosen source depends on: the profile's name and both files.
struct ConfigStamp {
  std::string profileName;
  std::string configPath;
  std::string credentialsPath;
  FileStamp config;
  FileStamp credentials;
  bool operator==(const ConfigStamp&) const = default;
};

class ProfileProvider final : public AwsCredentialsProvider {
 public:
  ProfileProvider(std::string profileName, std::shared_ptr<halvex::net::HttpClient> http,
                  std::chrono::steady_clock::duration recheckAfter, halvex::Env& env)
      : profileName_(std::move(profileName)),
        http_(std::move(http)),
        recheckAfter_(recheckAfter),
        env_(env) {
    // Builds the provider now so that a bad profile fails at construction. With environment keys
    // in use the files are not needed and may be absent.
    if (!useEnvironment()) current();
  }

  boost::asio::awaitable<AwsCredentials> credentials() override {
    // This shared pointer keeps the choice and its provider alive across the co_await, even if
    // another thread replaces choice_ meanwhile.
    std::shared_ptr<const Choice> choice = chosen();
    if (choice->environment) co_return *choice->environment;
    AwsCredentials credentials = co_await choice->provider->credentials();
    co_return credentials;
  }

 private:
  // Where the credentials come from: the environment's keys or the profile's provider.
  struct Choice {
    std::optional<AwsCredentials> environment;
    // Set only when `environment` is empty.
    std::shared_ptr<AwsCredentialsProvider> provider;
  };

  // Reading the environment and the paths costs more than a request's signing; like
  // the files, they are looked at again once recheckAfter_ has passed.
  std::shared_ptr<const Choice> chosen() {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (choice_ && now < choiceUntil_) return choice_;
    }
    // Made without the lock, because current() takes the same non-recursive mutex. Two threads may
    // do this at once; each returns its own choice and the last one stored stays. If current()
    // throws, nothing is stored and the next call tries again.
    auto choice = std::make_shared<Choice>();
    if (profileName_.empty()) choice->environment = environmentCredentials(env_);
    if (!choice->environment) choice->provider = current();
    std::lock_guard lock(mutex_);
    choice_ = choice;
    choiceUntil_ = now + recheckAfter_;
    return choice;
  }

  bool useEnvironment() const { return profileName_.empty() && environmentCredentials(env_); }

  std::string effectiveName() const {
    if (!profileName_.empty()) return profileName_;
    auto chosen = env_.variable("AWS_PROFILE");
    // An AWS_PROFILE that is set but empty counts as unset.
    return chosen && !chosen->empty() ? *chosen : std::string("default");
  }

  // The provider for the files as they are now; rebuilt only when they changed.
  std::shared_ptr<AwsCredentialsProvider> current() {
    auto paths = AwsSharedConfig::defaultPaths(env_);
    ConfigStamp stamp{effectiveName(), paths.config.string(), paths.credentials.string(), {}, {}};
    const auto now = std::chrono::steady_clock::now();
    {
      // Two stat() calls on every request cost more than the request's own work
      // here; a change of the files is noticed within recheckAfter_ instead.
      std::lock_guard lock(mutex_);
      if (provider_ && now < recheckAt_ && stamp.profileName == stamp_.profileName &&
          stamp.configPath == stamp_.configPath &&
          stamp.credentialsPath == stamp_.credentialsPath) {
        return provider_;
      }
    }
    // The stamps are taken before the files are loaded. If a file changes in between, the stored
    // stamp is the older one, so a later check sees a difference and loads again.
    stamp.config = stampOf(paths.config);
    stamp.credentials = stampOf(paths.credentials);
    std::lock_guard lock(mutex_);
    // Keeping the same provider also keeps the temporary credentials it has cached.
    if (provider_ && stamp == stamp_) {
      recheckAt_ = now + recheckAfter_;
      return provider_;
    }
    // Loading happens under the lock, so threads that noticed the same change wait here and then
    // find the new stamp instead of loading again.
    auto config = AwsSharedConfig::load(paths, env_);
    // Covers only an unnamed profile that came out as "default"; other names go on to
    // resolveCredentialSource().
    if (profileName_.empty() && stamp.profileName == "default" &&
        config.profile("default") == nullptr) {
      throw halvex::DomainError(
          std::string(kAwsCredentialsDomain), static_cast<int>(AwsCredentialError::noCredentials),
          "No AWS credentials were found: AWS_ACCESS_KEY_ID is not set and there is no "
          "\"default\" profile in " +
              paths.config.string() + " or " + paths.credentials.string() +
              ". Run `aws configure`, or choose a profile.");
    }
    // If this throws, the old provider, stamp and recheck time all stay, so the next check finds
    // the files still different and tries again.
    provider_ = makeCredentialsProvider(resolveCredentialSource(config, stamp.profileName, env_),
                                        http_, env_);
    stamp_ = std::move(stamp);
    recheckAt_ = now + recheckAfter_;
    return provider_;
  }

  const std::string profileName_;
  const std::shared_ptr<halvex::net::HttpClient> http_;
  const std::chrono::steady_clock::duration recheckAfter_;
  halvex::Env& env_;
  // Guards the mutable fields below; the members above are set once by the constructor and read
  // without it.
  std::mutex mutex_;
  ConfigStamp stamp_;
  std::chrono::steady_clock::time_point recheckAt_;
  std::shared_ptr<AwsCredentialsProvider> provider_;
  std::shared_ptr<const Choice> choice_;
  std::chrono::steady_clock::time_point choiceUntil_;
};

}  // namespace

std::shared_ptr<AwsCredentialsProvider> makeCredentialsProvider(
    const AwsCredentialSource& source, std::shared_ptr<halvex::net::HttpClient> http,
    halvex::Env& env) {
  const std::string& name = source.profileName;
  if (const auto* keys = std::get_if<StaticKeysSource>(&source.kind)) {
    return std::make_shared<StaticCredentialsProvider>(keys->credentials);
  }
  if (std::holds_alternative<EnvironmentKeysSource>(source.kind)) {
    return std::make_shared<EnvironmentCredentialsProvider>(env);
  }
  if (const auto* process = std::get_if<ProcessSource>(&source.kind)) {
    // The function runs at later refreshes, when `source` may be gone, so it holds copies of the
    // command and name. `env` is held by reference.
    return std::make_shared<RefreshingCredentialsProvider>(
        [command = process->commandLine, name, &env]() {
          return runCredentialProcess(command, name, std::chrono::minutes(2), env);
        });
  }
  if (const auto* sso = std::get_if<SsoSource>(&source.kind)) {
    return std::make_shared<RefreshingCredentialsProvider>([sso = *sso, name, http, &env]() {
      return fetchSsoRoleCredentials(sso, name, *http, env);
    });
  }
  // The last kind left; a kind added to the variant without a branch above makes std::get throw
  // std::bad_variant_access.
  const auto& role = std::get<AssumeRoleSource>(source.kind);
  // Recursion follows the chain: a role assumed from another role gives two nested providers. The
  // inner one is made once and shared by all refreshes, so what it caches lasts between them.
  auto sourceProvider = makeCredentialsProvider(*role.source, http, env);
  return std::make_shared<RefreshingCredentialsProvider>([role, name, sourceProvider, http]() {
    return assumeRole(role, name, *sourceProvider, *http);
  });
}

std::shared_ptr<AwsCredentialsProvider> makeProfileCredentialsProvider(
    const std::string& profileName, std::shared_ptr<halvex::net::HttpClient> http,
    std::chrono::steady_clock::duration recheckAfter, halvex::Env& env) {
  return std::make_shared<ProfileProvider>(profileName, std::move(http), recheckAfter, env);
}

}  // namespace velkora::bedrock
