#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QLocale>
#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "halvex/core/MainExecutor.h"
#include "halvex/core/Uuid.h"
#include "velkora/gateway/AppendableLogManager.h"

namespace velkora::app {

// The log store as a list model for the console: one row per held entry, oldest first.
//
// The store changes on event-loop threads, often (every streamed piece appends to an
// entry). The model only notes what changed there and brings the rows up to date on the
// UI thread at most once per `frameInterval`, so a busy gateway cannot flood the UI
// thread: appended text refreshes just the entries it touched; entries added, trimmed
// or cleared resynchronise the rows with the store.
//
// Lives on the UI thread (`main` must run work there and outlive the model). The store
// may be shared with any number of writers.
class ConsoleLogModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    TimeTextRole = Qt::UserRole + 1,  // the time of day in the user's locale
    SourceTextRole,                   // "[source]"
    SourceColorRole,                  // by level: secondary, orange, red
    MessageRole,                      // verbatim
    SourceRole,                       // the bare source, for filtering
    IdRole,                           // the entry's id as text
  };

  // How many lines the message of `row` takes when each holds `columns` characters
  // (broken at line ends and anywhere at the width). Kept up to date as text arrives,
  // so asking costs the number of line ends, not the length of the text.
  int wrappedLineCount(int row, int columns) const;

  static constexpr std::chrono::milliseconds defaultFrameInterval{50};

  ConsoleLogModel(std::shared_ptr<AppendableLogManager> store, halvex::MainExecutor& main,
                  QObject* parent = nullptr,
                  std::chrono::milliseconds frameInterval = defaultFrameInterval);
  ~ConsoleLogModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // Brings the rows up to date now instead of at the next frame.
  void updateNow();
  // How many times the rows were brought up to date (each at most once per frame).
  std::size_t updateCount() const { return updates_; }

  static QColor colorFor(LogLevel level);
  // The locale's time of day with seconds and without a date or time zone.
  static QString timeFormat(const QLocale& locale);

 private:
  struct Row {
    halvex::Uuid id;
    QString time;
    QString source;
    LogLevel level;
    QString message;
    std::size_t messageBytes;  // of the store's UTF-8 text, to convert only what was appended
    std::vector<qsizetype> lineLengths;  // of the message's lines, in characters
  };
  static void measureLines(Row& row, qsizetype from);
  // Shared with the store's subscriber, which runs on writer threads.
  struct Pending {
    std::mutex mutex;
    bool scheduled = false;
    bool structural = false;
    std::vector<halvex::Uuid> appended;
  };

  Row makeRow(const LogEntry& entry) const;
  void scheduleUpdate();
  void resynchronise();
  bool refreshMessage(Row& row, const std::string& message);

  std::shared_ptr<AppendableLogManager> store_;
  std::chrono::milliseconds frameInterval_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  QString timeFormat_;
  std::vector<Row> rows_;
  std::chrono::steady_clock::time_point lastUpdate_{};
  bool updateTimerArmed_ = false;
  std::size_t updates_ = 0;
  AppendableLogManager::Subscription subscription_;
};

}  // namespace velkora::app
