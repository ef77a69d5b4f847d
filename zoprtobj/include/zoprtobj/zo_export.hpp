#pragma once
// Marks what libzoprtobj.so exports; everything else in the library is hidden.
#define ZOPRTOBJ_API __attribute__((visibility("default")))
