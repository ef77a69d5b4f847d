// openSqliteStore for zoprt itself: the store's code and SQLite live in a module that is
// opened on the first use (see sqlite_module.hpp and ../tool_module.hpp).

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "../tool_module.hpp"
#include "sqlite_module.hpp"

namespace zoprt::history {

std::unique_ptr<Store> openSqliteStore(const std::string& path) {
  void* module = nullptr;
  try {
    module = openToolModule(kSqliteModuleName, "the SQLite history store");
  } catch (const std::runtime_error& e) {
    throw StoreError(e.what());
  }
  // The module stays loaded: the store's code lives in it.
  auto open = reinterpret_cast<OpenSqlite>(dlsym(module, kSqliteEntryPoint));
  if (open == nullptr)
    throw StoreError(std::string(kSqliteModuleName) + " is not the SQLite history store of zoprt");
  char error[512] = {};
  Store* store = open(path.c_str(), error, sizeof error);
  if (store == nullptr) throw StoreError(error);
  return std::unique_ptr<Store>(store);
}

}  // namespace zoprt::history
