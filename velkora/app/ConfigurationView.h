#pragma once

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "velkora/app/ConfigurationViewModel.h"
#include "velkora/app/ConsoleLogView.h"

namespace velkora::app {

// The settings window's content: one row per panel of the view model (in its order),
// the console of the shared log store, and the version footer. The panels take the
// height they need and the console the rest; the content's minimum size holds every
// panel whole, so the window can never cut one off. Each showing asks the
// view model to fill its panels (once per process) and names the window
// "Velkora by Quorvane".
//
// UI thread only; the view model must outlive the view.
class ConfigurationView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* windowTitleText = "Velkora by Quorvane";

  explicit ConfigurationView(ConfigurationViewModel& configVM, QWidget* parent = nullptr);

  // The panel rows shown, in order.
  QList<QWidget*> panelRows() const;
  ConsoleLogView* console() const { return console_; }
  QLabel* footer() const { return footer_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void addPanelRow(int index);

  ConfigurationViewModel& configVM_;
  QWidget* panels_;
  QVBoxLayout* panelLayout_;
  ConsoleLogView* console_;
  QLabel* footer_;
};

}  // namespace velkora::app
