// File objects and string-literal blocks.
//
// A file object is a collector object (finaliser pelkDeleteFile) holding an
// open stdio stream and a copy of its path; closing ("deleting") it releases
// both and leaves the object, which later operations report as deleted.
// String-literal blocks are permanent strings outside the collected heap with
// an all-zero header in front, so that Values can refer to them like to any
// string object.
#pragma once

#include <cstdio>

#include "runtime/value.h"

struct PelkFile {
    char* path;          // owned copy; null once closed
    std::FILE* stream;   // null once closed
};
