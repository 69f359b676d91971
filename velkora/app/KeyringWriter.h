#pragma once

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "halvex/core/MainExecutor.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/log/LogManager.h"

namespace velkora::app {

// The API key typed in the Bedrock panel, on its way to the keyring. Keys go to the
// module's setAPIKey() one at a time on a thread of their own, so a keyring that does not
// answer holds up neither the event loop (module work, the server's stop) nor the UI
// thread. A key that a newer one replaced before its turn is not written: the newest is
// what the store ends with either way.
//
// At quit, finish() waits for the newest key at most as long as start-up waits for the
// keyring to answer at all. A key the keyring has not taken by then is kept in the
// fallback file instead (fallbackFile(), 0600, the file the module uses where no Secret
// Service answers), said in the log and on the output, and noted in the settings, so
// that the next start moves it into the keyring (takeOverKeptKey()) and says so. Should
// the file refuse it too, the key is reported as not saved.
//
// UI thread only, except takeOverKeptKey(). The thread is never joined while a write is
// under way: a write stuck in the keyring ends with the process.
class KeyringWriter final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultWait{5000};
  // The settings entry (a Boolean) that says a key waits in the fallback file.
  static constexpr const char* keptKeySetting = "APIKeyKeptForKeyring";

  // `main` runs work on this object's thread and must outlive it; `logs` and `output`
  // (diagnostics) too.
  KeyringWriter(halvex::MainExecutor& main, std::shared_ptr<LogManager> logs, std::ostream& output,
                QObject* parent = nullptr);
  ~KeyringWriter() override;

  // Queues `key` for the module's setAPIKey(), replacing a key not yet begun.
  void save(std::shared_ptr<AWSBedrockModule> module, std::string key);
  // A key is queued or being written.
  bool pending() const { return written_ < saved_; }
  // Calls `done` once nothing is pending, or after `wait`, having kept the newest key in
  // the fallback file. Once.
  void finish(std::chrono::milliseconds wait, std::function<void()> done);

  // The module's fallback secret file: "secrets.json" beside the settings file.
  static std::filesystem::path fallbackFile();
  // Start-up, before the module reads its key (blocks on the keyring; run it on the event
  // loop): a key kept in the fallback file at the last quit goes into the keyring when one
  // answers and leaves the file. Each outcome is a log entry.
  static void takeOverKeptKey(LogManager& logs);

 private:
  struct Shared;
  void written(std::uint64_t generation);
  void giveUp();

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LogManager> logs_;
  std::ostream& output_;
  std::chrono::milliseconds wait_{0};
  std::uint64_t saved_ = 0;
  std::uint64_t written_ = 0;
  std::string newestKey_;
  std::function<void()> finished_;
};

}  // namespace velkora::app
