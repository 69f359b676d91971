/*
 * Builds the Bedrock panel's widgets and passes data both ways between them and the view model.
 * User edits go through the connected lambdas into its setters, while refresh() copies its state
 * back into the widgets. Those connections use signals that Qt emits for user actions only, so
 * refresh() can set widgets without feeding the values back as edits. Showing the panel starts an
 * asynchronous load, and refresh() runs again when that succeeds.
 */
#include "velkora/app/AWSBedrockConfigView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "velkora/app/PanelTitle.h"

namespace velkora::app {

// The scheduling lambda captures this, which works because the view model merely stores it during
// construction. Giving the timer this as its context object drops a pending call if the view is
// destroyed first.
AWSBedrockConfigView::AWSBedrockConfigView(std::shared_ptr<AWSBedrockModule> module,
                                           AppContext context, QWidget* parent)
    : QWidget(parent),
      viewModel_(std::move(module), std::move(context),
                 [this] {
                   // After the code that made the change has returned to the event loop.
                   QTimer::singleShot(0, this, [this] { viewModel_.runChangeHandlers(); });
                 }),
      authGroup_(new QButtonGroup(this)),
      profileButton_(
          new QPushButton(QString::fromUtf8(rawValue(AWSAuthMethod::profile).data()), this)),
      apiKeyButton_(
          new QPushButton(QString::fromUtf8(rawValue(AWSAuthMethod::apiKey).data()), this)),
      profileNameRow_(new QWidget(this)),
      profileNameField_(new QLineEdit(this)),
      apiKeyRow_(new QWidget(this)),
      apiKeyField_(new QLineEdit(this)),
      regionField_(new QLineEdit(this)),
      modelPicker_(new QComboBox(this)),
      restartButton_(new QPushButton(tr("Restart Application"), this)) {
  // The authentication choice: one segment per case, in case order.
  auto* segments = new QWidget(this);
  auto* segmentRow = new QHBoxLayout(segments);
  segmentRow->setContentsMargins(0, 0, 0, 0);
  segmentRow->setSpacing(0);
  for (QPushButton* segment : {profileButton_, apiKeyButton_}) {
    segment->setCheckable(true);
    segmentRow->addWidget(segment);
  }
  segmentRow->addStretch(1);
  // Exclusive means checking one segment unchecks the other, and clicking the checked one leaves
  // it checked, so one choice stays selected.
  authGroup_->setExclusive(true);
  authGroup_->addButton(profileButton_);
  authGroup_->addButton(apiKeyButton_);
  // Matches the view model's initial method, before anything is loaded.
  profileButton_->setChecked(true);

  profileNameField_->setPlaceholderText(tr("Profile Name"));
  apiKeyField_->setPlaceholderText(tr("API Key"));
  apiKeyField_->setEchoMode(QLineEdit::Password);
  regionField_->setPlaceholderText(tr("Region"));

  // Each row: its label, then its control, 10 px above it. The labels share one width,
  // so every control starts at the same place.
  QList<QLabel*> labels;
  // Adding the label and control to the layout places them inside the row, so hiding a row hides
  // both. The label is also collected in labels, which the width pass below needs complete; a row
  // filled after that pass would not be aligned.
  const auto fillRow = [&](QWidget* row, const QString& label, QWidget* content) {
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 10, 0, 0);
    rowLayout->setSpacing(12);
    labels.push_back(new QLabel(label, row));
    rowLayout->addWidget(labels.back());
    rowLayout->addWidget(content, 1);
    return row;
  };
  QWidget* authRow = fillRow(new QWidget(this), tr("Authentication"), segments);
  fillRow(profileNameRow_, tr("Profile Name"), profileNameField_);
  fillRow(apiKeyRow_, tr("API Key"), apiKeyField_);
  QWidget* regionRow = fillRow(new QWidget(this), tr("Region"), regionField_);
  QWidget* modelRow = fillRow(new QWidget(this), tr("Available models"), modelPicker_);
  // The widest size hint wins: with hints of 60, 110 and 80, each label becomes 110 wide.
  int labelWidth = 0;
  for (QLabel* label : labels) labelWidth = std::max(labelWidth, label->sizeHint().width());
  for (QLabel* label : labels) label->setFixedWidth(labelWidth);

  auto* restartRow = new QHBoxLayout;
  restartRow->setContentsMargins(0, 10, 0, 0);
  restartRow->setSpacing(6);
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
  for (QWidget* row : {authRow, profileNameRow_, apiKeyRow_, regionRow, modelRow}) {
    layout->addWidget(row);
  }
  layout->addLayout(restartRow);

  // The write is queued by the setter, but refresh() runs at once so that the matching credential
  // row appears without waiting for it. Checking a button from code does not emit clicked, so
  // refresh() cannot re-enter here.
  connect(profileButton_, &QPushButton::clicked, this, [this] {
    viewModel_.setAuthMethod(AWSAuthMethod::profile);
    refresh();
  });
  connect(apiKeyButton_, &QPushButton::clicked, this, [this] {
    viewModel_.setAuthMethod(AWSAuthMethod::apiKey);
    refresh();
  });
  // textEdited is not emitted by setText(), unlike textChanged, so values placed by refresh() do
  // not come back as edits.
  connect(profileNameField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { viewModel_.setProfileName(text.toStdString()); });
  connect(apiKeyField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { viewModel_.setAccessKey(text.toStdString()); });
  connect(regionField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { viewModel_.setRegionName(text.toStdString()); });
  // The id comes from the item's data, since the visible text is just the model's name.
  connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
    viewModel_.setSelectedModelId(modelPicker_->itemData(index).toString().toStdString());
  });
  connect(restartButton_, &QPushButton::clicked, this, &AWSBedrockConfigView::showRestartAlert);
  // Shows the view model's starting values, so the rows are consistent before the first load
  // finishes.
  refresh();
}

// Any method other than profile maps to the API key button.
QPushButton* AWSBedrockConfigView::authButton(AWSAuthMethod method) const {
  return method == AWSAuthMethod::profile ? profileButton_ : apiKeyButton_;
}

// Runs on every showing, so settings are read again each time. The fields keep their previous
// values until the load completes, and also if it fails.
void AWSBedrockConfigView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  viewModel_.load([this] { refresh(); });
}

// Safe to call repeatedly on the UI thread; it reads the view model and changes widgets only.
void AWSBedrockConfigView::refresh() {
  const bool profile = viewModel_.authMethod() == AWSAuthMethod::profile;
  authButton(viewModel_.authMethod())->setChecked(true);
  profileNameRow_->setVisible(profile);
  apiKeyRow_->setVisible(!profile);
  // Setting equal text again would move the cursor to the end, so a field being typed in is left
  // alone when it already matches.
  const auto show = [](QLineEdit* field, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (field->text() != value) field->setText(value);
  };
  show(profileNameField_, viewModel_.profileName());
  show(regionField_, viewModel_.regionName());
  show(apiKeyField_, viewModel_.accessKey());
  // Clearing, filling and selecting would otherwise emit index changes for work the user did not
  // do.
  const QSignalBlocker blocker(modelPicker_);
  if (modelPicker_->count() != static_cast<int>(viewModel_.models().size())) {
    modelPicker_->clear();
    for (const auto& model : viewModel_.models()) {
      modelPicker_->addItem(QString::fromStdString(model.name),
                            QString::fromStdString(model.modelId));
    }
  }
  // An id that is not in the list gives -1, which leaves the picker with no selection; the view
  // model's id is unchanged.
  modelPicker_->setCurrentIndex(
      modelPicker_->findData(QString::fromStdString(viewModel_.selectedModelId())));
}

void AWSBedrockConfigView::showRestartAlert() {
  // A second click while the alert exists does nothing. The pointer is a QPointer, so it becomes
  // null when the closed alert is deleted, and the next click can open a new one.
  if (restartAlert_) return;
  auto* alert = new QMessageBox(QMessageBox::Question, tr("Confirm Restart"),
                                tr("Are you sure you want to restart the application? All unsaved "
                                   "changes will be lost."),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  restartAlert_ = alert;
  // The lambda holds its own copy of the context, including the restart callback, so it does not
  // read the view model when the answer arrives.
  AppContext context = viewModel_.context();
  connect(alert, &QMessageBox::finished, this, [context](int result) {
    // Cancelling or dismissing the alert does nothing, as does confirming when no restart callback
    // was supplied.
    if (result == QMessageBox::Ok && context.restartApplication) context.restartApplication();
  });
  // open() returns immediately, so the answer arrives through finished rather than as a return
  // value here.
  alert->open();
}

}  // namespace velkora::app
