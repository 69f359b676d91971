#include "halvex/ui/CompoundViewButton.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "halvex/calc/CompoundingCalculatorViewModel.h"
#include "halvex/ui/ChatResources.h"
#include "halvex/ui/CompoundingCalculatorView.h"

namespace halvex {

namespace {

constexpr int kButtonIconSize = 18;
constexpr int kCloseIconSize = 28;

}  // namespace

CompoundViewButton::CompoundViewButton(MainExecutor& main,
                                       boost::asio::any_io_executor engineExecutor, QWidget* parent)
    : QPushButton(parent), main_(main), engineExecutor_(std::move(engineExecutor)) {
  setObjectName(QStringLiteral("compoundViewButton"));
  setToolTip(QStringLiteral("Compounding calculator"));
  setIcon(QIcon(chatIcon(QStringLiteral("plusminus"), palette().color(QPalette::ButtonText),
                         kButtonIconSize)));
  setIconSize(QSize(kButtonIconSize, kButtonIconSize));
  connect(this, &QPushButton::clicked, this, [this] { setPresented(true); });
}

CompoundViewButton::~CompoundViewButton() {
  if (sheet_) delete sheet_.data();
}

void CompoundViewButton::setPresented(bool presented) {
  if (presented == isPresented_) return;
  isPresented_ = presented;
  if (presented) {
    openSheet();
  } else if (sheet_) {
    sheet_->reject();
  }
}

void CompoundViewButton::openSheet() {
  // A child of the window rather than of the button, so that the sheet is modal to
  // the chat's window and survives the row scrolling out of view.
  auto* sheet = new QDialog(window(), Qt::Sheet);
  sheet->setObjectName(QStringLiteral("calculatorSheet"));
  sheet->setWindowTitle(QStringLiteral("Compounding calculator"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);

  auto* column = new QVBoxLayout(sheet);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  auto* close = new QToolButton(sheet);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setToolTip(QStringLiteral("Close"));
  close->setAutoRaise(true);
  close->setIcon(QIcon(chatIcon(QStringLiteral("close"), QColor(Qt::gray), kCloseIconSize)));
  close->setIconSize(QSize(kCloseIconSize, kCloseIconSize));
  top->addWidget(close);
  column->addLayout(top);

  auto viewModel = std::make_shared<CompoundingCalculatorViewModel>(main_, engineExecutor_);
  auto* calculator = new CompoundingCalculatorView(viewModel, sheet);
  calculator->setObjectName(QStringLiteral("calculatorView"));
  calculator->setFocusedField(std::nullopt);
  column->addWidget(calculator, 1);

  connect(close, &QToolButton::clicked, this, [this] { setPresented(false); });
  // Closing by the window's own means (Escape, the window manager) lands here too.
  connect(sheet, &QDialog::finished, this, [this] {
    isPresented_ = false;
    if (sheet_) sheet_->close();
  });
  sheet_ = sheet;
  sheet->resize(520, 680);
  sheet->open();
}

}  // namespace halvex
