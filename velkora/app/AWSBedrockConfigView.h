#pragma once

#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>

#include "velkora/app/AWSBedrockConfigViewModel.h"
#include "velkora/app/AppContext.h"
#include "velkora/gateway/AWSAuthMethod.h"
#include "velkora/gateway/AWSBedrockModule.h"

namespace velkora::app {

// The Bedrock module's settings panel: authentication (a named AWS profile or an API
// key), the profile name or the masked API key, the region, the available models, and
// "Restart Application" (after a "Confirm Restart" alert), since the module reads its
// settings only when it is loaded. The labels of the rows share one column.
//
// The widgets only show AWSBedrockConfigViewModel and hand it the user's edits; what is
// read, when and what is written is the view model's. Each showing loads the module's
// settings into the fields; the change handlers run once the code that made a change has
// returned to the event loop.
//
// UI thread only; module work runs on the context's loop.
class AWSBedrockConfigView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* defaultModelId = AWSBedrockConfigViewModel::defaultModelId;

  AWSBedrockConfigView(std::shared_ptr<AWSBedrockModule> module, AppContext context,
                       QWidget* parent = nullptr);

  AWSAuthMethod authMethod() const { return viewModel_.authMethod(); }
  QString selectedModelId() const { return QString::fromStdString(viewModel_.selectedModelId()); }
  bool isLoaded() const { return viewModel_.isLoaded(); }
  const AWSBedrockConfigViewModel& viewModel() const { return viewModel_; }

  QPushButton* authButton(AWSAuthMethod method) const;
  QLineEdit* profileNameField() const { return profileNameField_; }
  QLineEdit* apiKeyField() const { return apiKeyField_; }
  QWidget* profileNameRow() const { return profileNameRow_; }
  QWidget* apiKeyRow() const { return apiKeyRow_; }
  QLineEdit* regionField() const { return regionField_; }
  QComboBox* modelPicker() const { return modelPicker_; }
  QPushButton* restartButton() const { return restartButton_; }
  // The "Confirm Restart" alert while it is shown.
  QMessageBox* restartAlert() const { return restartAlert_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Shows the view model's values in the widgets.
  void refresh();
  void showRestartAlert();

  AWSBedrockConfigViewModel viewModel_;

  QButtonGroup* authGroup_;
  QPushButton* profileButton_;
  QPushButton* apiKeyButton_;
  QWidget* profileNameRow_;
  QLineEdit* profileNameField_;
  QWidget* apiKeyRow_;
  QLineEdit* apiKeyField_;
  QLineEdit* regionField_;
  QComboBox* modelPicker_;
  QPushButton* restartButton_;
  QPointer<QMessageBox> restartAlert_;
};

}  // namespace velkora::app
