/*
 * Turns the entries of the shared log store into list rows, cutting long messages into pieces so
 * that one entry may span several rows. Store changes are collected under a mutex, posted to the
 * main executor and applied in batches spaced by the frame interval; a batch either extends the
 * grown messages or compares all rows with the store. `rows_` holds one record per entry and
 * `firstRow_` the model row where each begins, so the two must be brought back in step before a
 * row change is announced as ended.
 */
#include "velkora/app/ConsoleLogModel.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "velkora/app/ConsoleLineWrap.h"

namespace velkora::app {

ConsoleLogModel::ConsoleLogModel(std::shared_ptr<AppendableLogManager> store,
                                 halvex::MainExecutor& main, QObject* parent,
                                 std::chrono::milliseconds frameInterval)
    : QAbstractListModel(parent),
      store_(std::move(store)),
      frameInterval_(frameInterval),
      timeFormat_(timeFormat(QLocale())) {
  QPointer<ConsoleLogModel> self(this);
  halvex::MainExecutor* executor = &main;
  // The callback touches the shared pending state and not the model, so it needs neither the UI
  // thread nor a living model; `self` is tested only in the posted task.
  subscription_ = store_->subscribe([pending = pending_, executor, self](const LogChange& change) {
    {
      std::lock_guard lock(pending->mutex);
      if (change.kind == LogChange::Kind::appended)
        pending->appended.push_back(change.id);
      else if (change.kind != LogChange::Kind::finished)
        pending->structural = true;
      // One posted task serves every change that arrives until updateNow() clears the flag.
      if (pending->scheduled) return;
      pending->scheduled = true;
    }
    executor->post([self] {
      if (self) self->scheduleUpdate();
    });
  });
  // Read after subscribing: a change that falls in between is at worst handled twice, while the
  // other order could miss it.
  resynchronise();
}

ConsoleLogModel::~ConsoleLogModel() { subscription_.reset(); }

int ConsoleLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : firstRow_.back();
}

// Needs 0 <= row < rowCount(). With entries of 1, 3 and 2 pieces `firstRow_` is 0, 1, 4, 6; row 3
// finds 4 as the first larger start, which gives entry 1, piece 2.
std::pair<std::size_t, std::size_t> ConsoleLogModel::locate(int row) const {
  const auto after = std::upper_bound(firstRow_.begin(), firstRow_.end(), row);
  const auto entry = static_cast<std::size_t>(after - firstRow_.begin() - 1);
  return {entry, static_cast<std::size_t>(row - firstRow_[entry])};
}

QStringView ConsoleLogModel::pieceOf(const Row& row, std::size_t piece) {
  const qsizetype start = row.pieceStarts[piece];
  const qsizetype end =
      piece + 1 < row.pieceStarts.size() ? row.pieceStarts[piece + 1] : row.message.size();
  return QStringView(row.message).mid(start, end - start);
}

QStringView ConsoleLogModel::pieceText(int row) const {
  if (row < 0 || row >= rowCount()) return {};
  const auto [entry, piece] = locate(row);
  return pieceOf(rows_[entry], piece);
}

const std::vector<qsizetype>& ConsoleLogModel::wrappedLines(int row, const QFont& font,
                                                            qreal width) const {
  // An unknown row answers as empty text does: one line, starting at 0.
  static const std::vector<qsizetype> none{0};
  if (row < 0 || row >= rowCount()) return none;
  const auto [entry, piece] = locate(row);
  const Row& r = rows_[entry];
  // Pieces are added as a message grows, so the cache catches up here. The returned reference
  // points into it and should not be kept across calls or model changes.
  if (r.wrapped.size() < r.pieceStarts.size()) r.wrapped.resize(r.pieceStarts.size());
  Row::Wrapped& kept = r.wrapped[piece];
  const QStringView text = pieceOf(r, piece);
  if (kept.width == width && kept.length == text.size()) return kept.starts;
  // Text is only ever appended to a row; anything else is laid out afresh.
  if (kept.width != width || kept.length > text.size()) kept.starts.clear();
  // With the starts kept, only the last known line and the new text are laid out. The last piece
  // can also shrink, when growth makes splitPieces() cut it; its starts were then cleared above.
  wrapConsoleLines(text, font, width, kept.starts);
  kept.width = width;
  kept.length = text.size();
  return kept.starts;
}

int ConsoleLogModel::prefixWidth(int row, const QFontMetrics& metrics) const {
  if (row < 0 || row >= rowCount()) return 0;
  const Row& r = rows_[locate(row).first];
  // Negative means not measured yet. Time and source stay fixed for a row, so one measurement
  // serves all its pieces.
  if (r.prefixWidth < 0) {
    r.prefixWidth = metrics.horizontalAdvance(r.time) +
                    metrics.horizontalAdvance(QStringLiteral("[") + r.source + ']');
  }
  return r.prefixWidth;
}

QVariant ConsoleLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const auto [entry, piece] = locate(index.row());
  const Row& row = rows_[entry];
  const auto pieceText = [&row, piece = piece] { return pieceOf(row, piece).toString(); };
  switch (role) {
    case Qt::DisplayRole:
      // Only the first piece carries time and source; the others continue the message.
      return piece == 0 ? row.time + " [" + row.source + "] " + pieceText() : pieceText();
    case TimeTextRole:
      return row.time;
    case SourceTextRole:
      return "[" + row.source + "]";
    case SourceColorRole:
      return colorFor(row.level);
    case MessageRole:
      return pieceText();
    case SourceRole:
      return row.source;
    case IdRole:
      return QString::fromStdString(row.id.uuidString());
    case ContinuationRole:
      return piece != 0;
    default:
      return {};
  }
}

QColor ConsoleLogModel::colorFor(LogLevel level) {
  switch (level) {
    case LogLevel::warning:
      return QColor(255, 149, 0);
    case LogLevel::error:
      return QColor(255, 59, 48);
    case LogLevel::info:
      break;
  }
  // Read from the palette at each call, so info rows follow a change of colour scheme.
  return QApplication::palette().color(QPalette::PlaceholderText);
}

QString ConsoleLogModel::timeFormat(const QLocale& locale) {
  // The long format is the one with seconds; its time-zone field is dropped.
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (QChar c : format) {
    if (c == '\'') quoted = !quoted;
    // A quoted t is literal text and stays. "HH:mm:ss t" becomes "HH:mm:ss " here, and
    // simplified() removes the space left over.
    if (!quoted && c == 't') continue;
    result += c;
  }
  return result.simplified();
}

ConsoleLogModel::Row ConsoleLogModel::makeRow(const LogEntry& entry) const {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(entry.timestamp.time_since_epoch())
          .count();
  const QString time =
      QLocale().toString(QDateTime::fromMSecsSinceEpoch(millis).time(), timeFormat_);
  // Starts as a single piece at 0 with nothing scanned or wrapped; -1 marks a value not known yet.
  // The byte count is that of the UTF-8 source, not of the QString.
  Row row{entry.id,
          time,
          QString::fromStdString(entry.source),
          entry.level,
          QString::fromStdString(entry.message),
          entry.message.size(),
          {0},
          {},
          -1,
          0,
          0,
          -1};
  splitPieces(row);
  return row;
}

// Cuts the last piece for as long as it is too long, by line ends or by characters. Earlier pieces
// are never touched, and the scan position and count stay in the row, so a growing message is not
// searched again from its start.
void ConsoleLogModel::splitPieces(Row& row) {
  const QString& message = row.message;
  while (true) {
    const qsizetype start = row.pieceStarts.back();
    const qsizetype size = message.size();
    const qsizetype limit = std::min(start + pieceCharacters, size);
    for (; row.lineCut < 0 && row.scannedTo < limit; ++row.scannedTo) {
      if (message[row.scannedTo] == QLatin1Char('\n') && ++row.lineEndsSeen == pieceLineEnds) {
        row.lineCut = row.scannedTo + 1;
      }
    }
    qsizetype end;
    if (row.lineCut >= 0) {
      // The line-end limit was reached within the character limit, so it decides.
      end = row.lineCut;
    } else if (size - start <= pieceCharacters) {
      return;
    } else {
      const qsizetype lastLineEnd = message.lastIndexOf(QLatin1Char('\n'), limit - 1);
      // A line end in the last quarter is preferred to a cut inside a line. If pieceCharacters
      // were 1000, a line end at 800 would cut at 801, but one at 600 would be passed over for a
      // cut at 1000.
      if (lastLineEnd >= start + pieceCharacters * 3 / 4) {
        end = lastLineEnd + 1;
      } else {
        // Never between the two halves of a surrogate pair.
        end = message[limit - 1].isHighSurrogate() ? limit - 1 : limit;
      }
    }
    // No empty piece is made when the text stops exactly at the cut. `lineCut` stays set, so the
    // next text appended starts the new piece there.
    if (end >= size) return;
    row.pieceStarts.push_back(end);
    // The new piece is searched from its own start.
    row.scannedTo = end;
    row.lineEndsSeen = 0;
    row.lineCut = -1;
  }
}

void ConsoleLogModel::recountRows() {
  // One element more than there are entries: the last is the total, which rowCount() returns.
  firstRow_.resize(rows_.size() + 1);
  int next = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    firstRow_[i] = next;
    next += static_cast<int>(rows_[i].pieceStarts.size());
  }
  firstRow_.back() = next;
}

void ConsoleLogModel::refreshMessage(std::size_t entry, const std::string& message) {
  Row& row = rows_[entry];
  if (message.size() == row.messageBytes) return;
  const std::size_t piecesBefore = row.pieceStarts.size();
  // Text is only ever appended, in whole pieces: converting the new tail is enough.
  if (message.size() < row.messageBytes) {
    // Replaced rather than appended (the store does not do that today): start afresh.
    beginResetModel();
    row.message = QString::fromStdString(message);
    row.messageBytes = message.size();
    row.pieceStarts.assign(1, 0);
    row.scannedTo = 0;
    row.lineEndsSeen = 0;
    row.lineCut = -1;
    row.wrapped.clear();
    splitPieces(row);
    recountRows();
    endResetModel();
    return;
  }
  // `messageBytes` counts UTF-8 bytes, so it is the offset into the store's string; the length of
  // `row.message` would differ for any text beyond ASCII.
  row.message += QString::fromUtf8(message.data() + row.messageBytes,
                                   static_cast<qsizetype>(message.size() - row.messageBytes));
  row.messageBytes = message.size();
  splitPieces(row);
  // `firstRow_` still has the old numbers here, as views must see the old row count until the
  // insertion is announced. An entry at row 4 that grows from 2 to 4 pieces changes row 5 and
  // inserts rows 6 to 7.
  const int lastBefore = firstRow(entry) + static_cast<int>(piecesBefore) - 1;
  emit dataChanged(index(lastBefore), index(lastBefore), {Qt::DisplayRole, MessageRole});
  if (row.pieceStarts.size() == piecesBefore) return;
  beginInsertRows({}, lastBefore + 1,
                  lastBefore + static_cast<int>(row.pieceStarts.size() - piecesBefore));
  recountRows();
  endInsertRows();
}

void ConsoleLogModel::scheduleUpdate() {
  // The armed timer will take whatever has been collected by the time it fires.
  if (updateTimerArmed_) return;
  const auto sinceLast = std::chrono::steady_clock::now() - lastUpdate_;
  if (sinceLast >= frameInterval_) {
    updateNow();
    return;
  }
  updateTimerArmed_ = true;
  // With an interval of 50 ms and the last update 20 ms ago, the wait is 30 ms.
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(frameInterval_ - sinceLast);
  QTimer::singleShot(wait, this, [this] {
    updateTimerArmed_ = false;
    updateNow();
  });
}

void ConsoleLogModel::updateNow() {
  bool structural;
  std::vector<halvex::Uuid> appended;
  {
    std::lock_guard lock(pending_->mutex);
    structural = pending_->structural;
    appended.swap(pending_->appended);
    pending_->structural = false;
    // Cleared before the store is read, so a change made during the update posts a new task
    // instead of being lost.
    pending_->scheduled = false;
  }
  lastUpdate_ = std::chrono::steady_clock::now();
  ++updates_;
  if (structural) {
    // The collected ids can be dropped: resynchronise() refreshes the kept rows as well.
    resynchronise();
    return;
  }
  // Several appends to one entry need one refresh, since refreshMessage() takes all the text added
  // so far.
  std::sort(appended.begin(), appended.end());
  appended.erase(std::unique(appended.begin(), appended.end()), appended.end());
  for (const auto& id : appended) {
    auto entry = store_->entry(id);
    // Newest first: a growing entry is almost always near the end.
    auto row = std::find_if(rows_.rbegin(), rows_.rend(), [&](const Row& r) { return r.id == id; });
    if (!entry || row == rows_.rend()) {
      // The entry left the store or arrived unseen: the structural change is on its way,
      // but the store itself is the truth.
      resynchronise();
      return;
    }
    // Turns the reverse position into an index: among 5 rows the newest is 5 away from rend(),
    // hence 4.
    refreshMessage(static_cast<std::size_t>(rows_.rend() - row) - 1, entry->message);
  }
}

void ConsoleLogModel::resynchronise() {
  // Works on one snapshot. Rows A B C against entries B C D: A is removed, B and C are refreshed,
  // D is added.
  std::vector<LogEntry> snapshot = store_->entries();
  if (snapshot.empty()) {
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, rowCount() - 1);
    rows_.clear();
    recountRows();
    endRemoveRows();
    return;
  }
  // Usually the store dropped some of the oldest rows and added some new ones; then
  // the rows still held are a prefix of the snapshot.
  auto first = std::find_if(rows_.begin(), rows_.end(),
                            [&](const Row& r) { return r.id == snapshot.front().id; });
  const std::size_t kept = static_cast<std::size_t>(rows_.end() - first);
  bool prefix = first != rows_.end() && kept <= snapshot.size();
  for (std::size_t i = 0; prefix && i < kept; ++i)
    prefix = first[static_cast<std::ptrdiff_t>(i)].id == snapshot[i].id;
  // None of the held rows is the store's oldest entry, or the ids after it differ: everything is
  // rebuilt, and views lose their selection.
  if (!prefix) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(snapshot.size());
    for (const auto& entry : snapshot) rows_.push_back(makeRow(entry));
    recountRows();
    endResetModel();
    return;
  }
  if (first != rows_.begin()) {
    const std::size_t dropped = static_cast<std::size_t>(first - rows_.begin());
    // The range is in model rows, not entries, and must be read before the erase: dropping two
    // entries of 1 and 3 pieces removes rows 0 to 3.
    beginRemoveRows({}, 0, firstRow(dropped) - 1);
    rows_.erase(rows_.begin(), first);
    recountRows();
    endRemoveRows();
  }
  // Only after the removal do row and snapshot indexes agree.
  for (std::size_t i = 0; i < kept; ++i) refreshMessage(i, snapshot[i].message);
  if (kept < snapshot.size()) {
    std::vector<Row> added;
    int addedRows = 0;
    for (std::size_t i = kept; i < snapshot.size(); ++i) {
      // Built before the insertion is announced, because the number of model rows is known only
      // once the messages are split.
      added.push_back(makeRow(snapshot[i]));
      addedRows += static_cast<int>(added.back().pieceStarts.size());
    }
    beginInsertRows({}, rowCount(), rowCount() + addedRows - 1);
    for (auto& row : added) rows_.push_back(std::move(row));
    recountRows();
    endInsertRows();
  }
}

}  // namespace velkora::app
