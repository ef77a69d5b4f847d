#pragma once
// The SQLite history store as a module of zoprt (libzoprt-history-sqlite.so): zoprt opens it
// when a command first opens an SQLite store (`zoprt report`), so that no other command maps
// SQLite. The dashboard's module and the tests link the store directly.

#include <cstddef>

#include "store.hpp"

namespace zoprt::history {

inline constexpr const char* kSqliteModuleName = "libzoprt-history-sqlite.so";
inline constexpr const char* kSqliteEntryPoint = "zoprt_history_open_sqlite";

// The module's entry point: the store at `path` (created and migrated as needed), or null
// with the reason in `error`.
using OpenSqlite = Store* (*)(const char* path, char* error, std::size_t errorSize);

}  // namespace zoprt::history
