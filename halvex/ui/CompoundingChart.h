#pragma once

#include <QChartView>
#include <memory>

#include "halvex/calc/CompoundingCalculatorViewModel.h"

class QCategoryAxis;
class QLineSeries;

namespace halvex {

// The line chart of a compounding plan's value series: one blue line, one
// point per yearly value in list order, dates along "Date" and amounts
// along "Value". Redraws whenever the view model's series changes. The axes
// follow ChartAxisScale: amounts on a nice range decided by the data alone,
// in short labels whatever their size; dates labelled with whole years,
// evenly spaced, as many as the plot's width holds.
// UI thread only; shares ownership of the view model.
class CompoundingChart : public QChartView {
 public:
  explicit CompoundingChart(std::shared_ptr<CompoundingCalculatorViewModel> vm,
                            QWidget* parent = nullptr);

  // The one line, for inspection.
  QLineSeries* series() const { return series_; }

 private:
  void rebuild();
  // Chooses the year labels again when the plot holds another number of them
  // (or always, with `force`, for a new series).
  void relabelDates(bool force);

  std::shared_ptr<CompoundingCalculatorViewModel> vm_;
  QLineSeries* series_;
  QCategoryAxis* dates_;
  QCategoryAxis* values_;
  int fittedLabels_ = -1;
  CompoundingCalculatorViewModel::Changes::Subscription subscription_;
};

}  // namespace halvex
