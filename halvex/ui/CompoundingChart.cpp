#include "halvex/ui/CompoundingChart.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <algorithm>

namespace halvex {

CompoundingChart::CompoundingChart(std::shared_ptr<CompoundingCalculatorViewModel> vm,
                                   QWidget* parent)
    // Made with its own chart: one set later would leave the default chart
    // to the caller.
    : QChartView(new QChart, parent), vm_(std::move(vm)), series_(new QLineSeries) {
  QChart* chart = this->chart();
  chart->legend()->hide();
  series_->setName("A");
  series_->setPen(QPen(QColor(Qt::blue), 2));
  chart->addSeries(series_);
  auto* dates = new QDateTimeAxis;
  dates->setTitleText("Date");
  dates->setFormat("yyyy");
  auto* values = new QValueAxis;
  values->setTitleText("Value");
  values->setLabelFormat("%.0f");
  chart->addAxis(dates, Qt::AlignBottom);
  chart->addAxis(values, Qt::AlignLeft);
  series_->attachAxis(dates);
  series_->attachAxis(values);
  setRenderHint(QPainter::Antialiasing);
  setMinimumHeight(220);
  subscription_ = vm_->observe([this](CompoundingCalculatorViewModel::Field field) {
    if (field == CompoundingCalculatorViewModel::Field::futureValueOverTime) rebuild();
  });
  rebuild();
}

void CompoundingChart::rebuild() {
  QList<QPointF> points;
  const auto& series = vm_->futureValueOverTime();
  points.reserve(static_cast<qsizetype>(series.size()));
  for (const ValueOverTime& point : series) {
    points.append(QPointF(static_cast<double>(point.date.time_since_epoch().count()), point.value));
  }
  series_->replace(points);
  if (points.isEmpty()) return;
  const auto [low, high] =
      std::minmax_element(points.begin(), points.end(),
                          [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
  const auto axes = chart()->axes();
  for (QAbstractAxis* axis : axes) {
    if (auto* dates = qobject_cast<QDateTimeAxis*>(axis)) {
      dates->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(points.front().x())),
                      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(points.back().x())));
    } else if (auto* values = qobject_cast<QValueAxis*>(axis)) {
      values->setRange(low->y(), high->y());
      values->applyNiceNumbers();
    }
  }
}

}  // namespace halvex
