#include "halvex/ui/CompoundingChart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFontMetrics>
#include <QLineSeries>
#include <QPen>
#include <algorithm>
#include <utility>
#include <vector>

#include "halvex/calc/ChartAxisScale.h"

namespace halvex {

namespace {

// Room for a four-digit year and the gap that keeps neighbours apart.
constexpr const char* kWidestYear = "0000";
constexpr int kYearGap = 16;

// Labels placed on their values; the start lies one step before the first
// tick, since the axis labels where a category ends, never where it starts.
void setTicks(QCategoryAxis* axis, double low, double high,
              const std::vector<std::pair<QString, double>>& ticks) {
  for (const QString& label : axis->categoriesLabels()) axis->remove(label);
  const double before = ticks.empty() ? low : ticks.front().second - std::max(1.0, high - low);
  axis->setStartValue(before);
  for (const auto& [label, at] : ticks) axis->append(label, at);
  axis->setRange(low, high);
}

}  // namespace

CompoundingChart::CompoundingChart(std::shared_ptr<CompoundingCalculatorViewModel> vm,
                                   QWidget* parent)
    // Made with its own chart: one set later would leave the default chart
    // to the caller.
    : QChartView(new QChart, parent),
      vm_(std::move(vm)),
      series_(new QLineSeries),
      dates_(new QCategoryAxis),
      values_(new QCategoryAxis) {
  QChart* chart = this->chart();
  chart->legend()->hide();
  series_->setName("A");
  series_->setPen(QPen(QColor(Qt::blue), 2));
  chart->addSeries(series_);
  dates_->setTitleText("Date");
  values_->setTitleText("Value");
  for (QCategoryAxis* axis : {dates_, values_}) {
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  }
  chart->addAxis(dates_, Qt::AlignBottom);
  chart->addAxis(values_, Qt::AlignLeft);
  series_->attachAxis(dates_);
  series_->attachAxis(values_);
  setRenderHint(QPainter::Antialiasing);
  setMinimumHeight(220);
  subscription_ = vm_->observe([this](CompoundingCalculatorViewModel::Field field) {
    if (field == CompoundingCalculatorViewModel::Field::futureValueOverTime) rebuild();
  });
  // The years that fit depend on the plot's width, known only once laid out.
  connect(chart, &QChart::plotAreaChanged, this, [this] { relabelDates(false); });
  rebuild();
}

void CompoundingChart::rebuild() {
  QList<QPointF> points;
  const auto& series = vm_->futureValueOverTime();
  points.reserve(static_cast<qsizetype>(series.size()));
  double low = 0;
  double high = 0;
  for (const ValueOverTime& point : series) {
    points.append(QPointF(static_cast<double>(point.date.time_since_epoch().count()), point.value));
    low = points.size() == 1 ? point.value : std::min(low, point.value);
    high = points.size() == 1 ? point.value : std::max(high, point.value);
  }
  series_->replace(points);
  if (points.isEmpty()) return;

  const auto values = ChartAxisScale::niceValues(low, high);
  const auto labels = ChartAxisScale::valueLabels(values);
  const auto ticks = values.ticks();
  std::vector<std::pair<QString, double>> valueTicks;
  for (std::size_t i = 0; i < ticks.size() && i < labels.size(); ++i) {
    valueTicks.emplace_back(QString::fromStdString(labels[i]), ticks[i]);
  }
  setTicks(values_, values.low, values.high, valueTicks);
  relabelDates(true);
}

void CompoundingChart::relabelDates(bool force) {
  const auto& series = vm_->futureValueOverTime();
  if (series.empty()) return;
  const QFontMetrics metrics(dates_->labelsFont());
  const int perLabel = metrics.horizontalAdvance(kWidestYear) + kYearGap;
  // Before the first layout the plot is as wide as the view, near enough.
  const double plotWidth =
      chart()->plotArea().width() > 0 ? chart()->plotArea().width() : width() * 0.8;
  const int fit = static_cast<int>(plotWidth / perLabel);
  if (!force && fit == fittedLabels_) return;
  fittedLabels_ = fit;
  const auto first = series.front().date;
  const auto last = series.back().date;
  std::vector<std::pair<QString, double>> ticks;
  for (const auto& tick : ChartAxisScale::yearTicks(first, last, fit)) {
    ticks.emplace_back(QString::number(tick.year),
                       static_cast<double>(tick.at.time_since_epoch().count()));
  }
  setTicks(dates_, static_cast<double>(first.time_since_epoch().count()),
           static_cast<double>(last.time_since_epoch().count()), ticks);
}

}  // namespace halvex
