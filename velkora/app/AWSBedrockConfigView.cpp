#include "velkora/app/AWSBedrockConfigView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "velkora/app/PanelTitle.h"
#include "velkora/bedrock/BedrockModelCatalogue.h"
#include "velkora/bedrock/BedrockModelInfo.h"

namespace velkora::app {

struct AWSBedrockConfigView::Loaded {
  std::vector<std::pair<std::string, std::string>> models;
  std::string profileName;
  std::string region;
  std::optional<std::string> model;
  AWSAuthMethod authMethod = AWSAuthMethod::profile;
  std::string apiKey;
};

namespace {

boost::asio::awaitable<void> writeEntry(std::shared_ptr<AWSBedrockModule> module, std::string key,
                                        std::string text) {
  auto configuration = module->configuration();
  if (!configuration) co_return;
  configuration->updateEntry(key, std::move(text));
  auto current = module->configuration();
  if (!current) co_return;
  co_await module->saveModulePreferences(current->entries());
}

QWidget* labelledRow(const QString& label, QWidget* content, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 10, 0, 0);
  layout->addWidget(new QLabel(label, row));
  layout->addWidget(content, 1);
  return row;
}

}  // namespace

AWSBedrockConfigView::AWSBedrockConfigView(std::shared_ptr<AWSBedrockModule> module,
                                           AppContext context, QWidget* parent)
    : QWidget(parent),
      module_(std::move(module)),
      context_(std::move(context)),
      authGroup_(new QButtonGroup(this)),
      profileButton_(
          new QPushButton(QString::fromUtf8(rawValue(AWSAuthMethod::profile).data()), this)),
      apiKeyButton_(
          new QPushButton(QString::fromUtf8(rawValue(AWSAuthMethod::apiKey).data()), this)),
      profileNameField_(new QLineEdit(this)),
      apiKeyField_(new QLineEdit(this)),
      regionField_(new QLineEdit(this)),
      modelPicker_(new QComboBox(this)),
      restartButton_(new QPushButton(tr("Restart Application"), this)) {
  // The authentication choice: one segment per case, in case order.
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  for (QPushButton* segment : {profileButton_, apiKeyButton_}) {
    segment->setCheckable(true);
    segments->addWidget(segment);
  }
  authGroup_->setExclusive(true);
  authGroup_->addButton(profileButton_);
  authGroup_->addButton(apiKeyButton_);
  profileButton_->setChecked(true);
  auto* authRow = new QHBoxLayout;
  authRow->setContentsMargins(0, 10, 0, 0);
  authRow->addWidget(new QLabel(tr("Authentication"), this));
  authRow->addLayout(segments);
  authRow->addStretch(1);

  profileNameField_->setPlaceholderText(tr("Profile Name"));
  apiKeyField_->setPlaceholderText(tr("API Key"));
  apiKeyField_->setEchoMode(QLineEdit::Password);
  regionField_->setPlaceholderText(tr("Region"));
  profileNameRow_ = labelledRow(tr("Profile Name"), profileNameField_, this);
  apiKeyRow_ = labelledRow(tr("API Key"), apiKeyField_, this);
  apiKeyRow_->setVisible(false);

  auto* modelRow = new QHBoxLayout;
  modelRow->setContentsMargins(0, 10, 0, 0);
  modelRow->addWidget(new QLabel(tr("Available models"), this));
  modelRow->addWidget(modelPicker_, 1);

  auto* restartRow = new QHBoxLayout;
  restartRow->setContentsMargins(0, 10, 0, 0);
  restartRow->addWidget(restartButton_);
  restartRow->addStretch(1);
  restartRow->addWidget(
      new QLabel(tr("Restart application after changing Bedrock settings"), this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makePanelTitle(tr("AWS Bedrock"), this));
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);
  layout->addLayout(authRow);
  layout->addWidget(profileNameRow_);
  layout->addWidget(apiKeyRow_);
  layout->addWidget(labelledRow(tr("Region"), regionField_, this));
  layout->addLayout(modelRow);
  layout->addLayout(restartRow);

  connect(profileButton_, &QPushButton::clicked, this,
          [this] { setAuthMethod(AWSAuthMethod::profile); });
  connect(apiKeyButton_, &QPushButton::clicked, this,
          [this] { setAuthMethod(AWSAuthMethod::apiKey); });
  connect(profileNameField_, &QLineEdit::textEdited, this, &AWSBedrockConfigView::setProfileName);
  connect(apiKeyField_, &QLineEdit::textEdited, this, &AWSBedrockConfigView::setAccessKey);
  connect(regionField_, &QLineEdit::textEdited, this, &AWSBedrockConfigView::setRegionName);
  connect(modelPicker_, &QComboBox::activated, this,
          [this](int index) { setSelectedModelId(modelPicker_->itemData(index).toString()); });
  connect(restartButton_, &QPushButton::clicked, this, &AWSBedrockConfigView::showRestartAlert);
}

QPushButton* AWSBedrockConfigView::authButton(AWSAuthMethod method) const {
  return method == AWSAuthMethod::profile ? profileButton_ : apiKeyButton_;
}

void AWSBedrockConfigView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  load();
}

void AWSBedrockConfigView::load() {
  auto read = [](std::shared_ptr<AWSBedrockModule> module) -> boost::asio::awaitable<Loaded> {
    Loaded loaded;
    for (const auto& model : bedrock::availableModels()) {
      if (const auto* info = dynamic_cast<const bedrock::BedrockModelInfo*>(model.get())) {
        loaded.models.emplace_back(info->name(), info->modelId());
      }
    }
    loaded.profileName = co_await module->getProfileName();
    loaded.region = co_await module->getRegion();
    loaded.model = co_await module->getModel();
    loaded.authMethod = co_await module->getAuthMethod();
    loaded.apiKey = co_await module->getAPIKey();
    co_return loaded;
  };
  QPointer<AWSBedrockConfigView> self(this);
  context_.then(read(module_), [self](std::exception_ptr error, Loaded loaded) {
    if (!self || error) return;
    self->applyLoaded(std::move(loaded));
  });
}

void AWSBedrockConfigView::applyLoaded(Loaded loaded) {
  models_.clear();
  for (auto& [name, id] : loaded.models) {
    models_.emplace_back(QString::fromStdString(name), QString::fromStdString(id));
  }
  {
    const QSignalBlocker blocker(modelPicker_);
    modelPicker_->clear();
    for (const auto& [name, id] : models_) modelPicker_->addItem(name, id);
    modelPicker_->setCurrentIndex(modelPicker_->findData(selectedModelId_));
  }
  setProfileName(QString::fromStdString(loaded.profileName));
  setRegionName(QString::fromStdString(loaded.region));
  if (loaded.model) setSelectedModelId(QString::fromStdString(*loaded.model));
  setAuthMethod(loaded.authMethod);
  // The values read so far were each awaited: their handlers ran before the panel
  // counted as loaded, so they are not written back on the first showing.
  runChangeHandlers();
  setAccessKey(QString::fromStdString(loaded.apiKey));
  isLoaded_ = true;
}

void AWSBedrockConfigView::setAuthMethod(AWSAuthMethod method) {
  authButton(method)->setChecked(true);
  if (method == authMethod_) return;
  authMethod_ = method;
  profileNameRow_->setVisible(method == AWSAuthMethod::profile);
  apiKeyRow_->setVisible(method == AWSAuthMethod::apiKey);
  changed(Field::authMethod);
}

void AWSBedrockConfigView::setProfileName(const QString& text) {
  if (profileNameField_->text() != text) profileNameField_->setText(text);
  if (text == profileName_) return;
  profileName_ = text;
  changed(Field::profileName);
}

void AWSBedrockConfigView::setRegionName(const QString& text) {
  if (regionField_->text() != text) regionField_->setText(text);
  if (text == regionName_) return;
  regionName_ = text;
  changed(Field::regionName);
}

void AWSBedrockConfigView::setAccessKey(const QString& text) {
  if (apiKeyField_->text() != text) apiKeyField_->setText(text);
  if (text == accessKey_) return;
  accessKey_ = text;
  changed(Field::accessKey);
}

void AWSBedrockConfigView::setSelectedModelId(const QString& id) {
  modelPicker_->setCurrentIndex(modelPicker_->findData(id));
  if (id == selectedModelId_) return;
  selectedModelId_ = id;
  changed(Field::selectedModelId);
}

void AWSBedrockConfigView::changed(Field field) {
  pendingChanges_.push_back(field);
  if (handlersScheduled_) return;
  handlersScheduled_ = true;
  QTimer::singleShot(0, this, &AWSBedrockConfigView::runChangeHandlers);
}

void AWSBedrockConfigView::runChangeHandlers() {
  handlersScheduled_ = false;
  std::vector<Field> fields;
  fields.swap(pendingChanges_);
  for (Field field : fields) handleChange(field);
}

void AWSBedrockConfigView::handleChange(Field field) {
  if (!isLoaded_) return;
  switch (field) {
    case Field::authMethod:
      writeSetting("authMethod", std::string(rawValue(authMethod_)));
      break;
    case Field::profileName:
      if (authMethod_ == AWSAuthMethod::profile)
        writeSetting("profileName", profileName_.toStdString());
      break;
    case Field::regionName:
      writeSetting("region", regionName_.toStdString());
      break;
    case Field::accessKey:
      if (authMethod_ == AWSAuthMethod::apiKey)
        context_.detach(module_->setAPIKey(accessKey_.toStdString()));
      break;
    case Field::selectedModelId:
      break;
  }
}

void AWSBedrockConfigView::writeSetting(std::string key, std::string text) {
  context_.detach(writeEntry(module_, std::move(key), std::move(text)));
}

void AWSBedrockConfigView::showRestartAlert() {
  if (restartAlert_) return;
  auto* alert = new QMessageBox(QMessageBox::Question, tr("Confirm Restart"),
                                tr("Are you sure you want to restart the application? All unsaved "
                                   "changes will be lost."),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  restartAlert_ = alert;
  connect(alert, &QMessageBox::finished, this, [this](int result) {
    if (result == QMessageBox::Ok && context_.restartApplication) context_.restartApplication();
  });
  alert->open();
}

}  // namespace velkora::app
