/*
 * Drives the log view through a real store and checks what reaches the screen: row text and
 * colours, filtering, clearing, following the newest entry, line wrapping, and the cutting of very
 * long entries. Entries go into the shared store from the test or from writer threads, the view's
 * model takes them up later on the main thread, and the tests read them back through the shown
 * rows or from grabbed pixels. Because that update comes later, row checks are mostly preceded by
 * a wait for the expected row count or by a forced update. Tests about scrolling, row height or
 * painting also show the view first, since they need a laid-out list.
 */
#include "velkora/app/ConsoleLogView.h"

#include <gtest/gtest.h>

#include <QScrollBar>
#include <thread>
#include <vector>

#include "halvex/ui/QtMainExecutor.h"
#include "tests/velkora/app/AppTestContext.h"
#include "velkora/app/ConsoleLineWrap.h"
#include "velkora/app/ConsoleRowDelegate.h"

namespace velkora::app {
namespace {

using testing::waitFor;

class ConsoleLogViewTest : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so the view already exists. The fixed size
  // gives scrolling and wrapping a known starting width.
  ConsoleLogViewTest() { view->resize(600, 300); }

  // Reads through the rows the view shows rather than the log model, so row numbers count what is
  // left after any filter.
  QString shown(int row, int role = ConsoleLogModel::MessageRole) const {
    return view->shownRows()->index(row, 0).data(role).toString();
  }
  // Forces the model's pending update, then lets Qt run the layout and scroll events that follow
  // from it. It acts on the fixture's own view's model only; another view on the same store gets
  // no more than the event processing.
  bool settled() {
    view->logModel()->updateNow();
    QCoreApplication::processEvents();
    return true;
  }
  // The default id is evaluated afresh at each call, so each plain call makes an entry of its own.
  // A test that later appends to an entry passes an id it has kept.
  void log(const std::string& message, const std::string& source = "App",
           LogLevel level = LogLevel::info, halvex::Uuid id = halvex::Uuid::random()) {
    store->log(message, source, level, id);
  }

  // The order of these members matters: the view is built from the store and the executor, so both
  // must be declared before it, and it is destroyed before either of them.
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
  // An info source takes the palette's muted colour, so it follows the theme, while warning and
  // error have fixed colours.
  EXPECT_EQ(colour(0), QApplication::palette().color(QPalette::PlaceholderText));
  EXPECT_EQ(colour(1), QColor(255, 149, 0));
  EXPECT_EQ(colour(2), QColor(255, 59, 48));
  // Hour, minute and second of the entry's time, no date.
  const QTime time = QLocale().toTime(shown(0, ConsoleLogModel::TimeTextRole),
                                      ConsoleLogModel::timeFormat(QLocale()));
  // Parsing the text with the very format that should have produced it fails if the row holds
  // anything besides that time.
  ASSERT_TRUE(time.isValid()) << shown(0, ConsoleLogModel::TimeTextRole).toStdString();
  EXPECT_LE(std::abs(time.secsTo(QTime::currentTime())), 5);
  EXPECT_FALSE(shown(0, ConsoleLogModel::TimeTextRole)
                   .contains(QString::number(QDate::currentDate().year())));
}

// In Qt's format strings "ss" is the two-digit second and "t" the time zone. The locales differ in
// how they order and separate the parts of a time.
TEST_F(ConsoleLogViewTest, TimeFormatKeepsSecondsAndDropsTheTimeZone) {
  for (const char* name : {"en_US", "de_DE", "ja_JP"}) {
    SCOPED_TRACE(name);
    const QString format = ConsoleLogModel::timeFormat(QLocale(name));
    EXPECT_TRUE(format.contains("ss")) << format.toStdString();
    EXPECT_FALSE(format.contains('t')) << format.toStdString();
  }
}

TEST_F(ConsoleLogViewTest, FilterShowsOnlyThatSourceExactly) {
  // A second view on the same store, so one set of entries feeds a filtered and an unfiltered
  // list.
  ConsoleLogView filtered(store, executor, QString("WebServer"));
  log("a", "WebServer");
  log("b", "webserver");
  log("c", "WebServer2");
  log("d", "WebServer");
  // "webserver" differs only in case and "WebServer2" only by a suffix, so two rows out of four
  // means the whole name was compared, case included. Waiting for the other view's four rows as
  // well keeps the check from passing before the later entries have arrived.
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
  // The store is empty as soon as the click returns, hence no wait here; the rows follow with the
  // next update, hence the wait below.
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
  // Without the test for a positive maximum, a list that has not been laid out yet would pass with
  // value and maximum both 0.
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));

  // The user scrolls up; a streamed answer then grows the newest entry over several lines.
  bar->setValue(0);
  const halvex::Uuid streamed = halvex::Uuid::random();
  log("", "OpenAI", LogLevel::info, streamed);
  // A new entry brings the list back to its end even though the user had scrolled up.
  ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); }));
  bar->setValue(0);
  for (int i = 0; i < 40; ++i) store->append(std::string(30, 'x') + "\n", streamed);
  ASSERT_TRUE(waitFor([&] {
    // Row 60 is the 61st entry, the streamed one. Each of the 40 pieces is 30 letters and a line
    // break, so its full text has 40 * 31 = 1240 characters.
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
  // The 40 served entries and the hidden one make 41 in the unfiltered view. Once they are there
  // the change has gone through an update, so an unmoved scroll bar in the filtered view means
  // something.
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 41; }));
  settled();
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(ConsoleLogViewTest, ChangesFromManyThreadsArriveInFewUpdatesAndMatchTheStore) {
  std::vector<halvex::Uuid> ids(8);
  for (auto& id : ids) {
    id = halvex::Uuid::random();
    // These eight entries and the 1,200 logged below make 1,208, more than the store keeps, so
    // trimming happens while the appends are still running.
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
  // Read after the joins, so this is the final state. Taken earlier, it could differ from what the
  // rows settle on.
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

// The vector of line starts is both input and output: passing it back with a longer text lets the
// wrapping go on from the earlier result. The rule checked is that this gives exactly what an
// empty vector gives, even when a piece extends a word ("abc" then "def"), is empty, or ends in a
// space or a line break.
TEST_F(ConsoleLogViewTest, LinesKeptAsTextArrivesMatchAFreshLayout) {
  const QFont font = ConsoleRowDelegate().font();
  const QString pieces[] = {"abc",
                            "def\n",
                            "\n",
                            "gh ",
                            "ijkl mnop\nq",
                            "",
                            "日本語の文章はとても長くなることがあります",
                            "r\n",
                            "a fairly long sentence of several words that wraps"};
  for (qreal width : {30.0, 100.0, 400.0}) {
    QString whole;
    // One vector for each width, since line starts found for one width do not hold for another.
    std::vector<qsizetype> kept;
    for (const QString& piece : pieces) {
      whole += piece;
      wrapConsoleLines(whole, font, width, kept);
      std::vector<qsizetype> fresh;
      wrapConsoleLines(whole, font, width, fresh);
      ASSERT_EQ(kept, fresh) << whole.toStdString() << " at " << width;
    }
  }
  // Every line is as wide as the width at most, measured as the font draws it (trailing
  // spaces aside).
  const QString mixed = QString("日本語の文章はとても長くなることがあります ") +
                        QString("a fairly long sentence of several words that wraps ").repeated(3) +
                        QString("x").repeated(70) + "\n" +
                        QString("emoji 😀😀😀 and more ").repeated(4);
  const QFontMetricsF metrics(font);
  for (qreal width : {60.0, 150.0, 333.0}) {
    std::vector<qsizetype> starts;
    wrapConsoleLines(mixed, font, width, starts);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // A line runs to the start of the next one, and the last line to the end of the text.
      const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : mixed.size();
      QString line = mixed.mid(starts[i], end - starts[i]);
      while (line.endsWith(' ') || line.endsWith('\n')) line.chop(1);
      // Half a pixel is allowed for fractional widths.
      EXPECT_LE(metrics.horizontalAdvance(line), width + 0.5)
          << line.toStdString() << " at " << width;
    }
  }
  const auto lines = [&](const QString& text) {
    std::vector<qsizetype> starts;
    // At this width none of the short texts wraps, so only line breaks add lines. Empty text still
    // has one line, and a final line break opens an empty one after it.
    wrapConsoleLines(text, font, 1000, starts);
    return starts.size();
  };
  EXPECT_EQ(lines(""), 1u);
  EXPECT_EQ(lines("a\n\nb"), 3u);
  EXPECT_EQ(lines("ends with a line end\n"), 2u);
}

// Each row is tall enough for its message laid out by its real width beside the time and
// source, within the part of the list that is seen (the scroll bar is not under it).
TEST_F(ConsoleLogViewTest, RowsWrapByMeasuredWidthWithinTheVisibleList) {
  view->show();
  const QString japanese = QString("日本語の長い回答がここに続きます。").repeated(12);
  const QString ascii = QString("0123456789").repeated(40);
  log(japanese.toStdString(), "OpenAIProtocol");
  log(ascii.toStdString(), "OpenAIProtocol");
  // Enough rows for a scroll bar.
  for (int i = 0; i < 30; ++i) log("filler " + std::to_string(i));
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 32; }));
  settled();
  QListView* list = view->listView();
  // The scroll bar has to be there, or the viewport would not be narrower for it and the width
  // check would prove nothing.
  ASSERT_TRUE(list->verticalScrollBar()->isVisible());
  const QFontMetrics metrics(ConsoleRowDelegate().font());
  for (int row : {0, 1}) {
    const QModelIndex index = view->shownRows()->index(row, 0);
    const int left = metrics.horizontalAdvance(shown(row, ConsoleLogModel::TimeTextRole) +
                                               shown(row, ConsoleLogModel::SourceTextRole));
    const int width = list->viewport()->width() - left - 12;
    // Division rounded up: text 1000 px wide in a 300 px column gives 1299 / 300 = 4 lines.
    // Breaking between characters or words can leave lines part empty, so this is a lower bound
    // for the height.
    const int needed = (metrics.horizontalAdvance(shown(row)) + width - 1) / width;
    EXPECT_GE(list->visualRect(index).height(), needed * metrics.height()) << "row " << row;
    EXPECT_LE(list->visualRect(index).right(), list->viewport()->width());
  }
}

// Any image of the list that is not all background shows text.
bool showsText(QWidget* viewport) {
  const QImage image = viewport->grab().toImage();
  // The bottom right pixel stands for the background, and a single pixel of another colour counts
  // as text.
  const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) != background) return true;
    }
  }
  return false;
}

TEST_F(ConsoleLogViewTest, AVeryLongEntryIsShownWholeOverRowsOfDrawableHeight) {
  view->show();
  const halvex::Uuid id = halvex::Uuid::random();
  log("", "OpenAIProtocol", LogLevel::info, id);
  std::string whole;
  // A long answer streamed in pieces of various lengths, some lines, some long runs.
  for (int i = 0; i < 700; ++i) {
    // Over 700 rounds this gives 100 runs of 1,500 letters and 600 short pieces of 24, which is
    // 164,400 characters before the short lines are added.
    std::string piece = i % 7 == 0 ? std::string(1500, 'w') : "a streamed answer piece ";
    if (i % 13 == 0) {
      for (int line = 0; line < 300; ++line) piece += "a short line\n";
    }
    if (i % 11 == 0) piece += "\n";
    store->append(piece, id);
    whole += piece;
    // Updating every 50 pieces makes the model cut the entry again and again while it grows,
    // instead of once at the end.
    if (i % 50 == 0) settled();
  }
  ASSERT_GT(whole.size(), 156000u);
  settled();
  const QAbstractItemModel* rows = view->shownRows();
  ASSERT_GT(rows->rowCount(), 1);
  QString joined;
  for (int row = 0; row < rows->rowCount(); ++row) {
    joined += shown(row);
    // Only the first row of a cut entry is not a continuation.
    EXPECT_EQ(rows->index(row, 0).data(ConsoleLogModel::ContinuationRole).toBool(), row > 0);
    const int height = view->listView()->visualRect(rows->index(row, 0)).height();
    EXPECT_GT(height, 0) << "row " << row;
    EXPECT_LT(height, 32767) << "row " << row;
  }
  // Equal text means that the cuts neither drop nor repeat a character, line breaks at the cuts
  // included.
  EXPECT_EQ(joined, QString::fromStdString(whole));
  // Rows of many short lines end at their line-end limit.
  int cutAtLineEnds = 0;
  for (int row = 0; row < rows->rowCount(); ++row) {
    if (shown(row).count('\n') == ConsoleLogModel::pieceLineEnds) ++cutAtLineEnds;
  }
  EXPECT_GT(cutAtLineEnds, 0);
  // Cut as it arrived, the pieces are those of the whole text cut at once.
  ConsoleLogView fresh(store, executor);
  // The new view's rows are read without waiting, so it must have filled them from the store while
  // it was constructed.
  for (int row = 0; row < rows->rowCount(); ++row) {
    EXPECT_EQ(fresh.shownRows()->index(row, 0).data(ConsoleLogModel::MessageRole).toString(),
              shown(row))
        << "row " << row;
  }
  // Following the newest text, the console shows some of it.
  EXPECT_TRUE(showsText(view->listView()->viewport()));
}

TEST_F(ConsoleLogViewTest, ListSitsInsetInARoundedPanelWithAScrollBarOnlyWhenNeeded) {
  view->show();
  log("one line");
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 1; }));
  settled();
  QWidget* panel = view->listPanel();
  EXPECT_EQ(view->listView()->geometry(), panel->rect().adjusted(8, 8, -8, -8));
  EXPECT_FALSE(view->listView()->verticalScrollBar()->isVisible());
  const QImage image = panel->grab().toImage();
  const QColor base = panel->palette().color(QPalette::Base);
  // Three pixels above the bottom edge lies in the 8 px margin below the list, so this colour is
  // painted by the panel itself.
  EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() - 3), base);
  for (QPoint corner : {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
                        QPoint(image.width() - 1, image.height() - 1)}) {
    // A corner in the base colour would mean that the panel was filled as a plain rectangle.
    EXPECT_NE(image.pixelColor(corner), base) << corner.x() << "," << corner.y();
  }
}

}  // namespace
}  // namespace velkora::app

namespace velkora::app {
namespace {

// Whether the bottom of the last shown row is the bottom of what the list shows.
bool endInView(ConsoleLogView& view) {
  QListView* list = view.listView();
  const int rows = view.shownRows()->rowCount();
  const QRect last = list->visualRect(view.shownRows()->index(rows - 1, 0));
  // The rectangle is in viewport coordinates. In a viewport 200 px high the last row may end
  // anywhere from 196 to 200: less leaves a gap below it, more hides its end.
  return last.bottom() >= list->viewport()->height() - 4 &&
         last.bottom() <= list->viewport()->height();
}

// Narrowing the list wraps every row again, later than the resize itself.
TEST_F(ConsoleLogViewTest, AListAtItsEndStaysThereThroughAResizeAndOneScrolledUpStaysPut) {
  view->show();
  // The long run wraps into more lines as the list narrows, so each resize moves the end of the
  // content.
  log(std::string(1500, 'w'));
  log("the newest");
  ASSERT_TRUE(waitFor([&] { return view->shownRows()->rowCount() == 2; }));
  QScrollBar* bar = view->listView()->verticalScrollBar();
  ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && endInView(*view); }));
  for (QSize size : {QSize(320, 300), QSize(250, 420), QSize(600, 200)}) {
    view->resize(size);
    // A fixed pause, because a wait that stops at the first success could end before the rows are
    // wrapped again.
    QTest::qWait(300);
    EXPECT_TRUE(endInView(*view)) << size.width() << "x" << size.height();
  }
  bar->setValue(0);
  view->resize(300, 300);
  QTest::qWait(300);
  // The bar was at 0 before the resize too; the pause gives the later wrapping its chance to move
  // it.
  EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace velkora::app
