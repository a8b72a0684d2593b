/*
 * Each IFileManager call is passed unchanged to target_ and its result returned as is; the wrapper
 * adds no state or locking of its own. A subclass overriding one method can still call target_ for
 * the real work, before or after what it watches or breaks.
 */
#pragma once
// A file manager that forwards everything to another one, for tests that
// need to watch or break a single operation: derive and override it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "events/FileManager.h"

namespace murro::testing {

class FileManagerWrapper : public IFileManager {
 public:
  // target must not be null: no method checks it before forwarding.
  explicit FileManagerWrapper(std::shared_ptr<IFileManager> target) : target_(std::move(target)) {}

  std::optional<FileAttributes> attributesOfFile(const std::string& path) override {
    return target_->attributesOfFile(path);
  }
  RemoveFileResult removeFile(const std::string& path) override { return target_->removeFile(path); }
  std::optional<Bytes> readFile(const std::string& path, const std::string& loggingSource) override {
    return target_->readFile(path, loggingSource);
  }
  bool moveFile(const std::string& path, const std::string& destPath) override {
    return target_->moveFile(path, destPath);
  }
  std::unique_ptr<IFileHandle> createAndOpenFile(const std::string& path) override {
    return target_->createAndOpenFile(path);
  }
  std::unique_ptr<IFileHandle> openFile(const std::string& path) override { return target_->openFile(path); }
  bool fileExistsAtPath(const std::string& path) override { return target_->fileExistsAtPath(path); }
  std::string documentsFilePath() override { return target_->documentsFilePath(); }
  bool isFileOlder(const std::string& path, Date date) override { return target_->isFileOlder(path, date); }
  Bytes concatenateFiles(const std::vector<std::string>& files) override { return target_->concatenateFiles(files); }
  std::vector<std::string> filesBelow(const std::string& directory) override { return target_->filesBelow(directory); }

 protected:
  // Protected and shared, so subclasses reach the real manager and the test can keep its own
  // reference to it.
  const std::shared_ptr<IFileManager> target_;
};

}  // namespace murro::testing
