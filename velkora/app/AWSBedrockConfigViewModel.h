#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velkora/app/AppContext.h"
#include "velkora/gateway/AWSAuthMethod.h"
#include "velkora/gateway/AWSBedrockModule.h"

namespace velkora::app {

// What the Bedrock settings panel shows and writes, without widgets: the fields, the
// loading of the module's settings into them, and the change handlers.
//
// A field changed to a different value queues its handler; the handlers run together at
// runChangeHandlers(), which the owner arranges to call once the code that made the
// change has finished (`scheduleHandlers` is called once per batch to ask for that: a
// view posts it to its event loop). A handler writes only once the panel has loaded,
// each change in its own task on the loop: "authMethod", "profileName" (while the
// profile is the choice) and "region" go into the module's live settings, saved at
// once; the API key (while "API Key" is the choice) goes only through setAPIKey(),
// never into the settings; the model choice stays here.
//
// load() reads the module's settings in the panel's order; the values read are handled
// before the panel counts as loaded (so they are not written back), except the API key,
// which is set together with the loaded state and so handed to setAPIKey() once when it
// is the choice and differs from the field.
//
// One thread (the UI thread); module work runs on the context's loop. Results of loading
// that arrive after the view model is gone are dropped.
class AWSBedrockConfigViewModel {
 public:
  static constexpr const char* defaultModelId = "anthropic.claude-opus-4-5-20251101-v1:0";

  struct Model {
    std::string name;
    std::string modelId;
  };

  AWSBedrockConfigViewModel(std::shared_ptr<AWSBedrockModule> module, AppContext context,
                            std::function<void()> scheduleHandlers);

  // Reads the module's settings into the fields, then calls `loaded` (not when the view
  // model is gone by then, nor when the read failed).
  void load(std::function<void()> loaded);

  AWSAuthMethod authMethod() const { return authMethod_; }
  const std::string& profileName() const { return profileName_; }
  const std::string& regionName() const { return regionName_; }
  const std::string& accessKey() const { return accessKey_; }
  const std::string& selectedModelId() const { return selectedModelId_; }
  const std::vector<Model>& models() const { return models_; }
  bool isLoaded() const { return isLoaded_; }
  const AppContext& context() const { return context_; }

  void setAuthMethod(AWSAuthMethod method);
  void setProfileName(std::string text);
  void setRegionName(std::string text);
  void setAccessKey(std::string text);
  void setSelectedModelId(std::string id);

  // Runs the handlers of the changes made since the last run, in the order made.
  void runChangeHandlers();

 private:
  enum class Field { authMethod, profileName, regionName, accessKey, selectedModelId };
  struct Loaded;

  void applyLoaded(Loaded loaded);
  void changed(Field field);
  void handleChange(Field field);

  std::shared_ptr<AWSBedrockModule> module_;
  AppContext context_;
  std::function<void()> scheduleHandlers_;
  // Loading results check it is still there.
  std::shared_ptr<AWSBedrockConfigViewModel*> self_ =
      std::make_shared<AWSBedrockConfigViewModel*>(this);

  std::string selectedModelId_ = defaultModelId;
  AWSAuthMethod authMethod_ = AWSAuthMethod::profile;
  std::string profileName_;
  std::string regionName_;
  std::string accessKey_;
  std::vector<Model> models_;
  bool isLoaded_ = false;

  std::vector<Field> pendingChanges_;
  bool handlersScheduled_ = false;
};

}  // namespace velkora::app
