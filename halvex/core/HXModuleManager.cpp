/*
 * Guards the module list with one mutex and returns it as a copy, so callers can walk it while
 * others change the registry; the copied pointers keep removed modules alive.
 */
#include "halvex/core/HXModuleManager.h"

#include <algorithm>

namespace halvex {

void HXModuleManager::addModule(std::shared_ptr<HXModule> module) {
  std::lock_guard lock(mutex_);
  modules_.push_back(std::move(module));
}

std::vector<std::shared_ptr<HXModule>> HXModuleManager::modules() const {
  std::lock_guard lock(mutex_);
  return modules_;
}

void HXModuleManager::setModules(std::vector<std::shared_ptr<HXModule>> modules) {
  std::lock_guard lock(mutex_);
  // Modules held nowhere else are destroyed here under the lock, so their destructors must not
  // call this manager.
  modules_ = std::move(modules);
}

void HXModuleManager::removeModule(const std::shared_ptr<HXModule>& module) {
  std::lock_guard lock(mutex_);
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it != modules_.end()) modules_.erase(it);
}

}  // namespace halvex
