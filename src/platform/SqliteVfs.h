#pragma once
// A SQLite VFS that keeps a database's bytes on an IFileSystem: the database
// file, its rollback journal and its write-ahead log are read, written,
// truncated, synced and deleted through it, so a fault-injecting file system
// reaches the object database too. Locking and the write-ahead log's shared
// memory index stay with SQLite's own unix VFS, which alone knows how to
// share them with other connections and processes.
#include <memory>
#include <string>

#include "platform/FileSystem.h"

namespace murro {

// The name of the VFS over `fs`, registered with SQLite on first use (one per
// file system, kept for the process's life). `fs` must outlive every
// connection opened with the name.
std::string sqliteVfsFor(const std::shared_ptr<IFileSystem>& fs);

}  // namespace murro
