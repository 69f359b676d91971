/*
 * Checks that loading a container opens its SQLite store, applies the SQL model and turns merging
 * on, and that a failed load leaves merging off. The fixture writes a small model and sets two
 * environment variables before a test makes its container, so files stay in a temporary folder.
 * Loads run to their end through runSync, or on a loop the test drives itself. Tests about locks
 * open the same store file through a second SQLite connection.
 */
#include "halvex/data/HXCloudKitContainer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>

#include "halvex/core/DomainError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

namespace halvex::data {
namespace {

using velkora::testing::runSync;
using velkora::testing::ScopedEnvironment;

// Gives the first column of the first row as text. A statement that does not compile, a result
// without rows and a NULL all come back as an empty string, so callers compare with a non-empty
// value.
std::string queryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    if (auto* text = sqlite3_column_text(statement, 0)) out = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return out;
}

// Members are built in the order declared, before the constructor body: the folder, its path, then
// the variables that point into it. Moving env_ above root_ would take its values from a path not
// yet built.
class HXCloudKitContainerTest : public ::testing::Test {
 protected:
  HXCloudKitContainerTest() {
    std::filesystem::create_directories(root_ / "resources");
    std::ofstream(root_ / "resources" / "Notes.sql")
        << "CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT NOT NULL);\n"
           "CREATE INDEX note_body ON note(body);\n";
  }

  std::filesystem::path storeDirectory() const {
    return PersistentContainer::defaultLocations().storeDirectory;
  }

  testing::TempDir folder_;
  const std::filesystem::path root_ = folder_.path();
  ScopedEnvironment env_{{"HALVEX_RESOURCES_DIR", (root_ / "resources").c_str()},
                         {"XDG_DATA_HOME", (root_ / "data").c_str()}};
};

TEST_F(HXCloudKitContainerTest, LoadOpensTheStoreAppliesTheModelAndThenMerges) {
  HXCloudKitContainer store("Notes", "iCloud.com.example.notes");
  const auto& description = store.container->persistentStoreDescriptions().at(0);
  ASSERT_TRUE(description.cloudKitContainerOptions);
  EXPECT_EQ(description.cloudKitContainerOptions->containerIdentifier, "iCloud.com.example.notes");
  EXPECT_EQ(description.url, storeDirectory() / "Notes.sqlite");
  EXPECT_FALSE(store.viewContext().automaticallyMergesChangesFromParent());
  EXPECT_EQ(store.viewContext().database(), nullptr);

  runSync(store.loadStores());

  EXPECT_TRUE(store.viewContext().automaticallyMergesChangesFromParent());
  sqlite3* db = store.viewContext().database();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(queryText(db, "PRAGMA journal_mode"), "wal");
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO note(body) VALUES ('kept')", nullptr, nullptr, nullptr),
            SQLITE_OK);

  // A second container over the same store finds the row: the model is not
  // applied again over existing data.
  HXCloudKitContainer again("Notes", "iCloud.com.example.notes");
  // The model creates its table without IF NOT EXISTS, so running it a second time would fail here
  // rather than pass unnoticed.
  runSync(again.loadStores());
  EXPECT_EQ(queryText(again.viewContext().database(), "SELECT body FROM note"), "kept");
}

TEST_F(HXCloudKitContainerTest, AFailedLoadReportsTheStoreErrorUnchangedAndDoesNotMerge) {
  std::filesystem::create_directories(storeDirectory());
  // SQLite takes an empty file for a new database, so the file needs content. 4096 bytes of x lack
  // the header a database begins with, which gives SQLITE_NOTADB.
  std::ofstream(storeDirectory() / "Notes.sqlite") << std::string(4096, 'x');
  HXCloudKitContainer store("Notes", "c");
  try {
    runSync(store.loadStores());
    FAIL() << "loaded";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "SQLite");
    EXPECT_EQ(error.code(), SQLITE_NOTADB);
  }
  EXPECT_FALSE(store.viewContext().automaticallyMergesChangesFromParent());
}

TEST_F(HXCloudKitContainerTest, AMissingModelFailsTheLoad) {
  // Joined to the resources folder, the second name leads back to the Notes.sql that does exist,
  // yet it has to fail like an absent one. The container is made outside the try block, so the
  // error must come from the load.
  for (const char* name : {"Absent", "../resources/Notes", ""}) {
    SCOPED_TRACE(name);
    HXCloudKitContainer store(name, "c");
    try {
      runSync(store.loadStores());
      FAIL() << "loaded";
    } catch (const DomainError& error) {
      EXPECT_EQ(error.domain(), "PersistentContainer");
    }
    EXPECT_FALSE(store.viewContext().automaticallyMergesChangesFromParent());
  }
}

// The SQLite code of a failed load; 0 when it loads, -1 for any other failure.
int loadFailure(const std::string& model) {
  HXCloudKitContainer store(model, "c");
  try {
    runSync(store.loadStores());
    return 0;
  } catch (const DomainError& error) {
    return error.domain() == "SQLite" ? error.code() : -1;
  }
}

// A plain SQLite connection used to hold a write lock. Closing it rolls back a transaction still
// open, so an assertion that leaves the test early also releases the lock.
struct Connection {
  explicit Connection(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
  }
  ~Connection() { sqlite3_close(db); }
  int exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  sqlite3* db = nullptr;
};

TEST_F(HXCloudKitContainerTest, AStoreThisProcessMayNotWriteFailsTheLoad) {
  // This load has to come first, as it creates the file whose write bits are then removed.
  ASSERT_EQ(loadFailure("Notes"), 0);
  namespace fs = std::filesystem;
  fs::permissions(storeDirectory() / "Notes.sqlite",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  if (::geteuid() != 0) {
    EXPECT_EQ(loadFailure("Notes"), SQLITE_READONLY);
    return;
  }
  // The superuser may write any file, so an unprivileged child loads it; the
  // folders let it in, and let it keep its own log files beside the store.
  fs::permissions(root_, fs::perms::all);
  fs::permissions(storeDirectory(), fs::perms::all);
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because a process that has given up the superuser's id may no longer
    // change it. An exit status holds eight bits: a -1 from loadFailure becomes 255, which stays
    // apart from 254 for a failed switch and from SQLITE_READONLY, which is 8. _exit skips the
    // exit handlers inherited from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(254);
    ::_exit(loadFailure("Notes") & 0xff);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), SQLITE_READONLY);
}

TEST_F(HXCloudKitContainerTest, AnotherConnectionWritingDoesNotHoldTheLoadUp) {
  ASSERT_EQ(loadFailure("Notes"), 0);
  Connection writer(storeDirectory() / "Notes.sqlite");
  // BEGIN IMMEDIATE takes the write lock at once. The commit follows on this same thread after the
  // load, so a load that needed the lock could not get it by waiting.
  ASSERT_EQ(writer.exec("BEGIN IMMEDIATE; INSERT INTO note(body) VALUES ('pending')"), SQLITE_OK);
  HXCloudKitContainer store("Notes", "c");
  EXPECT_NO_THROW(runSync(store.loadStores()));
  EXPECT_EQ(writer.exec("COMMIT"), SQLITE_OK);
}

TEST_F(HXCloudKitContainerTest, WaitingForAWriterLeavesTheCallersLoopFree) {
  // A new store whose writer holds its lock: the model waits for it, and the
  // writer finishes from the loop that awaits the load.
  std::filesystem::create_directories(storeDirectory());
  Connection writer(storeDirectory() / "Notes.sqlite");
  // The journal mode has to change first, since SQLite does not switch to WAL inside a
  // transaction.
  ASSERT_EQ(writer.exec("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; CREATE TABLE other (x)"),
            SQLITE_OK);
  boost::asio::io_context loop;
  HXCloudKitContainer store("Notes", "c");
  auto loaded = boost::asio::co_spawn(loop, store.loadStores(), boost::asio::use_future);
  boost::asio::steady_timer timer(loop, std::chrono::milliseconds(200));
  // The timer shares the loop with the load. If the load blocked the loop's thread while it waited
  // for the lock, this handler could not run and the commit would not come.
  timer.async_wait([&](auto) { writer.exec("COMMIT"); });
  loop.run();
  EXPECT_NO_THROW(loaded.get());
  EXPECT_EQ(queryText(store.viewContext().database(),
                      "SELECT name FROM sqlite_master WHERE name = 'note'"),
            "note");
}

TEST_F(HXCloudKitContainerTest, TheModelIsReadThroughTheEnvironment) {
  velkora::testing::FakeEnv env;
  // The file on disk is intact, so this failure can reach the load only if the model is read
  // through env.
  env.failReads(root_ / "resources" / "Notes.sql", FileRead::State::unreadable);
  auto container =
      std::make_shared<PersistentContainer>("Notes", PersistentContainer::defaultLocations(), env);
  HXCloudKitContainer store(container, "c");
  try {
    runSync(store.loadStores());
    FAIL() << "loaded";
  } catch (const DomainError& error) {
    EXPECT_EQ(error.domain(), "PersistentContainer");
    EXPECT_NE(std::string(error.what()).find("injected failure"), std::string::npos)
        << error.what();
  }
}

TEST_F(HXCloudKitContainerTest, NoStoreDescriptionFailsCreation) {
  auto container = std::make_shared<PersistentContainer>("Notes");
  container->persistentStoreDescriptions().clear();
  try {
    HXCloudKitContainer store(container, "c");
    FAIL() << "created";
  } catch (const DomainError& error) {
    EXPECT_STREQ(error.what(), "Missing store description");
  }
}

TEST_F(HXCloudKitContainerTest, OptionsGoOnTheFirstDescriptionAndOnlyItsLoadCounts) {
  auto container = std::make_shared<PersistentContainer>("Notes");
  PersistentStoreDescription broken;
  broken.url = root_ / "resources";  // a folder: cannot be opened as a database
  container->persistentStoreDescriptions().push_back(broken);
  HXCloudKitContainer store(container, "c");
  EXPECT_TRUE(container->persistentStoreDescriptions()[0].cloudKitContainerOptions);
  EXPECT_FALSE(container->persistentStoreDescriptions()[1].cloudKitContainerOptions);

  // The container reports both descriptions, the broken one included, before the call returns. The
  // load further down must still succeed, because it goes by the first description alone.
  int completions = 0;
  container->loadPersistentStores([&](const auto&, std::exception_ptr) { ++completions; });
  EXPECT_EQ(completions, 2);

  EXPECT_NO_THROW(runSync(store.loadStores()));
  EXPECT_TRUE(store.viewContext().automaticallyMergesChangesFromParent());
}

}  // namespace
}  // namespace halvex::data
