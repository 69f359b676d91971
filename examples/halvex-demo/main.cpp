// A window that shows the library's calculators: the keypad calculator as a
// host wires it, and the ready-made compounding calculator.
#include <QApplication>
#include <boost/asio/thread_pool.hpp>

#include "examples/halvex-demo/DemoWindow.h"
#include "halvex/ui/QtMainExecutor.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  halvex::QtMainExecutor main(&app);
  // The compounding engine runs here, off the UI thread.
  boost::asio::thread_pool engineThread(1);
  int status = 0;
  {
    halvex::demo::DemoWindow window(main, engineThread.get_executor());
    window.show();
    status = QApplication::exec();
  }
  engineThread.join();
  return status;
}
