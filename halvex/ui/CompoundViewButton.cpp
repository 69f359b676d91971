#include "halvex/ui/CompoundViewButton.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "halvex/calc/CompoundingCalculatorViewModel.h"
#include "halvex/ui/ChatResources.h"
#include "halvex/ui/CompoundingCalculatorView.h"
#include "halvex/ui/WindowPlacement.h"

namespace halvex {

namespace {

constexpr int kButtonIconSize = 18;
constexpr QSize kSheetSize(520, 680);
constexpr int kSheetGap = 16;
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

void CompoundViewButton::place(QDialog& sheet) const {
  // Beside the chat's window where the screen has room, so that the
  // conversation stays in sight; never past the screen's edges. The window
  // manager's frame is not known before the sheet is shown: the chat window's
  // own frame stands in for it.
  const QWidget* chat = window();
  const QScreen* screen = chat->screen();
  const QSize frame = chat->frameGeometry().size() - chat->geometry().size();
  const QRect available =
      screen ? screen->availableGeometry() : QRect(QPoint(), kSheetSize + frame);
  const QRect placed = placeBeside(chat->frameGeometry(), kSheetSize + frame, available, kSheetGap);
  sheet.resize(placed.size() - frame);
  sheet.move(placed.topLeft());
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
  place(*sheet);
  sheet->open();
}

}  // namespace halvex
