#include "velkora/app/ConfigurationView.h"

#include <QHBoxLayout>
#include <QScrollArea>

#include "velkora/app/VersionText.h"

namespace velkora::app {

ConfigurationView::ConfigurationView(ConfigurationViewModel& configVM, QWidget* parent)
    : QWidget(parent),
      configVM_(configVM),
      panels_(new QWidget),
      panelLayout_(new QVBoxLayout(panels_)),
      console_(
          new ConsoleLogView(configVM.logManager(), *configVM.context().main, std::nullopt, this)),
      footer_(new QLabel(QString::fromStdString(applicationVersionText()), this)) {
  panelLayout_->setContentsMargins(0, 0, 0, 0);
  panelLayout_->setSpacing(0);
  panelLayout_->addStretch(1);
  auto* list = new QScrollArea(this);
  list->setWidget(panels_);
  list->setWidgetResizable(true);
  list->setFrameShape(QFrame::NoFrame);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  QFont footnote = footer_->font();
  footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
  footer_->setFont(footnote);
  footer_->setForegroundRole(QPalette::PlaceholderText);
  auto* footerRow = new QHBoxLayout;
  footerRow->addStretch(1);
  footerRow->addWidget(footer_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list, 1);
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
  // Before the closing stretch, so rows stay at the top.
  panelLayout_->insertWidget(panelLayout_->count() - 1, row);
}

void ConfigurationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  window()->setWindowTitle(tr(windowTitleText));
  configVM_.loadConfigViews();
}

}  // namespace velkora::app
