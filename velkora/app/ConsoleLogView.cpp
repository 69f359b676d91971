#include "velkora/app/ConsoleLogView.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include "velkora/app/ConsoleRowDelegate.h"

namespace velkora::app {
namespace {

// A list view whose rows can be told that their heights changed: the model's text grows
// in place, and a list view otherwise lays out its rows only when rows come and go.
class ConsoleListView final : public QListView {
 public:
  using QListView::QListView;
  using QListView::scheduleDelayedItemsLayout;
};

// The list's background: the text-background colour in a rectangle with corners rounded
// at 6 px, the list inset by 8 px on every edge so no text or scroll bar meets a corner.
class RoundedPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }
};

}  // namespace

ConsoleLogView::ConsoleLogView(std::shared_ptr<AppendableLogManager> logManager,
                               halvex::MainExecutor& main, std::optional<QString> filterSource,
                               QWidget* parent)
    : QWidget(parent),
      logManager_(std::move(logManager)),
      filterSource_(std::move(filterSource)),
      model_(new ConsoleLogModel(logManager_, main, this)),
      shown_(model_),
      list_(new ConsoleListView(this)),
      clear_(new QPushButton(tr("Clear"), this)) {
  if (filterSource_) {
    // Without a filter the rows go to the view directly: a pass-through proxy would
    // cost a mapping per streamed change.
    auto* proxy = new QSortFilterProxyModel(this);
    proxy->setSourceModel(model_);
    proxy->setFilterRole(ConsoleLogModel::SourceRole);
    shown_ = proxy;
    proxy->setFilterRegularExpression(QRegularExpression(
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

  list_->setModel(shown_);
  list_->setItemDelegate(new ConsoleRowDelegate(list_));
  list_->setUniformItemSizes(false);
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setSpacing(0);
  list_->setFrameShape(QFrame::NoFrame);
  // The rounded panel shows around the list; the list's viewport, inset from the corners,
  // fills itself in the same colour, so a streamed row repaints the list alone.
  list_->setAutoFillBackground(false);
  list_->viewport()->setBackgroundRole(QPalette::Base);
  list_->viewport()->setAutoFillBackground(true);

  panel_ = new RoundedPanel(this);
  auto* inset = new QVBoxLayout(panel_);
  inset->setContentsMargins(8, 8, 8, 8);
  inset->addWidget(list_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addLayout(header);
  layout->addWidget(panel_, 1);
  setMinimumHeight(150);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  // Rows get their heights late: a list laid out again (rows wrapped anew after a resize
  // or when the scroll bar comes or goes, a tall row measured) changes the range after
  // the scroll to the end was made. A list that was at its end stays there; one the user
  // has scrolled up stays where it is until the next entry or growth.
  QScrollBar* bar = list_->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this,
          [this, bar](int value) { atEnd_ = value == bar->maximum(); });
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (atEnd_) bar->setValue(maximum);
  });
  connect(shown_, &QAbstractItemModel::rowsInserted, this, &ConsoleLogView::followNewest);
  connect(shown_, &QAbstractItemModel::rowsRemoved, this, &ConsoleLogView::followNewest);
  connect(shown_, &QAbstractItemModel::modelReset, this, &ConsoleLogView::followNewest);
  connect(shown_, &QAbstractItemModel::dataChanged, this, [this] {
    static_cast<ConsoleListView*>(list_)->scheduleDelayedItemsLayout();
    followNewest();
  });
  followNewest();
}

void ConsoleLogView::followNewest() {
  const int rows = shown_->rowCount();
  if (rows == 0) {
    followedId_.clear();
    followedLength_ = -1;
    return;
  }
  const QModelIndex last = shown_->index(rows - 1, 0);
  const QString id = last.data(ConsoleLogModel::IdRole).toString();
  const qsizetype length = last.data(ConsoleLogModel::MessageRole).toString().size();
  if (id == followedId_ && length == followedLength_) return;
  followedId_ = id;
  followedLength_ = length;
  // The newest row is the last one: at the bottom of the visible area is the end of the
  // list (scrollToBottom also lays out rows whose height just changed).
  list_->scrollToBottom();
  atEnd_ = true;
}

}  // namespace velkora::app
