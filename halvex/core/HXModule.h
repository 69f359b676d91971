#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <string>

#include "halvex/core/AnySendable.h"

namespace halvex {

// A module's settings: text keys to wrapped values.
using HXModuleEntries = std::map<std::string, AnySendable, std::less<>>;

// A service module: loaded and unloaded by its host, able to save and read back
// its own settings. Modules are shared objects (held by std::shared_ptr) and are
// identified by address.
//
// Settings are kept in the standard UserDefaults store under the module's own
// type name without namespace ("AWSBedrockModule"), so every instance of one
// type shares one entry and different types never share.
class HXModule {
 public:
  virtual ~HXModule() = default;

  // Brings the module up; the default does nothing.
  virtual boost::asio::awaitable<void> onModuleLoad();
  // The counterpart of onModuleLoad(); the default does nothing.
  virtual boost::asio::awaitable<void> onModuleUnload();

  // Replaces the whole stored dictionary with `entries`. Values that are not
  // property-list values cannot be stored: they are skipped and reported on
  // standard error. Throws halvex::UserDefaultsError when the settings file
  // could not be read or written; nothing was saved then, and the module
  // reports that to its user.
  boost::asio::awaitable<void> saveModulePreferences(HXModuleEntries entries);
  // The stored dictionary, each value wrapped in its natural C++ type
  // (std::string, std::int64_t, double, bool, ...); empty when nothing (or no
  // dictionary) is stored. Never fails.
  boost::asio::awaitable<HXModuleEntries> loadModulePreferences();

  // The key of this module's settings: its concrete type's name, no namespace.
  std::string moduleTypeName() const;
};

}  // namespace halvex
