#pragma once

#include <QChartView>
#include <memory>

#include "halvex/calc/CompoundingCalculatorViewModel.h"

class QLineSeries;

namespace halvex {

// The line chart of a compounding plan's value series: one blue line, one
// point per yearly value in list order, dates along "Date" and amounts
// along "Value". Redraws whenever the view model's series changes.
// UI thread only; shares ownership of the view model.
class CompoundingChart : public QChartView {
 public:
  explicit CompoundingChart(std::shared_ptr<CompoundingCalculatorViewModel> vm,
                            QWidget* parent = nullptr);

  // The one line, for inspection.
  QLineSeries* series() const { return series_; }

 private:
  void rebuild();

  std::shared_ptr<CompoundingCalculatorViewModel> vm_;
  QLineSeries* series_;
  CompoundingCalculatorViewModel::Changes::Subscription subscription_;
};

}  // namespace halvex
