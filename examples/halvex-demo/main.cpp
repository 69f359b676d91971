// A window that shows the library's calculators: the keypad calculator as a
// host wires it, and the ready-made compounding calculator; beside it a chat
// with the calculator agent over the default language model (the gateway on
// 127.0.0.1:8080 unless HALVEX_LM_BASE_URL names another server).
#include <QApplication>
#include <boost/asio/thread_pool.hpp>

#include "examples/halvex-demo/ChatWindow.h"
#include "examples/halvex-demo/DemoWindow.h"
#include "examples/halvex-demo/WindowArrangement.h"
#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/LMCalculatorAgent.h"
#include "halvex/ui/QtMainExecutor.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  halvex::QtMainExecutor main(&app);
  // The compounding engine runs here, off the UI thread.
  boost::asio::thread_pool engineThread(1);
  // The chat's back end and its agent's turns.
  boost::asio::thread_pool chatThreads(2);
  int status = 0;
  {
    halvex::demo::DemoWindow window(main, engineThread.get_executor());
    window.show();
    auto agent = std::make_shared<halvex::LMCalculatorAgent>(
        std::vector<std::shared_ptr<halvex::LMSessionTool>>{
            std::make_shared<halvex::CompoundingIntentTool>(),
            std::make_shared<halvex::CompoundingCalcTool>()});
    halvex::demo::ChatWindow chat(
        main, chatThreads.get_executor(),
        std::make_shared<halvex::FoundationModelApp>(
            std::vector<std::shared_ptr<halvex::LMAgent>>{std::move(agent)}));
    chat.show();
    halvex::demo::arrangeSideBySideOnceFramed(window, chat, 24);
    status = QApplication::exec();
  }
  // A turn may still wait on the model; it is abandoned with the program.
  chatThreads.stop();
  chatThreads.join();
  engineThread.join();
  return status;
}
