#pragma once

#include <QMainWindow>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <vector>

#include "examples/halvex-demo/KeypadCalculator.h"
#include "halvex/calc/HXCalculator.h"
#include "halvex/core/MainExecutor.h"

class QListWidget;
class QStackedWidget;

namespace halvex::demo {

// The demo's window: the calculators listed by title and image on the left,
// the chosen one's display above its keyboard on the right. Each
// calculator's page is built once, so switching keeps what it shows.
// `main` and `engineExecutor` serve the compounding calculator's view model
// and must outlive the window.
class DemoWindow : public QMainWindow {
 public:
  DemoWindow(MainExecutor& main, boost::asio::any_io_executor engineExecutor);
  ~DemoWindow() override;

  // Shows the calculator at `row` of the list.
  void choose(int row);

 private:
  QWidget* pageFor(HXCalculator& calculator);

  KeypadCalculator keypad_;
  std::vector<std::shared_ptr<HXCalculator>> calculators_;
  QListWidget* list_;
  QStackedWidget* pages_;
};

}  // namespace halvex::demo
