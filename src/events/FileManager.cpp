/*
 * Gathers the file operations behind event storage: creating, opening, reading, moving, removing
 * and listing files through an IFileSystem, with creation dates taken from the file locations when
 * they are present. The free functions take the file system as an argument, and FileManager
 * forwards to them with the one it holds, which falls back to the platform's file system when none
 * is given. Creation and read failures go to the host log or console, while attribute, move and
 * open failures go through the tracer; removal passes its error back unlogged. Callers see every
 * failure as a null handle, an empty optional, false or an error result.
 */
#include "events/FileManager.h"

#include <limits>

#include "diagnostics/Tracer.h"
#include "platform/HostLog.h"
#include "platform/Platform.h"
#include "platform/posix/PosixPlatform.h"

namespace murro {
namespace {

// Prefers the host log at warning level; when it does not take the text, the console of an
// installed platform does, and with no platform the text is dropped.
void systemLog(const std::string& text) {
  if (!routeHostLog(LogLevel::warning, text) && hasPlatform()) platform().console->writeConsole(text);
}

// Event files are bounded far below this; the cap only keeps a stray huge
// file from exhausting memory.
constexpr std::uint64_t kMaxReadBytes = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::unique_ptr<IFileHandle> createAndOpenFileMurro(IFileSystem& fs, const std::string& path) {
  // The owner only, whatever the umask.
  auto file = fs.openForWriting(path, OpenForWriting::kCreateOrTruncate, kPrivateFileMode);
  if (!file) {
    systemLog("Unable to create file at path " + path);
    return nullptr;
  }
  // The platform hears of each file created, and only after the open succeeded.
  if (hasPlatform()) platform().files->fileCreated(path);
  return std::make_unique<FileHandle>(std::move(file).value());
}

std::optional<Bytes> readFileMurro(IFileSystem& fs, const std::string& path, const std::string& loggingSource) {
  if (!fs.exists(path)) {
    systemLog(loggingSource + ": Could not read file, doesnt exist: '" + path + "'");
    return std::nullopt;
  }
  if (!fs.isReadable(path)) {
    systemLog(loggingSource + ": Could not read file, file exists but not readable: '" + path + "'");
    return std::nullopt;
  }
  // A file removed or made unreadable between the checks above and this read fails here, under the
  // third message.
  auto bytes = fs.readFile(path, kMaxReadBytes);
  if (!bytes) {
    systemLog(loggingSource + ": Could not read file, unable to convert contents to NSData: '" + path + "'");
    return std::nullopt;
  }
  return std::move(bytes).value();
}

RemoveFileResult removeFileMurro(IFileSystem& fs, const std::string& path) {
  auto removed = fs.remove(path);
  if (!removed) return fail(removed.error());
  return std::monostate{};
}

void enumerateFilesInDirectoryMurro(IFileSystem& fs, const std::string& directory,
                                    const std::function<void(const std::string&)>& evaluator) {
  for (const auto& path : listRecursively(fs, directory)) evaluator(path);
}

FileManager::FileManager(std::shared_ptr<IFileLocations> locations, std::shared_ptr<IFileSystem> fs)
    : locations_(std::move(locations)), fs_(fs ? std::move(fs) : platformFileSystem()) {}

std::optional<FileAttributes> FileManager::attributesOfFile(const std::string& path) {
  auto status = fs_->status(path);
  if (!status) {
    MURRO_TRACE("attributesOfFile(_:)", "Getting attributes of a file fails");
    return std::nullopt;
  }
  FileAttributes attributes;
  attributes.size = status.value().size;
  // Locations, when given, supply the creation date; without them the file system's own date is
  // used.
  attributes.creationDate = locations_ ? locations_->creationDate(path) : fileSystemCreationDate(path);
  return attributes;
}

RemoveFileResult FileManager::removeFile(const std::string& path) { return removeFileMurro(*fs_, path); }

std::optional<Bytes> FileManager::readFile(const std::string& path, const std::string& loggingSource) {
  return readFileMurro(*fs_, path, loggingSource);
}

bool FileManager::moveFile(const std::string& path, const std::string& destPath) {
  // A plain rename would silently replace an existing destination; a move
  // must never destroy another file's data.
  if (!fs_->rename(path, destPath, Rename::kNoReplace)) {
    MURRO_TRACE("moveFile(_:destPath:)", "Fails to move file");
    return false;
  }
  return true;
}

std::unique_ptr<IFileHandle> FileManager::createAndOpenFile(const std::string& path) {
  return createAndOpenFileMurro(*fs_, path);
}

std::unique_ptr<IFileHandle> FileManager::openFile(const std::string& path) {
  // A file that is not readable is refused up front with a permission error, so both failure paths
  // share one trace and return a null handle.
  auto file = fs_->isReadable(path)
                  ? fs_->openForWriting(path, OpenForWriting::kExisting, 0)
                  : FsResult<std::unique_ptr<IWritableFile>>(fail(std::make_error_code(std::errc::permission_denied)));
  if (!file) {
    MURRO_TRACE("openFile(_:)", "Unable to open readable file at path " + path);
    return nullptr;
  }
  return std::make_unique<FileHandle>(std::move(file).value());
}

bool FileManager::fileExistsAtPath(const std::string& path) { return fs_->exists(path); }

std::string FileManager::documentsFilePath() { return locations_ ? locations_->documentsDirectory() : std::string(); }

bool FileManager::isFileOlder(const std::string& path, Date date) {
  auto attributes = attributesOfFile(path);
  // False when the file or its creation date is unknown; true only for a creation date strictly
  // earlier than date.
  return attributes && attributes->creationDate && *attributes->creationDate < date;
}

Bytes FileManager::concatenateFiles(const std::vector<std::string>& files) {
  Bytes out;
  for (const auto& file : files) {
    // Files that cannot be read are skipped, each logged by readFileMurro, so the result holds the
    // readable files' bytes in the order given.
    if (auto bytes = readFile(file, "FileManager")) out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

std::vector<std::string> FileManager::filesBelow(const std::string& directory) {
  return listRecursively(*fs_, directory);
}

}  // namespace murro
