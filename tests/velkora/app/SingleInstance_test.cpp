/*
 * Exercises the claim on a shared path from several SingleInstance objects in one process. The
 * first claim must win, a second must turn into a reopen request, and the path must become free
 * again once its holder is destroyed or releases it.
 */
#include "velkora/app/SingleInstance.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QSignalSpy>

#include "tests/halvex/core/TempDir.h"
#include "tests/velkora/app/AppTestContext.h"

namespace velkora::app {
namespace {

using testing::waitFor;

TEST(SingleInstanceTest, ASecondLaunchAsksTheRunningOneToReopen) {
  halvex::testing::TempDir folder;
  // The test never creates "run", so the claim has to make that folder itself.
  const QString path = QString::fromStdString((folder.path() / "run" / "instance").string());
  SingleInstance running(path);
  QSignalSpy reopened(&running, &SingleInstance::reopenRequested);
  ASSERT_EQ(running.claim(), SingleInstance::Claim::running);
  EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) &
                (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            0);

  SingleInstance second(path);
  EXPECT_EQ(second.claim(), SingleInstance::Claim::reopenSent);
  // The request arrives through the event loop, so it is waited for.
  EXPECT_TRUE(waitFor([&] { return reopened.count() == 1; }));

  // Anything else on the socket is ignored.
  QLocalSocket stranger;
  stranger.connectToServer(path);
  ASSERT_TRUE(stranger.waitForConnected(1000));
  stranger.write("quit\n");
  stranger.waitForBytesWritten(1000);
  // An ignored message gives no signal, so a fixed wait lets a wrong reopen show up; the count
  // must stay at 1.
  QTest::qWait(100);
  EXPECT_EQ(reopened.count(), 1);
}

TEST(SingleInstanceTest, ALockLeftByAnEndedInstanceDoesNotBlockTheNextOne) {
  halvex::testing::TempDir folder;
  const QString path = QString::fromStdString((folder.path() / "instance").string());
  {
    // The inner scope destroys the first instance before the next one claims.
    SingleInstance first(path);
    ASSERT_EQ(first.claim(), SingleInstance::Claim::running);
  }
  SingleInstance next(path);
  EXPECT_EQ(next.claim(), SingleInstance::Claim::running);
}

}  // namespace
}  // namespace velkora::app

namespace velkora::app {
namespace {

TEST(SingleInstanceTest, AReleasedClaimGoesToTheNextInstanceWhileTheFirstStillRuns) {
  halvex::testing::TempDir folder;
  const QString path = QString::fromStdString((folder.path() / "instance").string());
  SingleInstance quitting(path);
  ASSERT_EQ(quitting.claim(), SingleInstance::Claim::running);
  quitting.release();
  // The first object is still alive here, so only release() can have freed the path.
  SingleInstance restarted(path);
  EXPECT_EQ(restarted.claim(), SingleInstance::Claim::running);
}

}  // namespace
}  // namespace velkora::app
