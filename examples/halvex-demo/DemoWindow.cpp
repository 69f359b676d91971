/*
 * Builds the demo's window once, in the constructor, pairing a list of calculators with a stack of
 * pages. One loop adds a list item and a page per calculator, so a row number is also the index of
 * its page and of its entry in calculators_. From then on the list's current row drives the
 * window: choose() or a click changes it, and the row signal turns the stack.
 */
#include "examples/halvex-demo/DemoWindow.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "halvex/ui/CompoundingCalculator.h"
#include "halvex/ui/HXWidgetDisplay.h"
#include "halvex/ui/HXWidgetKeyboard.h"
#include "halvex/ui/Resources.h"
#include "halvex/ui/Theme.h"

namespace halvex::demo {

DemoWindow::DemoWindow(MainExecutor& main, boost::asio::any_io_executor engineExecutor) {
  setWindowTitle("Halvex demo");
  calculators_.push_back(keypad_.calculator());
  calculators_.push_back(std::make_shared<CompoundingCalculator>("Compound interest", "chart", main,
                                                                 std::move(engineExecutor)));

  auto* central = new QWidget(this);
  auto* layout = new QHBoxLayout(central);
  list_ = new QListWidget(central);
  list_->setObjectName("calculatorList");
  list_->setIconSize(QSize(32, 32));
  list_->setFixedWidth(210);
  pages_ = new QStackedWidget(central);
  pages_->setObjectName("pages");
  layout->addWidget(list_);
  layout->addWidget(pages_, 1);
  setCentralWidget(central);

  for (const auto& calculator : calculators_) {
    auto* item = new QListWidgetItem(systemImage(QString::fromStdString(calculator->systemImage())),
                                     QString::fromStdString(calculator->title()), list_);
    item->setSizeHint(QSize(0, 44));
    pages_->addWidget(pageFor(*calculator));
  }
  // Connected before choose(0), so that the first selection travels through the signal like later
  // ones.
  connect(list_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
  choose(0);
  resize(860, 720);
}

DemoWindow::~DemoWindow() = default;

void DemoWindow::choose(int row) { list_->setCurrentRow(row); }

QWidget* DemoWindow::pageFor(HXCalculator& calculator) {
  // Made without a parent; addWidget() in the constructor hands it to the stack, which then owns
  // it.
  auto* page = new QWidget;
  page->setObjectName(QString::fromStdString(calculator.title()));
  auto* layout = new QVBoxLayout(page);
  // A part that yields no widget is left out of the page; with both present, stretches 1 and 2
  // give the keys about two thirds of the height.
  if (auto display = calculator.display()) {
    if (QWidget* screen = viewOf(*display)) layout->addWidget(screen, 1);
  }
  if (auto keyboard = calculator.keyboard()) {
    // A keypad calculator reads best on the theme's dark background.
    page->setAutoFillBackground(true);
    QPalette colours = page->palette();
    colours.setColor(QPalette::Window, Theme::of(page).colors.appBackground);
    page->setPalette(colours);
    if (QWidget* keys = keyboardViewOf(*keyboard)) layout->addWidget(keys, 2);
  }
  return page;
}

}  // namespace halvex::demo
