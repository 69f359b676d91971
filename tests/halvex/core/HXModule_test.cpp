/*
 * Checks how modules save and load their preferences through the shared UserDefaults. The fixture
 * installs a store backed by a file in a temporary folder, so a module created anywhere in a test
 * reaches it without being handed it. Saving and loading are asynchronous, and runSync waits for
 * each result before the next step. Entries are filed under the module's type name, which is why a
 * fresh temporary object can read what another one of its type saved.
 */
#include "halvex/core/HXModule.h"

#include <gtest/gtest.h>

#include "halvex/core/UserDefaults.h"
#include "tests/support/RunSync.h"
#include "tests/support/TempDir.h"

namespace halvex {
namespace {

using velkora::testing::runSync;

class FirstModule : public HXModule {};
class SecondModule : public HXModule {};
namespace inner {
class NestedModule : public HXModule {};
}  // namespace inner

// Stands for a value with no property list form, so saving has to leave it out.
struct Opaque {};

class HXModulePreferences : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<UserDefaults>(dir_.path() / "defaults.json");
    UserDefaults::setStandard(store_);
  }
  void TearDown() override { UserDefaults::setStandard(nullptr); }

  testing::TempDir dir_;
  std::shared_ptr<UserDefaults> store_;
};

TEST_F(HXModulePreferences, KeyIsThePlainTypeName) {
  EXPECT_EQ(FirstModule().moduleTypeName(), "FirstModule");
  EXPECT_EQ(inner::NestedModule().moduleTypeName(), "NestedModule");
}

TEST_F(HXModulePreferences, NothingSavedLoadsEmpty) {
  EXPECT_TRUE(runSync(FirstModule().loadModulePreferences()).empty());
  // A string under the module's key is not a dictionary of preferences, and loading it gives an
  // empty result instead of an error.
  store_->set("FirstModule", "not a dictionary");
  EXPECT_TRUE(runSync(FirstModule().loadModulePreferences()).empty());
}

TEST_F(HXModulePreferences, SaveThenLoadKeepsKeysValuesAndKinds) {
  FirstModule module;
  runSync(module.saveModulePreferences(
      {{"port", 8080}, {"ratio", 2.0}, {"name", "us-east-1"}, {"on", true}}));
  auto loaded = runSync(module.loadModulePreferences());
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_NE(loaded.at("port").get<std::int64_t>(), nullptr);
  EXPECT_EQ(loaded.at("port").asInteger(), 8080);
  // 2.0 has no fraction, so only the stored kind tells it from the integer 2; it must come back as
  // a double.
  ASSERT_NE(loaded.at("ratio").get<double>(), nullptr);
  EXPECT_EQ(*loaded.at("ratio").get<double>(), 2.0);
  EXPECT_EQ(loaded.at("name").description(), "us-east-1");
  EXPECT_EQ(loaded.at("on").asBool(), true);

  // A later save replaces the whole dictionary.
  runSync(module.saveModulePreferences({{"port", 9090}}));
  loaded = runSync(module.loadModulePreferences());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.at("port").asInteger(), 9090);
}

TEST_F(HXModulePreferences, TypesAreSeparatedAndInstancesOfOneTypeShare) {
  runSync(FirstModule().saveModulePreferences({{"k", "first"}}));
  runSync(SecondModule().saveModulePreferences({{"k", "second"}}));
  EXPECT_EQ(runSync(FirstModule().loadModulePreferences()).at("k").description(), "first");
  EXPECT_EQ(runSync(SecondModule().loadModulePreferences()).at("k").description(), "second");
}

TEST_F(HXModulePreferences, ValuesWithoutAStoredFormAreSkipped) {
  runSync(FirstModule().saveModulePreferences({{"keep", 1}, {"drop", Opaque{}}}));
  auto loaded = runSync(FirstModule().loadModulePreferences());
  EXPECT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(loaded.contains("keep"));
}

}  // namespace
}  // namespace halvex
