#include "halvex/ui/LazyMessageColumn.h"

#include <QEasingCurve>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "halvex/ui/MessageBubble.h"

namespace halvex {

namespace {

// Until a row with an attachment is built, its attachment is taken to be this
// size (about one icon button); the row is measured again once built.
constexpr QSize kAttachmentStandIn(44, 40);

}  // namespace

LazyMessageColumn::LazyMessageColumn(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalScrollBar()->setSingleStep(20);
  updateRange();
}

MessageBubble* LazyMessageColumn::rowView(std::size_t row) const {
  return row < rows_.size() ? rows_[row].view : nullptr;
}

int LazyMessageColumn::measure(const Row& row, int width) const {
  if (row.view) return row.view->heightForWidth(width);
  return MessageBubble::heightFor(row.message, width,
                                  row.message.extensions().empty() ? QSize() : kAttachmentStandIn);
}

int LazyMessageColumn::contentHeight() const {
  return kPadding + rowsHeight_ + kAnchorHeight + kPadding;
}

int LazyMessageColumn::bottomAnchorPosition() const {
  const int anchorBottom = kPadding + rowsHeight_ + kAnchorHeight;
  return std::clamp(anchorBottom - viewport()->height(), 0, verticalScrollBar()->maximum());
}

void LazyMessageColumn::addRow(const ChatMessage& message) {
  Row row{message, 0, nullptr};
  row.height = measure(row, viewport()->width());
  tops_.push_back(rowsHeight_);
  rowsHeight_ += row.height;
  rows_.push_back(std::move(row));
}

void LazyMessageColumn::append(const ChatMessage& message) {
  addRow(message);
  updateRange();
  // Only a row that lands inside the view needs building now.
  if (kPadding + tops_.back() < verticalScrollBar()->value() + viewport()->height()) layoutRows();
}

void LazyMessageColumn::reset(const std::vector<ChatMessage>& messages) {
  for (Row& row : rows_) delete row.view;
  rows_.clear();
  tops_.clear();
  rowsHeight_ = 0;
  built_ = 0;
  shownFirst_ = shownEnd_ = 0;
  for (const ChatMessage& message : messages) addRow(message);
  updateRange();
  layoutRows();
}

void LazyMessageColumn::scrollToBottom() {
  // Deferred so that rows appended in this update are counted in the range.
  QTimer::singleShot(0, this, [this] {
    // A scroll still under way is retargeted rather than restarted, so a burst of
    // messages keeps the list moving instead of starting over at every one.
    if (animation_ && animation_->state() == QAbstractAnimation::Running) {
      animation_->setEndValue(bottomAnchorPosition());
      return;
    }
    auto* animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    animation->setDuration(kScrollDurationMs);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setStartValue(verticalScrollBar()->value());
    animation->setEndValue(bottomAnchorPosition());
    // Rows built on the last step can still push the bottom further down.
    connect(animation, &QPropertyAnimation::finished, this, [this] { settleAtBottom(); });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void LazyMessageColumn::settleAtBottom() {
  // Each step builds the rows it brings into view; rows already built keep
  // their height, so this ends once the rows at the bottom are all built.
  for (std::size_t step = 0; step <= rows_.size(); ++step) {
    const int bottom = bottomAnchorPosition();
    if (verticalScrollBar()->value() == bottom) return;
    verticalScrollBar()->setValue(bottom);
  }
}

void LazyMessageColumn::setRowHeight(std::size_t index, int height) {
  const int delta = height - rows_[index].height;
  if (delta == 0) return;
  rows_[index].height = height;
  for (std::size_t i = index + 1; i < tops_.size(); ++i) tops_[i] += delta;
  rowsHeight_ += delta;
  updateRange();
}

void LazyMessageColumn::updateRange() {
  QScrollBar* bar = verticalScrollBar();
  const int page = viewport()->height();
  bar->setPageStep(page);
  bar->setRange(0, std::max(0, contentHeight() - page));
}

std::pair<std::size_t, std::size_t> LazyMessageColumn::rowsInView() const {
  const int top = verticalScrollBar()->value();
  const int bottom = top + viewport()->height();
  // First row whose bottom edge is below the top of the view.
  const int firstOffset = top - kPadding;
  std::size_t first = static_cast<std::size_t>(
      std::upper_bound(tops_.begin(), tops_.end(), firstOffset) - tops_.begin());
  if (first > 0) --first;
  std::size_t end = first;
  while (end < rows_.size() && kPadding + tops_[end] < bottom) ++end;
  return {first, end};
}

void LazyMessageColumn::layoutRows() {
  // Building a row measures it, which moves the rows below it and can move the
  // scroll range and so the scroll position (which lays out again, in here).
  // So rows are built first, until every row in view exists, and only then
  // placed, at the position that results.
  if (layingOut_) {
    layOutAgain_ = true;
    return;
  }
  layingOut_ = true;
  const int width = viewport()->width();
  bool heightsChanged = false;
  for (bool built = true; built || layOutAgain_;) {
    built = false;
    layOutAgain_ = false;
    const auto [first, end] = rowsInView();
    for (std::size_t i = first; i < end; ++i) {
      Row& row = rows_[i];
      if (row.view) continue;
      row.view = new MessageBubble(row.message, viewport());
      ++built_;
      const int before = row.height;
      setRowHeight(i, row.view->heightForWidth(width));
      heightsChanged = heightsChanged || row.height != before;
      built = true;
    }
  }
  const auto [first, end] = rowsInView();
  const int top = verticalScrollBar()->value();
  for (std::size_t i = first; i < end; ++i) {
    rows_[i].view->setGeometry(0, kPadding + tops_[i] - top, width, rows_[i].height);
    rows_[i].view->show();
  }
  for (std::size_t i = shownFirst_; i < shownEnd_ && i < rows_.size(); ++i) {
    if ((i < first || i >= end) && rows_[i].view) rows_[i].view->hide();
  }
  shownFirst_ = first;
  shownEnd_ = end;
  layingOut_ = false;
  // A scroll to the bottom under way aims at the bottom as it now is.
  if (heightsChanged && animation_ && animation_->state() == QAbstractAnimation::Running) {
    animation_->setEndValue(bottomAnchorPosition());
  }
}

void LazyMessageColumn::remeasureAll() {
  const int width = viewport()->width();
  measuredWidth_ = width;
  rowsHeight_ = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].height = measure(rows_[i], width);
    tops_[i] = rowsHeight_;
    rowsHeight_ += rows_[i].height;
  }
}

void LazyMessageColumn::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The content's bottom edge stays where it was in the view: a chat is read
  // from its latest message, which a smaller window must not push out.
  const int below =
      viewportHeight_ < 0
          ? 0
          : std::max(0, contentHeight() - verticalScrollBar()->value() - viewportHeight_);
  viewportHeight_ = viewport()->height();
  if (viewport()->width() != measuredWidth_) remeasureAll();
  updateRange();
  verticalScrollBar()->setValue(contentHeight() - viewport()->height() - below);
  layoutRows();
  if (animation_ && animation_->state() == QAbstractAnimation::Running) {
    animation_->setEndValue(bottomAnchorPosition());
  }
}

void LazyMessageColumn::scrollContentsBy(int /*dx*/, int /*dy*/) { layoutRows(); }

void LazyMessageColumn::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  if (!shownOnce_) {
    shownOnce_ = true;
    if (!rows_.empty()) scrollToBottom();
  }
}

}  // namespace halvex
