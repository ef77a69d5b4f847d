#pragma once
// IException: the platform's exception. On this host the global allocator reports lack of
// memory with std::bad_alloc, so that is what the platform's no-memory exception is here.

#include <classlib/classlib_export.hpp>
#include <new>
#include <stdexcept>

using IException = std::bad_alloc;
