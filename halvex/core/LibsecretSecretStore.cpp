/*
 * Stores, finds and removes secrets through libsecret's synchronous password calls. Each operation
 * passes the same schema() and the attributes service and account, so read() and remove() match
 * what write() stored. A failure arrives as a GError in an ErrorHolder; read(), write() and
 * remove() turn it into a SecretStoreError naming the item, available() into false.
 */
#include "halvex/core/LibsecretSecretStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace halvex {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.halvex.SecretStore",
      // Items are found by service and account alone, so a key stored with the
      // desktop's own tools (secret-tool, a keyring manager) is found too.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

// Owns a GError and turns it into text.
struct ErrorHolder {
  // GLib expects this to be null when a call starts, so each call gets a fresh holder.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const {
    return error != nullptr && error->message ? error->message : "unknown error";
  }
};

std::string where(const std::string& service, const std::string& account) {
  return "the Secret Service item " + service + "/" + account;
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(std::string service) : service_(std::move(service)) {}

bool LibsecretSecretStore::available(std::chrono::milliseconds limit) const {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable answered;
  // Guarded by mutex; the flag keeps the watchdog from missing an answer that comes before it
  // starts to wait.
  bool done = false;
  // Cancels the probe when it is still waiting at the limit (cancelling is thread-safe).
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!answered.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  ErrorHolder error;
  // A lookup that finds nothing but reports no error still counts as an answer. If the bus stays
  // silent for a limit of 5000 ms, the watchdog cancels, the lookup returns with an error and the
  // result is false.
  gchar* found = secret_password_lookup_sync(schema(), cancellable, &error.error, "service",
                                             service_.c_str(), "account", "\x01probe", nullptr);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  answered.notify_one();
  // The thread uses the cancellable and the locals by reference, so it must end before the unref
  // and the return.
  watchdog.join();
  g_object_unref(cancellable);
  if (found != nullptr) secret_password_free(found);
  return error.error == nullptr;
}

std::optional<std::string> LibsecretSecretStore::read(const std::string& account) {
  ErrorHolder error;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error.error, "service",
                                             service_.c_str(), "account", account.c_str(), nullptr);
  if (error.error != nullptr) {
    if (found != nullptr) secret_password_free(found);
    throw SecretStoreError("Could not read " + where(service_, account) + ": " + error.text());
  }
  // Null without an error means that there is no such item.
  if (found == nullptr) return std::nullopt;
  std::string secret(found);
  secret_password_free(found);
  return secret;
}

void LibsecretSecretStore::write(const std::string& account, const std::string& secret) {
  // libsecret gets the secret as a C string, which ends at the first NUL: of "ab\0cd" only "ab"
  // would be kept.
  if (secret.find('\0') != std::string::npos) {
    throw SecretStoreError("Could not write " + where(service_, account) +
                           ": the secret contains a NUL byte");
  }
  ErrorHolder error;
  const std::string label = service_ + " (" + account + ")";
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error.error,
      "service", service_.c_str(), "account", account.c_str(), nullptr);
  if (!stored || error.error != nullptr) {
    throw SecretStoreError("Could not write " + where(service_, account) + ": " + error.text());
  }
}

void LibsecretSecretStore::remove(const std::string& account) {
  ErrorHolder error;
  // The result is ignored: it is false when nothing matched, and removing an absent item is no
  // error here.
  secret_password_clear_sync(schema(), nullptr, &error.error, "service", service_.c_str(),
                             "account", account.c_str(), nullptr);
  if (error.error != nullptr) {
    throw SecretStoreError("Could not remove " + where(service_, account) + ": " + error.text());
  }
}

}  // namespace halvex
