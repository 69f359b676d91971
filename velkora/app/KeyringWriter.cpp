/*
 * Passes API keys from the UI thread to one worker thread through a single slot guarded by a
 * mutex, and numbers them to know when the newest is through. save() fills the slot; the worker
 * empties it, runs the module's coroutine with the mutex released, then posts the key's number to
 * written(). When finish() has to wait, the last written() or giveUp(), whichever comes first,
 * takes finished_ and calls it. takeOverKeptKey() works at a later start from the file and
 * settings entry that giveUp() left.
 */
#include "velkora/app/KeyringWriter.h"

#include <QPointer>
#include <QTimer>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "halvex/core/FileSecretStore.h"
#include "halvex/core/SecretStore.h"
#include "halvex/core/UserDefaults.h"
#include "halvex/core/Uuid.h"

namespace velkora::app {
namespace {

constexpr const char* kLogSource = "App";

// Seconds are cut, not rounded: 5000 ms gives "5 seconds", 1999 ms "1 second", and 250 ms stays
// "250 ms".
std::string seconds(std::chrono::milliseconds wait) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return whole >= 1 ? std::to_string(whole) + (whole == 1 ? " second" : " seconds")
                    : std::to_string(wait.count()) + " ms";
}

}  // namespace

// What the writing thread shares with the writer; outlives both.
struct KeyringWriter::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  // True while a write runs with the mutex released; the destructor reads it to choose between
  // join and detach.
  bool busy = false;
  bool closing = false;  // the writer is gone: nothing more is written or posted
  std::shared_ptr<AWSBedrockModule> module;
  std::optional<std::string> next;
  std::uint64_t nextGeneration = 0;
  halvex::MainExecutor* main = nullptr;
  std::function<void(std::uint64_t)> written;  // run on `main`
};

KeyringWriter::KeyringWriter(halvex::MainExecutor& main, std::shared_ptr<LogManager> logs,
                             std::ostream& output, QObject* parent)
    : QObject(parent),
      shared_(std::make_shared<Shared>()),
      logs_(std::move(logs)),
      output_(output) {
  shared_->main = &main;
  // A posted call can run after the writer is destroyed; the QPointer is null by then and the call
  // does nothing.
  QPointer<KeyringWriter> self(this);
  shared_->written = [self](std::uint64_t generation) {
    if (self) self->written(generation);
  };
}

KeyringWriter::~KeyringWriter() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  // Read under the same lock that sets closing: if no write is under way now, none can start, so
  // the join is short. A detached worker goes on with Shared, which it co-owns, and not with the
  // writer.
  const bool stuck = shared_->busy;
  lock.unlock();
  shared_->wake.notify_all();
  if (!shared_->thread.joinable()) return;
  if (stuck) {
    shared_->thread.detach();
  } else {
    shared_->thread.join();
  }
}

void KeyringWriter::save(std::shared_ptr<AWSBedrockModule> module, std::string key) {
  newestKey_ = key;
  const std::uint64_t generation = ++saved_;
  std::lock_guard lock(shared_->mutex);
  shared_->module = std::move(module);
  shared_->next = std::move(key);
  shared_->nextGeneration = generation;
  if (shared_->thread.joinable()) {
    shared_->wake.notify_all();
    return;
  }
  shared_->thread = std::thread([shared = shared_] {
    std::unique_lock lock(shared->mutex);
    while (true) {
      shared->wake.wait(lock, [&] { return shared->closing || shared->next; });
      if (shared->closing) return;
      std::string key = std::move(*shared->next);
      shared->next.reset();
      const std::uint64_t generation = shared->nextGeneration;
      // The worker holds its own reference, since save() may replace shared->module during the
      // unlocked write.
      std::shared_ptr<AWSBedrockModule> module = shared->module;
      shared->busy = true;
      lock.unlock();
      // The module's own coroutine, run to its end here: the keyring call in it blocks.
      boost::asio::io_context here;
      boost::asio::co_spawn(here, module->setAPIKey(std::move(key)), boost::asio::detached);
      here.run();
      lock.lock();
      shared->busy = false;
      if (shared->closing) return;
      // Posted with the mutex held, so the destructor cannot pass between the closing check and
      // the post, and `main` still exists.
      shared->main->post([written = shared->written, generation] { written(generation); });
    }
  });
}

void KeyringWriter::written(std::uint64_t generation) {
  // Replaced keys leave gaps: if 3 replaces 2 while 1 is being written, written(1) leaves 1 < 3
  // pending and written(3) settles it.
  written_ = std::max(written_, generation);
  // finished_ is emptied before the call, so `done` runs once and a timer firing later finds
  // nothing to do.
  if (!pending() && finished_) std::exchange(finished_, nullptr)();
}

void KeyringWriter::finish(std::chrono::milliseconds wait, std::function<void()> done) {
  if (!pending()) {
    done();
    return;
  }
  wait_ = wait;
  finished_ = std::move(done);
  QTimer::singleShot(wait, this, &KeyringWriter::giveUp);
}

void KeyringWriter::giveUp() {
  if (!finished_) return;
  const std::filesystem::path file = fallbackFile();
  std::string message;
  LogLevel level = LogLevel::warning;
  try {
    // The file comes before the entry: if this write throws, no entry sends the next start after a
    // key that was not stored.
    halvex::FileSecretStore(file).write(AWSBedrockModule::kSecretAccount, newestKey_);
    halvex::UserDefaults::standard()->set(keptKeySetting, true);
    message = "The keyring did not save the API key within " + seconds(wait_) + ": it is kept in " +
              file.string() +
              " (readable only by you) instead, and moved into the keyring at the next start.";
  } catch (const std::exception& error) {
    level = LogLevel::error;
    message = "Error: the API key was not saved: the keyring did not answer within " +
              seconds(wait_) + ", and " + error.what();
  }
  output_ << message << std::endl;
  logs_->log(message, kLogSource, level, halvex::Uuid::random());
  std::exchange(finished_, nullptr)();
}

std::filesystem::path KeyringWriter::fallbackFile() {
  return halvex::UserDefaults::standard()->path().parent_path() / "secrets.json";
}

void KeyringWriter::takeOverKeptKey(LogManager& logs) {
  const auto defaults = halvex::UserDefaults::standard();
  if (!defaults->object(keptKeySetting)) return;
  const std::filesystem::path file = fallbackFile();
  halvex::FileSecretStore kept(file);
  const auto say = [&logs](const std::string& message, LogLevel level) {
    logs.log(message, kLogSource, level, halvex::Uuid::random());
  };
  std::optional<std::string> key;
  try {
    key = kept.read(AWSBedrockModule::kSecretAccount);
  } catch (const halvex::SecretStoreError& error) {
    say(std::string("Error: ") + error.what(), LogLevel::error);
    return;
  }
  if (!key) {
    defaults->removeObject(keptKeySetting);
    return;
  }
  const halvex::SecretStoreChoice keyring =
      halvex::makeSecretStore(AWSBedrockModule::kSecretService, file);
  if (keyring.warning) {
    // The module reads the file itself this time.
    say("The API key that the keyring did not save at the last quit is kept in " + file.string() +
            "; no keyring answers now to take it.",
        LogLevel::warning);
    return;
  }
  try {
    // The key reaches the keyring before it leaves the file, so a failure at either step leaves it
    // in at least one of them. The entry then stays too, and the next start repeats the move.
    keyring.store->write(AWSBedrockModule::kSecretAccount, *key);
    kept.remove(AWSBedrockModule::kSecretAccount);
  } catch (const halvex::SecretStoreError& error) {
    say(std::string("Error: ") + error.what(), LogLevel::error);
    return;
  }
  defaults->removeObject(keptKeySetting);
  say("The API key that the keyring did not save at the last quit, kept in " + file.string() +
          " since, is now in the keyring.",
      LogLevel::info);
}

}  // namespace velkora::app
