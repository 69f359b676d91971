#include "velkora/app/ConsoleLogView.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <thread>
#include <vector>

#include "halvex/ui/QtMainExecutor.h"
#include "tests/velkora/app/AppTestContext.h"
#include "velkora/app/ConsoleRowDelegate.h"

namespace velkora::app {
namespace {

using testing::waitFor;

class ConsoleLogViewTest : public ::testing::Test {
 protected:
  ConsoleLogViewTest() { view->resize(600, 300); }

  QString shown(int row, int role = ConsoleLogModel::MessageRole) const {
    return view->shownRows()->index(row, 0).data(role).toString();
  }
  bool settled() {
    view->logModel()->updateNow();
    QCoreApplication::processEvents();
    return true;
  }
  void log(const std::string& message, const std::string& source = "App",
           LogLevel level = LogLevel::info, halvex::Uuid id = halvex::Uuid::random()) {
    store->log(message, source, level, id);
  }

  halvex::QtMainExecutor executor{qApp};
  std::shared_ptr<AppendableLogManager> store = AppendableLogManager::make();
  std::unique_ptr<ConsoleLogView> view = std::make_unique<ConsoleLogView>(store, executor);
};

TEST_F(ConsoleLogViewTest, RowsShowTimeBracketedSourceColouredByLevelAndTheMessageVerbatim) {
  log("first\n  two lines <b>", "WebServer", LogLevel::info);
  log("careful", "AWSBedrock", LogLevel::warning);
  log("broken", "AWSBedrock", LogLevel::error);
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 3; }));

  EXPECT_EQ(shown(0), "first\n  two lines <b>");
  EXPECT_EQ(shown(0, ConsoleLogModel::SourceTextRole), "[WebServer]");
  const auto colour = [&](int row) {
    return view->shownRows()->index(row, 0).data(ConsoleLogModel::SourceColorRole).value<QColor>();
  };
  EXPECT_EQ(colour(0), QApplication::palette().color(QPalette::PlaceholderText));
  EXPECT_EQ(colour(1), QColor(255, 149, 0));
  EXPECT_EQ(colour(2), QColor(255, 59, 48));
  // Hour, minute and second of the entry's time, no date.
  const QTime time = QLocale().toTime(shown(0, ConsoleLogModel::TimeTextRole),
                                      ConsoleLogModel::timeFormat(QLocale()));
  ASSERT_TRUE(time.isValid()) << shown(0, ConsoleLogModel::TimeTextRole).toStdString();
  EXPECT_LE(std::abs(time.secsTo(QTime::currentTime())), 5);
  EXPECT_FALSE(shown(0, ConsoleLogModel::TimeTextRole)
                   .contains(QString::number(QDate::currentDate().year())));
}

TEST_F(ConsoleLogViewTest, TimeFormatKeepsSecondsAndDropsTheTimeZone) {
  for (const char* name : {"en_US", "de_DE", "ja_JP"}) {
    SCOPED_TRACE(name);
    const QString format = ConsoleLogModel::timeFormat(QLocale(name));
    EXPECT_TRUE(format.contains("ss")) << format.toStdString();
    EXPECT_FALSE(format.contains('t')) << format.toStdString();
  }
}

TEST_F(ConsoleLogViewTest, FilterShowsOnlyThatSourceExactly) {
  ConsoleLogView filtered(store, executor, QString("WebServer"));
  log("a", "WebServer");
  log("b", "webserver");
  log("c", "WebServer2");
  log("d", "WebServer");
  ASSERT_TRUE(waitFor(
      [&] { return filtered.shownRows()->rowCount() == 2 && view->shownRows()->rowCount() == 4; }));
  EXPECT_EQ(filtered.shownRows()->index(0, 0).data(ConsoleLogModel::MessageRole).toString(), "a");
  EXPECT_EQ(filtered.shownRows()->index(1, 0).data(ConsoleLogModel::MessageRole).toString(), "d");
}

TEST_F(ConsoleLogViewTest, ClearEmptiesTheListAndTheNextEntryComesFirst) {
  view->clearButton()->click();  // on an empty store: nothing happens
  EXPECT_EQ(view->shownRows()->rowCount(), 0);
  log("old");
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 1; }));
  view->clearButton()->click();
  EXPECT_TRUE(store->entries().empty());
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 0; }));
  log("new");
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 1; }));
  EXPECT_EQ(shown(0), "new");
}

TEST_F(ConsoleLogViewTest, FollowsTheNewestEntryAndTheGrowthOfItsText) {
  view->show();
  for (int i = 0; i < 60; ++i) log("line " + std::to_string(i));
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 60; }));
  QScrollBar* bar = view->listView()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

  // The user scrolls up; a streamed answer then grows the newest entry over several lines.
  bar->setValue(0);
  const halvex::Uuid streamed = halvex::Uuid::random();
  log("", "OpenAI", LogLevel::info, streamed);
  ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); }));
  bar->setValue(0);
  for (int i = 0; i < 40; ++i) store->append(std::string(30, 'x') + "\n", streamed);
  ASSERT_TRUE(waitFor([&] {
    return shown(60).size() == 40 * 31 && bar->value() == bar->maximum() && bar->maximum() > 0;
  }));
}

TEST_F(ConsoleLogViewTest, OnlyTheLastShownEntryDrivesFollowing) {
  ConsoleLogView filtered(store, executor, QString("WebServer"));
  filtered.resize(600, 200);
  filtered.show();
  for (int i = 0; i < 40; ++i) log("served " + std::to_string(i), "WebServer");
  QScrollBar* bar = filtered.listView()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] {
    return filtered.shownRows()->rowCount() == 40 && bar->maximum() > 0 &&
           bar->value() == bar->maximum();
  }));
  bar->setValue(0);
  const halvex::Uuid other = halvex::Uuid::random();
  log("hidden", "OpenAI", LogLevel::info, other);
  store->append(" and growing", other);
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 41; }));
  settled();
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(ConsoleLogViewTest, ChangesFromManyThreadsArriveInFewUpdatesAndMatchTheStore) {
  std::vector<halvex::Uuid> ids(8);
  for (auto& id : ids) {
    id = halvex::Uuid::random();
    log("", "OpenAI", LogLevel::info, id);
  }
  std::vector<std::thread> writers;
  for (const auto& id : ids) {
    writers.emplace_back([&, id] {
      for (int i = 0; i < 2000; ++i) store->append("piece ", id);
    });
  }
  // The store keeps its last thousand entries; rows follow it across the trims.
  writers.emplace_back([&] {
    for (int i = 0; i < 1200; ++i)
      store->log("entry " + std::to_string(i), "App", LogLevel::info, halvex::Uuid::random());
  });
  for (auto& writer : writers) writer.join();
  const auto expected = store->entries();
  ASSERT_TRUE(waitFor([&] {
    return view->shownRows()->rowCount() == static_cast<int>(expected.size()) &&
           shown(0) == QString::fromStdString(expected.front().message) &&
           shown(static_cast<int>(expected.size()) - 1) ==
               QString::fromStdString(expected.back().message);
  }));
  // 17,200 changes, a few dozen UI updates at most (one per 16 ms frame).
  EXPECT_LT(view->logModel()->updateCount(), 200u);
}

}  // namespace
}  // namespace velkora::app

namespace velkora::app {
namespace {

TEST_F(ConsoleLogViewTest, LineCountsKeptAsTextArrivesMatchAFreshCount) {
  const halvex::Uuid id = halvex::Uuid::random();
  log("", "OpenAI", LogLevel::info, id);
  std::string whole;
  for (const char* piece : {"abc", "def\n", "\n", "gh", "ijklmnop\nq", "", "r\n"}) {
    store->append(piece, id);
    whole += piece;
    ASSERT_TRUE(waitFor([&] { return shown(0).size() == static_cast<qsizetype>(whole.size()); }));
    for (int columns : {1, 3, 4, 80}) {
      EXPECT_EQ(view->logModel()->wrappedLineCount(0, columns),
                ConsoleRowDelegate::wrappedLineCount(QString::fromStdString(whole), columns))
          << whole << " at " << columns;
    }
  }
  EXPECT_EQ(ConsoleRowDelegate::wrappedLineCount("", 10), 1);
  EXPECT_EQ(ConsoleRowDelegate::wrappedLineCount("abcdefghijk", 5), 3);
  EXPECT_EQ(ConsoleRowDelegate::wrappedLineCount("a\n\nb", 5), 3);
}

}  // namespace
}  // namespace velkora::app
