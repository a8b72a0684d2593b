#pragma once
// What one upload attempt reports: the files handed to it, their total size,
// and whether every one of its payloads was accepted.
#include <string>
#include <vector>

namespace murro {

struct UploadEventArgs {
  std::vector<std::string> filesUploaded;
  double totalFileSize = 0;  // bytes
  bool success = false;
};

}  // namespace murro
