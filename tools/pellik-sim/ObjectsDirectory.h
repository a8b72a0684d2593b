#pragma once
// Objects downloaded from the bucket into a directory, one file per object
// under its key (what scripts/demo leaves in demo-out/objects).
#include <functional>
#include <string>
#include <vector>

#include "UploadedObjectReader.h"

namespace pelliksim {

// Every regular file under `directory`, keyed by its path relative to it, in
// key order. Unreadable files come back with their error set.
std::vector<murro::UploadedObject> readObjectsDirectory(const std::string& directory);

// The same objects handed to `visit` one at a time, in key order, so that a
// large bucket copy is never held whole.
void forEachObjectIn(const std::string& directory, const std::function<void(const murro::UploadedObject&)>& visit);

}  // namespace pelliksim
