#include "velkora/app/ConfigurationView.h"

#include <QHBoxLayout>

#include "velkora/app/VersionText.h"

namespace velkora::app {

ConfigurationView::ConfigurationView(ConfigurationViewModel& configVM, QWidget* parent)
    : QWidget(parent),
      configVM_(configVM),
      panels_(new QWidget(this)),
      panelLayout_(new QVBoxLayout(panels_)),
      console_(
          new ConsoleLogView(configVM.logManager(), *configVM.context().main, std::nullopt, this)),
      footer_(new QLabel(QString::fromStdString(applicationVersionText()), this)) {
  // The panels take the height they need and no more (the console gets the rest), and
  // their minimum is part of the window's: nothing of them is ever cut off.
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  panelLayout_->setSpacing(0);
  panels_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

  QFont footnote = footer_->font();
  footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
  footer_->setFont(footnote);
  footer_->setForegroundRole(QPalette::PlaceholderText);
  auto* footerRow = new QHBoxLayout;
  footerRow->addStretch(1);
  footerRow->addWidget(footer_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panels_);
  layout->addSpacing(16);
  layout->addWidget(console_, 1);
  layout->addLayout(footerRow);

  connect(&configVM_, &ConfigurationViewModel::configViewAppended, this,
          &ConfigurationView::addPanelRow);
  // Panels the view model already holds (a view made after they were filled).
  for (int i = 0; i < static_cast<int>(configVM_.confiViews().size()); ++i) addPanelRow(i);
}

QList<QWidget*> ConfigurationView::panelRows() const {
  QList<QWidget*> rows;
  for (int i = 0; i < panelLayout_->count(); ++i) {
    if (QWidget* row = panelLayout_->itemAt(i)->widget()) rows.push_back(row);
  }
  return rows;
}

void ConfigurationView::addPanelRow(int index) {
  const ConfigView& panel = configVM_.confiViews()[static_cast<std::size_t>(index)];
  auto* row = new QWidget(panels_);
  row->setObjectName(QString::fromStdString(panel.id.uuidString()));
  auto* rowLayout = new QVBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 20);
  if (QWidget* content = panel.view(row)) rowLayout->addWidget(content);
  panelLayout_->addWidget(row);
}

void ConfigurationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  window()->setWindowTitle(tr(windowTitleText));
  configVM_.loadConfigViews();
}

}  // namespace velkora::app
