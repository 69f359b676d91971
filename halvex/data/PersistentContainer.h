#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvex/core/Env.h"

struct sqlite3;

namespace halvex::data {

// The cloud container a store would be mirrored to. Recorded only: this
// platform has no cloud mirroring (see the README).
struct CloudKitContainerOptions {
  std::string containerIdentifier;
};

// Where and how one store is kept.
struct PersistentStoreDescription {
  std::filesystem::path url;  // the SQLite database file
  std::string type = "SQLite";
  std::optional<CloudKitContainerOptions> cloudKitContainerOptions;
};

// The main object context: the open store's connection and its merge setting.
// Belongs to the thread that owns the container (the UI thread in an app).
class ObjectContext {
 public:
  bool automaticallyMergesChangesFromParent() const { return automaticallyMerges_; }
  void setAutomaticallyMergesChangesFromParent(bool merges) { automaticallyMerges_ = merges; }
  // The connection of the loaded store; null until a store has been loaded.
  // Owned by the container; valid while it lives.
  sqlite3* database() const { return database_.get(); }

 private:
  friend class PersistentContainer;
  bool automaticallyMerges_ = false;
  std::shared_ptr<sqlite3> database_;
};

// A persistent container over SQLite for a named data model.
//
// The data model is the schema file "<name>.sql" (SQL statements) in the
// application's resources folder: $HALVEX_RESOURCES_DIR, else "resources"
// beside the running executable. Creation prepares one default store
// description: "<name>.sqlite" in $XDG_DATA_HOME/<program> (default
// ~/.local/share/<program>, <program> being the executable's name).
//
// loadPersistentStores() opens each described store (created when missing,
// write-ahead logging on) and applies the model to a new store; its
// completion is called once per store with the description and the failure,
// if any: a halvex::DomainError with domain "SQLite" and SQLite's code and
// message (SQLITE_READONLY for a store file this process may not write), or
// domain "PersistentContainer" when the model is missing or cannot be read.
// A store that has its model is opened without a write lock, so loading it
// never waits for another process's writes; applying the model to a new store
// waits at most 5 seconds for another writer. The model is read through `env`.
//
// Not thread-safe; used from one thread at a time. Loading blocks the calling
// thread. `env` must outlive the container.
class PersistentContainer {
 public:
  struct Locations {
    std::filesystem::path resourcesDirectory;
    std::filesystem::path storeDirectory;
  };
  static Locations defaultLocations();

  explicit PersistentContainer(std::string name, Locations locations = defaultLocations(),
                               Env& env = Env::standard());
  PersistentContainer(const PersistentContainer&) = delete;
  PersistentContainer& operator=(const PersistentContainer&) = delete;

  const std::string& name() const { return name_; }
  const Locations& locations() const { return locations_; }

  std::vector<PersistentStoreDescription>& persistentStoreDescriptions() { return descriptions_; }

  using Completion =
      std::function<void(const PersistentStoreDescription& description, std::exception_ptr error)>;
  void loadPersistentStores(const Completion& completion);

  ObjectContext& viewContext() { return viewContext_; }

 private:
  std::shared_ptr<sqlite3> load(const PersistentStoreDescription& description) const;

  std::string name_;
  Locations locations_;
  Env* env_;
  std::vector<PersistentStoreDescription> descriptions_;
  ObjectContext viewContext_;
};

}  // namespace halvex::data
