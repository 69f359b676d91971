// Appends 10,000 messages, one at a time, to a shown chat screen and measures
// the UI thread's work for each: the view model applying the event, the screen
// adding the row, and one pass of the event loop (the deferred scroll, layout,
// building the rows that come into view, painting). Prints the median with its
// target (< 2 ms) and, side by side, the same figure for a column that builds
// every row up front in a box layout (first 500 appends only: it slows down
// as it grows), which the lazy column is meant to beat.
//
// Exit status 0 when the measurement ran, whether targets were met or not.
#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "halvex/chat/ChatViewModel.h"
#include "halvex/ui/ChatView.h"
#include "halvex/ui/LazyMessageColumn.h"
#include "halvex/ui/MessageBubble.h"
#include "tests/support/chat/ChatTestLoop.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessages = 10'000;
constexpr int kEagerMessages = 500;
constexpr double kTargetMedianMs = 2.0;

std::string textFor(int i) {
  static const char* const kTexts[] = {
      "How much will 1000 grow to at 5% over 10 years?",
      "With 5% compounded annually, 1,000 grows to about 1,629 after 10 years.",
      "ok",
      "And if I add 100 every month? Please also show how long it takes to reach 50,000 and what "
      "the total "
      "interest would be by then, compared with saving the same amount without any interest at "
      "all.",
  };
  return kTexts[i % 4];
}

halvex::ChatMessage messageFor(int i) {
  return halvex::ChatMessage(textFor(i), i % 2 == 0, std::chrono::system_clock::now());
}

struct Figures {
  double median = 0, p90 = 0, p99 = 0, max = 0;
};

Figures summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * (ms.size() - 1))]; };
  return {at(0.5), at(0.9), at(0.99), ms.back()};
}

double elapsedMs(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::vector<double> measureChatView() {
  halvex::testing::ChatTestLoop loop;
  auto provider = std::make_shared<halvex::testing::ScriptedChatServiceProvider>();
  auto model =
      halvex::ChatViewModel::create(provider, halvex::ChatConfiguration::defaultConfiguration(),
                                    loop.main, loop.io.get_executor());
  loop.pump();
  std::vector<double> times;
  times.reserve(kMessages);
  {
    halvex::ChatView view(model);
    view.resize(480, 640);
    view.show();
    QApplication::processEvents();
    for (int i = 0; i < kMessages; ++i) {
      auto event =
          halvex::ChatEvent::onReceiveMessage(std::make_shared<halvex::ChatMessage>(messageFor(i)));
      const auto start = Clock::now();
      model->handle(event);
      QApplication::processEvents();
      times.push_back(elapsedMs(start));
    }
    std::printf("  rows %zu, rows built %zu\n", view.messageList()->rowCount(),
                view.messageList()->builtRowCount());
  }
  loop.pump();
  return times;
}

std::vector<double> measureEagerColumn() {
  QScrollArea area;
  area.setWidgetResizable(true);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(0);
  column->addStretch();
  area.setWidget(content);
  area.resize(480, 640);
  area.show();
  QApplication::processEvents();
  std::vector<double> times;
  for (int i = 0; i < kEagerMessages; ++i) {
    const auto start = Clock::now();
    column->addWidget(new halvex::MessageBubble(messageFor(i)));
    QApplication::processEvents();
    times.push_back(elapsedMs(start));
  }
  return times;
}

void print(const char* label, const Figures& f) {
  std::printf("  %-46s median %7.3f ms  p90 %7.3f  p99 %7.3f  max %8.3f\n", label, f.median, f.p90,
              f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  QApplication app(argc, argv);

  std::printf("Chat screen, UI work per appended message\n");
  const Figures lazy = summarise(measureChatView());
  print("ChatView, 10,000 appends (lazy rows)", lazy);
  const Figures eager = summarise(measureEagerColumn());
  print("every row built in a box layout, 500 appends", eager);

  std::printf("  %-46s %7.3f ms  target < %g ms  (%.2fx of target)  %s\n",
              "median per append (ChatView)", lazy.median, kTargetMedianMs,
              lazy.median / kTargetMedianMs, lazy.median < kTargetMedianMs ? "MET" : "MISSED");
  std::printf("  %-46s %7.2fx  (eager median / lazy median, eager over its first 500 only)\n",
              "lazy vs eager column", eager.median / lazy.median);
  return 0;
}
