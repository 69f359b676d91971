/*
 * Covers the settings store from its text format up to several writers sharing one file. encode()
 * and decode() turn a document into JSON text and back, and set(), removeObject() and object()
 * work on the file that holds it. The file is the common truth: a store picks up what other
 * instances and processes wrote, and a failed save leaves both the file and the store's view
 * unchanged. Malformed content is moved aside, while a file that cannot be read blocks saving.
 * FakeEnv takes the system's place where a test needs failures or other environment variables.
 */
#include "halvex/core/UserDefaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "halvex/core/DecodingError.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

using namespace std::chrono;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UserDefaults, RoundTripsEveryValueKindThroughTheFile) {
  testing::TempDir dir;
  auto file = dir.path() / "app" / "defaults.json";
  // A "$date" key is also how a date is tagged in the file, so an ordinary dictionary with that
  // key has to come back as a dictionary and not be taken for a date.
  PropertyListDictionary nested{{"$date", "looks tagged"}};
  // 9007199254740993 is 2^53 + 1. A reader that passed integers through a double would return
  // 9007199254740992.
  PropertyListValue value(PropertyListDictionary{
      {"text", "héllo \"quoted\""},
      {"int", std::int64_t{-42}},
      {"big", std::int64_t{9007199254740993}},
      {"double", 3.0},
      {"bool", false},
      {"date", PropertyListDate(milliseconds(1765999999123))},
      {"data", PropertyListData{0, 1, 2, 250, 255}},
      {"array", PropertyListArray{1, "two", 3.5}},
      {"tricky", nested},
  });
  UserDefaults(file).set("Module", value);

  UserDefaults reader(file);
  EXPECT_EQ(reader.object("Module"), value);
  EXPECT_EQ(reader.object("Missing"), std::nullopt);
  // 3.0 must still be a double after the round trip, not the integer 3.
  EXPECT_EQ(reader.dictionary("Module")->at("double").get<double>() != nullptr, true);
}

TEST(UserDefaults, FilesAreCreatedPrivate) {
  testing::TempDir dir;
  auto file = dir.path() / "app" / "defaults.json";
  UserDefaults(file).set("k", 1);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UserDefaults, CorruptFileIsMovedAsideAndTreatedAsEmpty) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  // Cut short, not an object, a null value, invalid UTF-8 and an empty file: each is one way for
  // the content to be no document.
  for (const char* corrupt : {"{\"k\": 1", "[1,2]", "{\"k\": null}", "\xff\xfe", ""}) {
    { std::ofstream(file) << corrupt; }
    UserDefaults store(file);
    EXPECT_EQ(store.object("k"), std::nullopt) << corrupt;
    EXPECT_FALSE(std::filesystem::exists(file)) << "moved aside, not overwritten";
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("defaults.json.corrupt-")) {
        EXPECT_EQ(readText(entry.path()), corrupt);
        std::filesystem::remove(entry.path());
        ++aside;
      }
    }
    EXPECT_EQ(aside, 1) << corrupt;
    store.set("k", 2);
    EXPECT_EQ(UserDefaults(file).object("k"), PropertyListValue(2));
  }
}

TEST(UserDefaults, SeesChangesMadeByAnotherWriter) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  UserDefaults first(file), second(file);
  first.set("a", 1);
  EXPECT_EQ(second.object("a"), PropertyListValue(1));
  second.set("b", 2);
  EXPECT_EQ(first.object("b"), PropertyListValue(2));
  EXPECT_EQ(first.object("a"), PropertyListValue(1));
  first.removeObject("a");
  EXPECT_EQ(second.object("a"), std::nullopt);
}

TEST(UserDefaults, ConcurrentProcessesNeverLoseEachOthersKeys) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  constexpr int kProcesses = 4, kKeys = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child ends with _exit, so it runs none of the exit handlers or destructors copied from
    // the parent and never goes on into the rest of the test.
    if (pid == 0) {
      UserDefaults store(file);
      for (int k = 0; k < kKeys; ++k)
        store.set("p" + std::to_string(p) + "k" + std::to_string(k), k);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto document = UserDefaults::decode(readText(file));
  // Each process writes 40 keys of its own, from p0k0 to p3k39, so 160 must remain. A save based
  // on a stale copy of the file would drop keys another process had just added.
  EXPECT_EQ(document.size(), static_cast<std::size_t>(kProcesses * kKeys));
}

TEST(UserDefaults, DoublesSurviveRepeatedSavesExactly) {
  // 17 significant digits and large exponents are where an approximate reader
  // drifts by one unit in the last place on every load.
  for (double value :
       {8.080666666666667e130, 0.1 + 0.2, 1.7976931348623157e308, 5e-324, 123456789.12345678}) {
    PropertyListDictionary document{{"k", value}};
    for (int round = 0; round < 3; ++round) {
      // Each round feeds the previous result back in, so a small error would be carried on and
      // show in the comparison.
      document = UserDefaults::decode(UserDefaults::encode(document));
    }
    EXPECT_EQ(*document.at("k").get<double>(), value);
  }
}

TEST(UserDefaults, DecodeRejectsWhatIsNotADocument) {
  for (std::string bad : std::vector<std::string>{
           "", "null", "\"text\"", "{} {}", "{\"a\":1} x", "{\"a\":{\"$date\":\"yesterday\"}}",
           "{\"a\":{\"$data\":\"%%%%\"}}", "{\"a\":{\"$date\":\"8343-12-17T20:00:00.000Z\"}}",
           std::string(200, '[')}) {
    EXPECT_THROW(UserDefaults::decode(bad), DecodingError) << bad;
  }
}

TEST(UserDefaults, PathFollowsXdgConfigHomeThenTheHomeFolder) {
  velkora::testing::FakeEnv env;
  env.setVariable("XDG_CONFIG_HOME", "/tmp/xdg-test");
  env.setVariable("HOME", "/home/someone");
  EXPECT_EQ(UserDefaults::defaultPath("velkora", env), "/tmp/xdg-test/velkora/defaults.json");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and the path falls back to
  // .config under HOME, or under the account's home folder once HOME is unset too.
  env.setVariable("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(UserDefaults::defaultPath("velkora", env),
            "/home/someone/.config/velkora/defaults.json");
  env.setVariable("HOME", std::nullopt);
  env.setAccountHome("/var/lib/someone");
  EXPECT_EQ(UserDefaults::defaultPath("velkora", env),
            "/var/lib/someone/.config/velkora/defaults.json");
}

// A file that exists but cannot be read holds settings nobody can see: they must
// survive every save, which fails instead of writing defaults over them.
TEST(UserDefaults, AnUnreadableFileIsNeverOverwrittenAndEverySaveFails) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  const std::string original = R"({"OtherModule":{"keep":"me"}})";
  { std::ofstream(file) << original; }
  velkora::testing::FakeEnv env;
  env.failReads(file, FileRead::State::unreadable);
  UserDefaults store(file, env);

  EXPECT_EQ(store.object("OtherModule"), std::nullopt) << "reads as no settings";
  try {
    store.set("WebServerModule", PropertyListDictionary{{"port", 8080}});
    ADD_FAILURE() << "the save did not fail";
  } catch (const UserDefaultsError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("Could not save the settings"));
    EXPECT_THAT(error.what(), ::testing::HasSubstr(file.string()));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("left as it is"));
  }
  EXPECT_THROW(store.removeObject("OtherModule"), UserDefaultsError);
  EXPECT_EQ(env.writeCount(), 0);
  EXPECT_EQ(readText(file), original);

  // Once it can be read again, everything in it is there and saves work.
  env.failReads(file, FileRead::State::ok);
  // The same store object recovers, so it must not have remembered the failed read as an empty
  // document.
  EXPECT_EQ(store.dictionary("OtherModule")->at("keep"), PropertyListValue("me"));
  store.set("WebServerModule", PropertyListDictionary{{"port", 8080}});
  EXPECT_EQ(UserDefaults(file).dictionary("OtherModule")->at("keep"), PropertyListValue("me"));
}

TEST(UserDefaults, AFailedWriteThrowsAndKeepsTheFileAndTheStoreAsOnDisk) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  velkora::testing::FakeEnv env;
  UserDefaults store(file, env);
  EXPECT_EQ(store.object("k"), std::nullopt) << "missing: defaults";
  store.set("k", 1);
  env.failWrites();
  EXPECT_THROW(store.set("k", 2), UserDefaultsError);
  // The refused 2 must not linger in memory: the store goes on showing the 1 that is on disk.
  EXPECT_EQ(store.object("k"), PropertyListValue(1));
  EXPECT_EQ(UserDefaults(file).object("k"), PropertyListValue(1));
}

// A reader whose file is replaced between reading and looking at its stamp
// must not take the new file's stamp for the old content it holds.
TEST(UserDefaults, ContentAndStampAlwaysBelongTogether) {
  testing::TempDir dir;
  auto file = dir.path() / "defaults.json";
  struct ReplacingEnv : velkora::testing::FakeEnv {
    std::filesystem::path file;
    bool replaced = false;
    FileRead readFile(const std::filesystem::path& path, std::size_t limit) override {
      FileRead read = FakeEnv::readFile(path, limit);
      // Swaps the file right after its first read, so the caller holds the old content while the
      // path already leads to the new. The flag limits this to one swap, and the qualified call
      // runs the PosixEnv version directly.
      if (!std::exchange(replaced, true)) {
        PosixEnv::writeFileAtomically(file, R"({"k":2})", 0600);
      }
      return read;
    }
  } env;
  env.file = file;
  // Written through a separate store without env, so the one swap is still unused when the store
  // under test reads.
  UserDefaults(file).set("k", 1);
  UserDefaults store(file, env);
  EXPECT_EQ(store.object("k"), PropertyListValue(1));  // read just before the change
  // Had the first call kept the new file's stamp with k = 1, the file would look unchanged and
  // this would still return 1.
  EXPECT_EQ(store.object("k"), PropertyListValue(2));
}

}  // namespace
}  // namespace halvex
