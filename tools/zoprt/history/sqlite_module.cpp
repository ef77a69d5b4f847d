// The entry point of the SQLite history store's module (see sqlite_module.hpp).

#include "sqlite_module.hpp"

#include <cstdio>
#include <memory>

extern "C" __attribute__((visibility("default"))) zoprt::history::Store* zoprt_history_open_sqlite(
    const char* path, char* error, std::size_t errorSize) {
  try {
    return zoprt::history::openSqliteStore(path).release();
  } catch (const std::exception& e) {
    std::snprintf(error, errorSize, "%s", e.what());
  } catch (...) {
    std::snprintf(error, errorSize, "the history store cannot be opened");
  }
  return nullptr;
}
