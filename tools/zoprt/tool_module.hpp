#pragma once
// zoprt's own modules: the parts of the tool that only some commands need (the dashboard,
// the SQLite history store), each a shared library that zoprt opens when a command first
// needs it, so that every other command starts without mapping it or its dependencies.
//
// A module is looked for beside the zoprt binary (the build tree), then in <libdir>/zoprt
// of the installed layout, and nowhere else: never in a folder named by the environment or
// the working directory, so that nobody can make zoprt run code of theirs.
//
// Threading: openToolModule may be called from any thread (dlopen is thread-safe); a module
// stays loaded for the rest of the run, since code of it may still run.

#include <string>

namespace zoprt {

// The handle of the module `fileName` (for instance "libzoprt-serve.so"), opened with
// RTLD_NOW | RTLD_LOCAL. Throws std::runtime_error naming `what` (for instance "the
// dashboard") and the paths it tried when the module is missing or cannot be loaded.
void* openToolModule(const std::string& fileName, const std::string& what);

}  // namespace zoprt
