/*
 * Checks the module list's order and its two kinds of lookup: findModule() compares the exact
 * class, while findModulesConforms() accepts whatever can be cast to the requested type. The small
 * class family below makes the two give different results.
 */
#include "halvex/core/HXModuleManager.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

class Greeter {
 public:
  virtual ~Greeter() = default;
  virtual std::string greet() const = 0;
};

class BaseModule : public HXModule {};
// Is a BaseModule by inheritance and also a Greeter, a type unrelated to HXModule, so finding it
// as a Greeter takes a cast across its bases.
class DerivedModule : public BaseModule, public Greeter {
 public:
  std::string greet() const override { return "derived"; }
};
class OtherModule : public HXModule, public Greeter {
 public:
  std::string greet() const override { return "other"; }
};

TEST(HXModuleManager, KeepsRegistrationOrderWithoutDuplicateCheck) {
  HXModuleManager manager;
  auto a = std::make_shared<BaseModule>();
  auto b = std::make_shared<OtherModule>();
  manager.addModule(a);
  manager.addModule(b);
  manager.addModule(a);
  EXPECT_EQ(manager.modules(), (std::vector<std::shared_ptr<HXModule>>{a, b, a}));

  // The list a, b, a becomes b, a, so the second registration of the same object survives.
  manager.removeModule(a);  // only the first occurrence goes
  EXPECT_EQ(manager.modules(), (std::vector<std::shared_ptr<HXModule>>{b, a}));
  manager.removeModule(std::make_shared<BaseModule>());  // equal type, other object: no change
  EXPECT_EQ(manager.modules().size(), 2u);
}

TEST(HXModuleManager, FindModuleMatchesTheExactConcreteTypeOnly) {
  HXModuleManager manager;
  auto derived = std::make_shared<DerivedModule>();
  manager.addModule(derived);
  // The registered object is a BaseModule by inheritance, but its concrete class differs, so
  // nothing is found.
  EXPECT_EQ(manager.findModule<BaseModule>(), nullptr);
  EXPECT_EQ(manager.findModule<DerivedModule>(), derived);

  auto base = std::make_shared<BaseModule>();
  manager.addModule(base);
  EXPECT_EQ(manager.findModule<BaseModule>(), base);
}

TEST(HXModuleManager, FindModulesConformsReturnsEveryImplementerInOrder) {
  HXModuleManager manager;
  auto other = std::make_shared<OtherModule>();
  auto base = std::make_shared<BaseModule>();
  auto derived = std::make_shared<DerivedModule>();
  manager.addModule(other);
  manager.addModule(base);
  manager.addModule(derived);

  auto greeters = manager.findModulesConforms<Greeter>();
  // base sits between the two in the list but is no Greeter, so it is skipped and the others keep
  // their order.
  ASSERT_EQ(greeters.size(), 2u);
  EXPECT_EQ(greeters[0]->greet(), "other");
  EXPECT_EQ(greeters[1]->greet(), "derived");
  EXPECT_EQ(manager.findModulesConforms<BaseModule>().size(), 2u);  // a type matches its subclasses
  EXPECT_TRUE(HXModuleManager().findModulesConforms<Greeter>().empty());
}

}  // namespace
}  // namespace halvex
