#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "halvex/core/MainExecutor.h"
#include "halvex/core/Uuid.h"
#include "velkora/log/AppendableLogManager.h"

namespace velkora::app {

// The log store as a list model for the console, oldest entry first. An entry is one
// row, or several when its message is long (a long model answer): each row holds at most
// `pieceCharacters` characters and `pieceLineEnds` line ends of the message, so that no
// row is taller than a list row can be. The rows of one entry share its id, time, source
// and level; all but the first are continuations. Pieces end after a line end where
// one falls in the piece's last quarter; a piece, once followed by another, never
// changes as text arrives.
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
    ContinuationRole,                 // true on the second and later rows of an entry
  };

  // The text of list row `row` (its piece of the entry's message).
  QStringView pieceText(int row) const;
  // Where the lines of row `row` start when laid out `width` px wide in `font`
  // (wrapConsoleLines). Kept per row and extended as text arrives, so a
  // streamed row costs only the layout of its last line; one font per model.
  const std::vector<qsizetype>& wrappedLines(int row, const QFont& font, qreal width) const;
  // The width of the row's time and bracketed source in `metrics`, kept per entry; one
  // font per model.
  int prefixWidth(int row, const QFontMetrics& metrics) const;

  static constexpr qsizetype pieceCharacters = 4096;
  static constexpr qsizetype pieceLineEnds = 256;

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
    std::vector<qsizetype> pieceStarts;  // the first is 0
    struct Wrapped {
      qreal width = -1;
      qsizetype length = 0;
      std::vector<qsizetype> starts;
    };
    mutable std::vector<Wrapped> wrapped;  // per piece, as the view last asked
    mutable int prefixWidth = -1;
    // How far the last piece has been searched for line ends, so that text arriving is
    // searched once: up to where, how many were found, and where the piece ends after
    // the last one allowed (-1 while there is none).
    qsizetype scannedTo = 0;
    qsizetype lineEndsSeen = 0;
    qsizetype lineCut = -1;
  };
  // Splits what follows the last piece's start into pieces. A piece ends after its
  // pieceLineEnds-th line end, else, once more than pieceCharacters follow its start,
  // after a line end in its last quarter or at pieceCharacters: decided on the text a
  // piece may hold only, so text arriving later never moves the end of a piece cut.
  static void splitPieces(Row& row);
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
  // Brings the entry at `entry` up to `message`, telling the view of changed and added rows.
  void refreshMessage(std::size_t entry, const std::string& message);
  void recountRows();
  // The entry and piece shown at list row `row`.
  std::pair<std::size_t, std::size_t> locate(int row) const;
  static QStringView pieceOf(const Row& row, std::size_t piece);
  int firstRow(std::size_t entry) const { return firstRow_[entry]; }

  std::shared_ptr<AppendableLogManager> store_;
  std::chrono::milliseconds frameInterval_;
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  QString timeFormat_;
  std::vector<Row> rows_;
  std::vector<int> firstRow_{0};  // list row of each entry's first piece; one past the end last
  std::chrono::steady_clock::time_point lastUpdate_{};
  bool updateTimerArmed_ = false;
  std::size_t updates_ = 0;
  AppendableLogManager::Subscription subscription_;
};

}  // namespace velkora::app
