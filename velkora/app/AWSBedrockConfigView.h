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
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "velkora/app/AppContext.h"
#include "velkora/gateway/AWSAuthMethod.h"
#include "velkora/gateway/AWSBedrockModule.h"

namespace velkora::app {

// The Bedrock module's settings panel: authentication (a named AWS profile or an API
// key), the profile name or the masked API key, the region, the available models, and
// "Restart Application" (after a "Confirm Restart" alert), since the module reads its
// settings only when it is loaded.
//
// Each showing reads the module's settings into the fields. A field's change handler runs
// after the change, once the code that made it has finished (a loading step, a keystroke);
// it writes only once the panel has loaded, each change in its own task on the loop:
// "authMethod", "profileName" (while the profile row is shown) and "region" are written
// into the module's live settings and saved at once; the API key (while its row is shown)
// goes only through setAPIKey(), never into the settings; the model choice stays in the
// panel. The running Bedrock client changes only with a restart.
//
// UI thread only; module work runs on the context's loop.
class AWSBedrockConfigView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* defaultModelId = "anthropic.claude-opus-4-5-20251101-v1:0";

  AWSBedrockConfigView(std::shared_ptr<AWSBedrockModule> module, AppContext context,
                       QWidget* parent = nullptr);

  AWSAuthMethod authMethod() const { return authMethod_; }
  const QString& selectedModelId() const { return selectedModelId_; }
  bool isLoaded() const { return isLoaded_; }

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
  enum class Field { authMethod, profileName, regionName, accessKey, selectedModelId };
  struct Loaded;

  void load();
  void applyLoaded(Loaded loaded);

  void setAuthMethod(AWSAuthMethod method);
  void setProfileName(const QString& text);
  void setRegionName(const QString& text);
  void setAccessKey(const QString& text);
  void setSelectedModelId(const QString& id);
  void changed(Field field);
  void runChangeHandlers();
  void handleChange(Field field);
  void writeSetting(std::string key, std::string text);
  void showRestartAlert();

  std::shared_ptr<AWSBedrockModule> module_;
  AppContext context_;

  QString selectedModelId_ = defaultModelId;
  AWSAuthMethod authMethod_ = AWSAuthMethod::profile;
  QString profileName_;
  QString regionName_;
  QString accessKey_;
  std::vector<std::pair<QString, QString>> models_;  // name, model id
  bool isLoaded_ = false;

  std::vector<Field> pendingChanges_;
  bool handlersScheduled_ = false;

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
