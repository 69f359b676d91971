#include "halvex/data/PersistentContainer.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>

#include "halvex/core/DomainError.h"
#include "halvex/core/XdgDirectories.h"

namespace halvex::data {
namespace {

std::filesystem::path executablePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("halvex") : path;
}

DomainError sqliteError(sqlite3* db, int code) {
  const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return DomainError("SQLite", db ? sqlite3_extended_errcode(db) : code, std::string(message));
}

void exec(sqlite3* db, const std::string& sql) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw sqliteError(db, rc);
}

int schemaVersion(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int step = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
  if (step == SQLITE_OK) step = sqlite3_step(statement);
  const int version = step == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW) throw sqliteError(db, step);
  return version;
}

// A plain name: a model name with a path in it names no resource.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

PersistentContainer::Locations PersistentContainer::defaultLocations() {
  const auto exe = executablePath();
  Locations locations;
  if (const char* dir = std::getenv("HALVEX_RESOURCES_DIR"); dir && *dir) {
    locations.resourcesDirectory = dir;
  } else {
    locations.resourcesDirectory = exe.parent_path() / "resources";
  }
  std::filesystem::path data = xdgDataHome();
  if (data.empty()) data = std::filesystem::temp_directory_path();
  locations.storeDirectory = data / exe.filename();
  return locations;
}

PersistentContainer::PersistentContainer(std::string name, Locations locations, Env& env)
    : name_(std::move(name)), locations_(std::move(locations)), env_(&env) {
  PersistentStoreDescription description;
  description.url = locations_.storeDirectory / (name_ + ".sqlite");
  descriptions_.push_back(std::move(description));
}

void PersistentContainer::loadPersistentStores(const Completion& completion) {
  for (const auto& description : descriptions_) {
    std::exception_ptr error;
    try {
      auto database = load(description);
      if (!viewContext_.database_) viewContext_.database_ = std::move(database);
    } catch (...) {
      error = std::current_exception();
    }
    completion(description, error);
  }
}

std::shared_ptr<sqlite3> PersistentContainer::load(
    const PersistentStoreDescription& description) const {
  const auto modelPath = locations_.resourcesDirectory / (name_ + ".sql");
  FileRead model;
  if (isPlainName(name_)) model = env_->readFile(modelPath);
  if (model.state == FileRead::State::missing) {
    throw DomainError(
        "PersistentContainer", 1,
        "No data model named \"" + name_ + "\" in " + locations_.resourcesDirectory.string());
  }
  if (!model.ok()) {
    throw DomainError("PersistentContainer", 1,
                      "The data model \"" + name_ + "\" cannot be read: " + model.error);
  }

  std::error_code ec;
  std::filesystem::create_directories(description.url.parent_path(), ec);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(description.url.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::shared_ptr<sqlite3> db(raw, sqlite3_close_v2);
  if (rc != SQLITE_OK) throw sqliteError(raw, rc);
  // SQLite falls back to reading a file it may not write; a store is for writing.
  if (sqlite3_db_readonly(raw, "main") == 1) {
    throw DomainError("SQLite", SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);

  sqlite3_stmt* statement = nullptr;
  int step = sqlite3_prepare_v2(raw, "PRAGMA journal_mode=WAL", -1, &statement, nullptr);
  if (step == SQLITE_OK) step = sqlite3_step(statement);
  const bool wal =
      step == SQLITE_ROW &&
      std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "wal";
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW) throw sqliteError(raw, step);
  if (!wal) throw DomainError("SQLite", SQLITE_CANTOPEN, "write-ahead logging is not available");

  // The model is applied once, to a new store, in one transaction, so a store
  // never holds half a schema. Later model changes are not migrated. A store
  // that has its model is only read here: in write-ahead logging a reader
  // waits for no writer, so another process writing does not hold the load up.
  if (schemaVersion(raw) != 0) return db;
  exec(raw, "BEGIN IMMEDIATE");
  try {
    // Another process may have applied it while this one waited for the lock.
    if (schemaVersion(raw) == 0) {
      exec(raw, model.contents);
      exec(raw, "PRAGMA user_version = 1");
    }
    exec(raw, "COMMIT");
  } catch (...) {
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return db;
}

}  // namespace halvex::data
