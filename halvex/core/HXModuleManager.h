#pragma once

#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "halvex/core/HXModule.h"

namespace halvex {

// The module registry: modules in registration order, held strongly.
// Every operation is atomic; safe from any thread.
class HXModuleManager {
 public:
  HXModuleManager() = default;

  // Appends the module; registering it again lists it twice.
  void addModule(std::shared_ptr<HXModule> module);
  // All modules in registration order.
  std::vector<std::shared_ptr<HXModule>> modules() const;
  // Replaces the whole list.
  void setModules(std::vector<std::shared_ptr<HXModule>> modules);
  // Removes the first entry that is this very object; none, no change.
  void removeModule(const std::shared_ptr<HXModule>& module);

  // The first module whose concrete type is exactly T (a subclass of T does not match).
  template <class T>
  std::shared_ptr<T> findModule() const {
    std::lock_guard lock(mutex_);
    for (const auto& module : modules_) {
      const HXModule& object = *module;
      if (typeid(object) == typeid(T)) return std::static_pointer_cast<T>(module);
    }
    return nullptr;
  }

  // Every module that is a T or implements the interface T, in registration order.
  template <class T>
  std::vector<std::shared_ptr<T>> findModulesConforms() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<T>> found;
    for (const auto& module : modules_) {
      if (auto conforming = std::dynamic_pointer_cast<T>(module)) found.push_back(conforming);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<HXModule>> modules_;
};

}  // namespace halvex
