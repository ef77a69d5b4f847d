/*
 * Defines CLASSLIB_API, which gives the library's classes default symbol visibility.
 */
#pragma once

#if defined(CLASSLIB_BUILDING)
#define CLASSLIB_API __attribute__((visibility("default")))
#else
#define CLASSLIB_API __attribute__((visibility("default")))
#endif
