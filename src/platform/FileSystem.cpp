/*
 * Implements the text path helpers and the write paths built on IFileSystem. writeAll loops over
 * short writes, and writeFileAtomically goes temp file, fsync, close, rename and directory fsync.
 * listRecursively walks a tree without recursion. removeAbandonedCopies parses the temporary names
 * that writeFileAtomically makes ("<path>.tmp-<pid>-<n>") and deletes those whose process has
 * died.
 */
#include "platform/FileSystem.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

namespace murro {

std::string directoryOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/a" gives "/", "a/b" gives "a", and a bare "a" gives ".".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path ending in "/" gives an empty name.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  // This avoids doubling the slash: "a/" and "b" give "a/b", not "a//b".
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

WriteAllOutcome writeAll(IWritableFile& file, std::string_view data) {
  WriteAllOutcome outcome;
  while (outcome.written < data.size()) {
    auto n = file.write(data.substr(outcome.written));
    if (!n) {
      outcome.error = n.error();
      return outcome;
    }
    // A file system that takes nothing and reports no error would loop forever.
    if (n.value() == 0) {
      outcome.error = std::make_error_code(std::errc::io_error);
      return outcome;
    }
    // Each pass writes the rest of data from the count so far, so on an error written holds
    // exactly what went down before it.
    outcome.written += n.value();
  }
  return outcome;
}

Result<std::monostate> writeFileAtomically(IFileSystem& fs, const std::string& path, const Bytes& data,
                                           std::optional<unsigned> exactMode) {
  static std::atomic<std::uint64_t> counter{0};
  // The pid and the per-process counter keep concurrent writers apart. kCreateNew then fails
  // instead of reusing a leftover with the same name.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  auto failed = [&](const std::string& what, std::error_code error) -> Result<std::monostate> {
    return fail(what + " " + temp + ": " + error.message());
  };
  auto opened = fs.openForWriting(temp, OpenForWriting::kCreateNew, exactMode.value_or(kPrivateFileMode));
  if (!opened) return failed("cannot create", opened.error());
  auto file = std::move(opened).value();
  // Whatever fails below, the temporary copy goes: it may hold secrets and
  // nothing will ever read it.
  auto abandon = [&](const std::string& what, std::error_code error) {
    file->close();
    fs.remove(temp);
    return failed(what, error);
  };
  const auto bytes = std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto outcome = writeAll(*file, bytes); outcome.error) return abandon("cannot write", outcome.error);
  // The data is synced before the rename, so the new name never points at contents that are not
  // yet durable.
  if (auto synced = file->sync(); !synced) return abandon("cannot fsync", synced.error());
  if (auto closed = file->close(); !closed) return abandon("cannot close", closed.error());
  if (auto renamed = fs.rename(temp, path, Rename::kReplace); !renamed) {
    // The old file at path is still untouched here, so only the temporary copy needs removing.
    fs.remove(temp);
    return fail("cannot rename " + temp + " onto " + path + ": " + renamed.error().message());
  }
  // The rename is durable only once the directory entry is.
  const std::string dir = directoryOf(path);
  // By now the rename has happened, so a failure here is reported even though the new file is
  // already in place.
  if (auto synced = fs.syncDirectory(dir); !synced)
    return fail("cannot fsync directory " + dir + ": " + synced.error().message());
  return std::monostate{};
}

std::vector<std::string> listRecursively(IFileSystem& fs, const std::string& directory) {
  std::vector<std::string> out;
  auto top = fs.listDirectory(directory);
  if (!top) return out;
  // Pre-order with an explicit stack, so a deep tree cannot exhaust the call
  // stack: each level keeps its directory, its names and the next to visit.
  struct Level {
    std::string directory;
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> stack;
  stack.push_back({directory, std::move(top).value()});
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Both entry and level refer into stack, which the push_back below may reallocate. Each is
    // last read before that push.
    const DirectoryEntry& entry = level.entries[level.next++];
    const std::string path = joinPath(level.directory, entry.name);
    out.push_back(path);
    if (!entry.isDirectory) continue;
    // An unreadable subdirectory is still listed itself, but contributes no children.
    if (auto entries = fs.listDirectory(path)) stack.push_back({path, std::move(entries).value()});
  }
  return out;
}

std::size_t removeAbandonedCopies(IFileSystem& fs, const std::string& path) {
  const std::string dir = directoryOf(path);
  const std::string prefix = fileNameOf(path) + ".tmp-";
  auto entries = fs.listDirectory(dir);
  if (!entries) return 0;
  std::size_t removed = 0;
  for (const auto& entry : entries.value()) {
    const std::string& name = entry.name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    long pid = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // For "data.tmp-4321-7" the rest is "4321-7": from_chars reads 4321 and stops at '-'. Names
    // without digits, without a '-' after them, or with a pid of 0 or less are skipped.
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-' || pid <= 0) continue;
    if (pid == ::getpid()) continue;
    // Signal 0 only probes whether the process exists. Only ESRCH (no such process) lets the copy
    // go; EPERM means it is alive under another user, so it stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    // ok() adds 1 for each removal that succeeded and 0 for a failed one.
    removed += fs.remove(joinPath(dir, name)).ok();
  }
  return removed;
}

}  // namespace murro
