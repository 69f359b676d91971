#include "velkora/app/ConsoleLogView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "velkora/app/ConsoleRowDelegate.h"

namespace velkora::app {

ConsoleLogView::ConsoleLogView(std::shared_ptr<AppendableLogManager> logManager,
                               halvex::MainExecutor& main, std::optional<QString> filterSource,
                               QWidget* parent)
    : QWidget(parent),
      logManager_(std::move(logManager)),
      filterSource_(std::move(filterSource)),
      model_(new ConsoleLogModel(logManager_, main, this)),
      proxy_(new QSortFilterProxyModel(this)),
      list_(new QListView(this)),
      clear_(new QPushButton(tr("Clear"), this)) {
  proxy_->setSourceModel(model_);
  proxy_->setFilterRole(ConsoleLogModel::SourceRole);
  if (filterSource_) {
    proxy_->setFilterRegularExpression(QRegularExpression(
        QRegularExpression::anchoredPattern(QRegularExpression::escape(*filterSource_))));
  }

  auto* title = new QLabel(tr("Console"), this);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  clear_->setFlat(true);
  QFont caption = clear_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  clear_->setFont(caption);
  clear_->setCursor(Qt::PointingHandCursor);
  connect(clear_, &QPushButton::clicked, this, [this] { logManager_->clear(); });

  auto* header = new QHBoxLayout;
  header->addWidget(title);
  header->addStretch(1);
  header->addWidget(clear_);

  list_->setModel(proxy_);
  list_->setItemDelegate(new ConsoleRowDelegate(list_));
  list_->setUniformItemSizes(false);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSpacing(0);
  list_->setStyleSheet("QListView { border-radius: 6px; padding: 8px; }");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addLayout(header);
  layout->addWidget(list_, 1);
  setMinimumHeight(150);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  connect(proxy_, &QAbstractItemModel::rowsInserted, this, &ConsoleLogView::followNewest);
  connect(proxy_, &QAbstractItemModel::rowsRemoved, this, &ConsoleLogView::followNewest);
  connect(proxy_, &QAbstractItemModel::modelReset, this, &ConsoleLogView::followNewest);
  connect(proxy_, &QAbstractItemModel::dataChanged, this, &ConsoleLogView::followNewest);
  followNewest();
}

void ConsoleLogView::followNewest() {
  const int rows = proxy_->rowCount();
  if (rows == 0) {
    followedId_.clear();
    followedLength_ = -1;
    return;
  }
  const QModelIndex last = proxy_->index(rows - 1, 0);
  const QString id = last.data(ConsoleLogModel::IdRole).toString();
  const qsizetype length = last.data(ConsoleLogModel::MessageRole).toString().size();
  if (id == followedId_ && length == followedLength_) return;
  followedId_ = id;
  followedLength_ = length;
  // The newest row is the last one: at the bottom of the visible area is the end of the
  // list (scrollToBottom also lays out rows whose height just changed).
  list_->scrollToBottom();
}

}  // namespace velkora::app
