#include "velkora/app/ConsoleLogModel.h"

#include <QApplication>
#include <QDateTime>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <algorithm>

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
  subscription_ = store_->subscribe([pending = pending_, executor, self](const LogChange& change) {
    {
      std::lock_guard lock(pending->mutex);
      if (change.kind == LogChange::Kind::appended)
        pending->appended.push_back(change.id);
      else if (change.kind != LogChange::Kind::finished)
        pending->structural = true;
      if (pending->scheduled) return;
      pending->scheduled = true;
    }
    executor->post([self] {
      if (self) self->scheduleUpdate();
    });
  });
  resynchronise();
}

ConsoleLogModel::~ConsoleLogModel() { subscription_.reset(); }

int ConsoleLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ConsoleLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.time + " [" + row.source + "] " + row.message;
    case TimeTextRole:
      return row.time;
    case SourceTextRole:
      return "[" + row.source + "]";
    case SourceColorRole:
      return colorFor(row.level);
    case MessageRole:
      return row.message;
    case SourceRole:
      return row.source;
    case IdRole:
      return QString::fromStdString(row.id.uuidString());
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
  return QApplication::palette().color(QPalette::PlaceholderText);
}

QString ConsoleLogModel::timeFormat(const QLocale& locale) {
  // The long format is the one with seconds; its time-zone field is dropped.
  const QString format = locale.timeFormat(QLocale::LongFormat);
  QString result;
  bool quoted = false;
  for (QChar c : format) {
    if (c == '\'') quoted = !quoted;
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
  Row row{entry.id,
          time,
          QString::fromStdString(entry.source),
          entry.level,
          QString::fromStdString(entry.message),
          entry.message.size(),
          {}};
  measureLines(row, 0);
  return row;
}

void ConsoleLogModel::measureLines(Row& row, qsizetype from) {
  if (from == 0) row.lineLengths.assign(1, 0);
  qsizetype start = from;
  while (true) {
    const qsizetype end = row.message.indexOf(QLatin1Char('\n'), start);
    row.lineLengths.back() += (end < 0 ? row.message.size() : end) - start;
    if (end < 0) break;
    row.lineLengths.push_back(0);
    start = end + 1;
  }
}

int ConsoleLogModel::wrappedLineCount(int row, int columns) const {
  if (row < 0 || row >= rowCount()) return 1;
  columns = std::max(columns, 1);
  qsizetype lines = 0;
  for (qsizetype length : rows_[static_cast<std::size_t>(row)].lineLengths) {
    lines += std::max<qsizetype>(1, (length + columns - 1) / columns);
  }
  return static_cast<int>(lines);
}

bool ConsoleLogModel::refreshMessage(Row& row, const std::string& message) {
  if (message.size() == row.messageBytes) return false;
  // Text is only ever appended, in whole pieces: converting the new tail is enough.
  if (message.size() > row.messageBytes) {
    const qsizetype measured = row.message.size();
    row.message += QString::fromUtf8(message.data() + row.messageBytes,
                                     static_cast<qsizetype>(message.size() - row.messageBytes));
    measureLines(row, measured);
  } else {
    row.message = QString::fromStdString(message);
    measureLines(row, 0);
  }
  row.messageBytes = message.size();
  return true;
}

void ConsoleLogModel::scheduleUpdate() {
  if (updateTimerArmed_) return;
  const auto sinceLast = std::chrono::steady_clock::now() - lastUpdate_;
  if (sinceLast >= frameInterval_) {
    updateNow();
    return;
  }
  updateTimerArmed_ = true;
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
    pending_->scheduled = false;
  }
  lastUpdate_ = std::chrono::steady_clock::now();
  ++updates_;
  if (structural) {
    resynchronise();
    return;
  }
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
    if (!refreshMessage(*row, entry->message)) continue;
    const QModelIndex changed = index(static_cast<int>(rows_.rend() - row) - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole, MessageRole});
  }
}

void ConsoleLogModel::resynchronise() {
  std::vector<LogEntry> snapshot = store_->entries();
  if (snapshot.empty()) {
    if (rows_.empty()) return;
    beginRemoveRows({}, 0, rowCount() - 1);
    rows_.clear();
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
  if (!prefix) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(snapshot.size());
    for (const auto& entry : snapshot) rows_.push_back(makeRow(entry));
    endResetModel();
    return;
  }
  if (first != rows_.begin()) {
    beginRemoveRows({}, 0, static_cast<int>(first - rows_.begin()) - 1);
    rows_.erase(rows_.begin(), first);
    endRemoveRows();
  }
  for (std::size_t i = 0; i < kept; ++i) {
    if (!refreshMessage(rows_[i], snapshot[i].message)) continue;
    emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)),
                     {Qt::DisplayRole, MessageRole});
  }
  if (kept < snapshot.size()) {
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(snapshot.size()) - 1);
    for (std::size_t i = kept; i < snapshot.size(); ++i) rows_.push_back(makeRow(snapshot[i]));
    endInsertRows();
  }
}

}  // namespace velkora::app
