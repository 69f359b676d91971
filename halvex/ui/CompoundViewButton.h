#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <boost/asio/any_io_executor.hpp>

#include "halvex/core/MainExecutor.h"

namespace halvex {

// The calculator attachment's button: opens the compounding calculator in a
// window-modal sheet with a close button, beside the chat's window where the
// screen has room and always within the screen. Every opening builds a new
// CompoundingCalculatorView over a new view model, so the sheet always starts
// from the calculator's initial values.
//
// UI thread only. `main` and `engineExecutor` serve the sheet's view model and
// must outlive the button and every sheet it opens.
class CompoundViewButton : public QPushButton {
 public:
  CompoundViewButton(MainExecutor& main, boost::asio::any_io_executor engineExecutor,
                     QWidget* parent = nullptr);
  ~CompoundViewButton() override;

  // Whether the sheet is shown. Setting it opens a new sheet or closes the open one;
  // closing the sheet by any means sets it back to false.
  bool isPresented() const { return isPresented_; }
  void setPresented(bool presented);

  // The open sheet ("calculatorSheet", holding "closeButton" and the calculator);
  // null while none is shown.
  QDialog* sheet() const { return sheet_; }

 private:
  void openSheet();
  void place(QDialog& sheet) const;

  MainExecutor& main_;
  boost::asio::any_io_executor engineExecutor_;
  bool isPresented_ = false;
  QPointer<QDialog> sheet_;
};

}  // namespace halvex
