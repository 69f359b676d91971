/*
 * Gives modules their default behaviour and connects their settings to UserDefaults. Saving and
 * loading both use moduleTypeName() as the key, so renaming a module class makes it lose sight of
 * its earlier settings. Values are converted to property-list form on the way out and wrapped
 * again on the way in.
 */
#include "halvex/core/HXModule.h"

#include <cxxabi.h>

#include <cstdlib>
#include <iostream>
#include <typeinfo>

#include "halvex/core/UserDefaults.h"

namespace halvex {

boost::asio::awaitable<void> HXModule::onModuleLoad() { co_return; }

boost::asio::awaitable<void> HXModule::onModuleUnload() { co_return; }

std::string HXModule::moduleTypeName() const {
  // HXModule is polymorphic, so typeid(*this) yields the concrete class even though this method is
  // in the base.
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // The demangler allocates with malloc, hence free; `name` already holds a copy, and freeing null
  // is harmless.
  std::free(demangled);
  // Drop namespaces, but not "::" inside template arguments.
  std::size_t depth = 0, start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    // Each "::" outside angle brackets moves the start behind it: "a::Box<b::Item>" sets start to
    // 3 and gives "Box<b::Item>".
    if (depth == 0 && name.compare(i, 2, "::") == 0) start = i + 2;
  }
  return name.substr(start);
}

boost::asio::awaitable<void> HXModule::saveModulePreferences(HXModuleEntries entries) {
  PropertyListDictionary stored;
  for (const auto& [key, value] : entries) {
    if (auto plist = value.propertyListValue()) {
      stored.emplace(key, std::move(*plist));
    } else {
      std::cerr << moduleTypeName() << ": setting \"" << key
                << "\" is not a property-list value and was not saved\n";
    }
  }
  UserDefaults::standard()->set(moduleTypeName(), std::move(stored));
  co_return;
}

boost::asio::awaitable<HXModuleEntries> HXModule::loadModulePreferences() {
  HXModuleEntries entries;
  if (auto stored = UserDefaults::standard()->dictionary(moduleTypeName())) {
    for (const auto& [key, value] : *stored) {
      entries.emplace(key, AnySendable::fromPropertyList(value));
    }
  }
  co_return entries;
}

}  // namespace halvex
