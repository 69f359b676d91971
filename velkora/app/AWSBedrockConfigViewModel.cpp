/*
 * Holds the panel's state and turns changes into writes to the module. Setters record a field only
 * if its value differs, changed() queues it, and runChangeHandlers() later starts the writes.
 * Loading runs in a coroutine on the loop, then applies its result through the same setters on the
 * UI thread. The order in applyLoaded() decides which loaded values can trigger a write.
 */
#include "velkora/app/AWSBedrockConfigViewModel.h"

#include "velkora/app/KeyringWriter.h"
#include "velkora/app/SaveSettings.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/bedrock/BedrockModelInfo.h"

namespace velkora::app {

// Carries one complete read from the loop to the UI thread, so the fields are not touched until
// every value has arrived.
struct AWSBedrockConfigViewModel::Loaded {
  std::vector<Model> models;
  std::string profileName;
  std::string region;
  // Empty when the module has no model set, in which case the current selection stays.
  std::optional<std::string> model;
  AWSAuthMethod authMethod = AWSAuthMethod::profile;
  std::string apiKey;
};

namespace {

// Takes its arguments by value because the coroutine is detached and outlives the caller's
// expression. Without a configuration it ends without saving.
boost::asio::awaitable<void> writeEntry(std::shared_ptr<AWSBedrockModule> module, std::string key,
                                        std::string text, AppContext context) {
  auto configuration = module->configuration();
  if (!configuration) co_return;
  configuration->updateEntry(key, std::move(text));
  auto current = module->configuration();
  if (!current) co_return;
  co_await saveSettings(module, *module, "AWSBedrock", current->entries(), std::move(context));
}

}  // namespace

AWSBedrockConfigViewModel::AWSBedrockConfigViewModel(std::shared_ptr<AWSBedrockModule> module,
                                                     AppContext context,
                                                     std::function<void()> scheduleHandlers)
    : module_(std::move(module)),
      context_(std::move(context)),
      scheduleHandlers_(std::move(scheduleHandlers)) {}

void AWSBedrockConfigViewModel::load(std::function<void()> loaded) {
  // The lambda captures nothing and receives the module as a parameter: parameters are kept in the
  // coroutine frame, whereas captures would die with the lambda when load() returns.
  auto read = [](std::shared_ptr<AWSBedrockModule> module) -> boost::asio::awaitable<Loaded> {
    Loaded result;
    for (const auto& model : bedrock::availableModels()) {
      // Catalogue entries of another type have no model id to offer here and are skipped.
      if (const auto* info = dynamic_cast<const bedrock::BedrockModelInfo*>(model.get())) {
        result.models.push_back({info->name(), info->modelId()});
      }
    }
    result.profileName = co_await module->getProfileName();
    result.region = co_await module->getRegion();
    result.model = co_await module->getModel();
    result.authMethod = co_await module->getAuthMethod();
    result.apiKey = co_await module->getAPIKey();
    co_return result;
  };
  // The weak pointer expires with the view model, which lets the completion detect that without
  // touching this.
  std::weak_ptr<AWSBedrockConfigViewModel*> alive = self_;
  context_.then(read(module_),
                [alive, loaded = std::move(loaded)](std::exception_ptr error, Loaded result) {
                  auto self = alive.lock();
                  // On failure the fields and the loaded flag stay as they were.
                  if (!self || error) return;
                  (*self)->applyLoaded(std::move(result));
                  if (loaded) loaded();
                });
}

void AWSBedrockConfigViewModel::applyLoaded(Loaded loaded) {
  models_ = std::move(loaded.models);
  setProfileName(std::move(loaded.profileName));
  setRegionName(std::move(loaded.region));
  if (loaded.model) setSelectedModelId(std::move(*loaded.model));
  setAuthMethod(loaded.authMethod);
  // The values read so far were each awaited: their handlers ran before the panel
  // counted as loaded, so they are not written back on the first showing.
  runChangeHandlers();
  // Must follow the run above: with an empty field and a stored key "k", this queues a change
  // whose handler runs after the flag is set.
  setAccessKey(std::move(loaded.apiKey));
  isLoaded_ = true;
}

void AWSBedrockConfigViewModel::setAuthMethod(AWSAuthMethod method) {
  if (method == authMethod_) return;
  authMethod_ = method;
  changed(Field::authMethod);
}

void AWSBedrockConfigViewModel::setProfileName(std::string text) {
  if (text == profileName_) return;
  profileName_ = std::move(text);
  changed(Field::profileName);
}

void AWSBedrockConfigViewModel::setRegionName(std::string text) {
  if (text == regionName_) return;
  regionName_ = std::move(text);
  changed(Field::regionName);
}

void AWSBedrockConfigViewModel::setAccessKey(std::string text) {
  if (text == accessKey_) return;
  accessKey_ = std::move(text);
  changed(Field::accessKey);
}

void AWSBedrockConfigViewModel::setSelectedModelId(std::string id) {
  if (id == selectedModelId_) return;
  selectedModelId_ = std::move(id);
  changed(Field::selectedModelId);
}

// Typing "us" into the region queues two entries but asks for one run, since the flag stays set
// until the handlers run.
void AWSBedrockConfigViewModel::changed(Field field) {
  pendingChanges_.push_back(field);
  if (handlersScheduled_) return;
  handlersScheduled_ = true;
  if (scheduleHandlers_) scheduleHandlers_();
}

// The flag is cleared and the queue swapped out first, so a change made by a handler would start a
// new batch instead of altering the list being walked. A run with nothing queued does nothing, so
// an already scheduled call is harmless after a direct one.
void AWSBedrockConfigViewModel::runChangeHandlers() {
  handlersScheduled_ = false;
  std::vector<Field> fields;
  fields.swap(pendingChanges_);
  for (Field field : fields) handleChange(field);
}

// Handlers read the values current at run time, not those at the moment of change. The
// authentication checks below likewise use the method selected when the batch runs.
void AWSBedrockConfigViewModel::handleChange(Field field) {
  if (!isLoaded_) return;
  switch (field) {
    case Field::authMethod:
      context_.detach(
          writeEntry(module_, "authMethod", std::string(rawValue(authMethod_)), context_));
      break;
    case Field::profileName:
      if (authMethod_ == AWSAuthMethod::profile)
        context_.detach(writeEntry(module_, "profileName", profileName_, context_));
      break;
    case Field::regionName:
      context_.detach(writeEntry(module_, "region", regionName_, context_));
      break;
    case Field::accessKey:
      if (authMethod_ != AWSAuthMethod::apiKey) break;
      if (context_.keyring != nullptr) {
        context_.keyring->save(module_, accessKey_);
      } else {
        context_.detach(module_->setAPIKey(accessKey_));
      }
      break;
    case Field::selectedModelId:
      break;
  }
}

}  // namespace velkora::app
