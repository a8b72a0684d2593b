/*
 * Gives SQLite a VFS for each IFileSystem that sends the bytes of durable files (the main
 * database, its journal and its write-ahead log) through that file system, while locks, shared
 * memory, paths, randomness and time go to SQLite's built-in unix VFS. Each open file is a
 * MurroFile header with the unix VFS's own file object right behind it in the same allocation,
 * reached through real(). Durable opens of one path share a single SharedFile, counted under
 * VfsState::mutex and erased when its last user closes. Files that are not durable use
 * kRealMethods, which forwards every call to the unix VFS.
 */
#include "platform/SqliteVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>

namespace murro {
namespace {

// One open data file, shared by every connection of the process that opens
// the same path. Sharing is what makes it safe to keep our own descriptor
// beside the unix VFS's: POSIX drops all of a process's locks on a file when
// any descriptor of it closes, so ours may close only when no connection of
// ours still has the file open.
struct SharedFile {
  std::unique_ptr<IRandomAccessFile> file;
  // How many MurroFile objects point here; release erases the entry from VfsState::files when this
  // drops to zero.
  int users = 0;
};

// One per registered file system, never freed; vfs.pAppData points here, so every callback finds
// it through stateOf, and vfs.zName points into name.
struct VfsState {
  sqlite3_vfs vfs{};
  sqlite3_vfs* unix = nullptr;
  IFileSystem* fs = nullptr;
  std::string name;
  std::mutex mutex;
  // Keyed by the path SQLite passes to xOpen; std::map keeps a value's address stable while other
  // entries come and go, which MurroFile::shared depends on.
  std::map<std::string, SharedFile> files;  // GUARDED_BY(mutex)
};

// SQLite hands this VFS raw memory of szOsFile bytes and runs no constructor, so base comes first
// for the self() cast, and the path is held by a pointer that release frees.
struct MurroFile {
  sqlite3_file base;
  VfsState* state;
  std::string* path;   // none for a file left wholly to the unix VFS
  SharedFile* shared;  // none likewise
  bool syncDirectory;  // created by this open: its directory entry is not durable yet
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

MurroFile* self(sqlite3_file* file) { return reinterpret_cast<MurroFile*>(file); }

// A full disk becomes SQLITE_FULL so SQLite reports it as such; every other error gets the
// caller's code.
int errorFor(const std::error_code& error, int fallback) {
  return error == std::errc::no_space_on_device ? SQLITE_FULL : fallback;
}

// Does nothing when shared is null (a file that is not durable, or already released), so both
// xOpen's failure path and xClose can call it.
void release(MurroFile* f) {
  if (!f->shared) return;
  {
    std::lock_guard<std::mutex> lock(f->state->mutex);
    // Erasing destroys the SharedFile and closes our descriptor, but only once no connection of
    // ours has the path open.
    if (--f->shared->users == 0) f->state->files.erase(*f->path);
  }
  f->shared = nullptr;
  delete f->path;
  f->path = nullptr;
}

// What every file does the unix VFS's way.
int xClose(sqlite3_file* file) {
  MurroFile* f = self(file);
  release(f);
  sqlite3_file* real = f->real();
  // The unix half's pMethods stays null when its open never succeeded, and then there is nothing
  // of it to close.
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
// Locks are taken on the unix VFS's descriptor, which is why ours must not close while that one is
// in use.
int xLock(sqlite3_file* file, int level) { return self(file)->real()->pMethods->xLock(self(file)->real(), level); }
int xUnlock(sqlite3_file* file, int level) { return self(file)->real()->pMethods->xUnlock(self(file)->real(), level); }
int xCheckReservedLock(sqlite3_file* file, int* out) {
  return self(file)->real()->pMethods->xCheckReservedLock(self(file)->real(), out);
}
int xSectorSize(sqlite3_file* file) { return self(file)->real()->pMethods->xSectorSize(self(file)->real()); }
int xDeviceCharacteristics(sqlite3_file* file) {
  return self(file)->real()->pMethods->xDeviceCharacteristics(self(file)->real());
}
int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return self(file)->real()->pMethods->xShmMap(self(file)->real(), page, size, extend, out);
}
int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return self(file)->real()->pMethods->xShmLock(self(file)->real(), offset, n, flags);
}
void xShmBarrier(sqlite3_file* file) { self(file)->real()->pMethods->xShmBarrier(self(file)->real()); }
int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  return self(file)->real()->pMethods->xShmUnmap(self(file)->real(), deleteFlag);
}

// Files left wholly to the unix VFS (temporary files: nothing durable).
int realRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  // Used only through kRealMethods, for files xOpen did not register as durable.
  return self(file)->real()->pMethods->xRead(self(file)->real(), buffer, amount, offset);
}
int realWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return self(file)->real()->pMethods->xWrite(self(file)->real(), buffer, amount, offset);
}
int realTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return self(file)->real()->pMethods->xTruncate(self(file)->real(), size);
}
int realSync(sqlite3_file* file, int flags) { return self(file)->real()->pMethods->xSync(self(file)->real(), flags); }
int realFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return self(file)->real()->pMethods->xFileSize(self(file)->real(), size);
}
int realFileControl(sqlite3_file* file, int op, void* arg) {
  return self(file)->real()->pMethods->xFileControl(self(file)->real(), op, arg);
}

// The bytes of the database, its journal and its log, through the file system.
int dataRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  MurroFile* f = self(file);
  // readAt reports how many bytes it got: reading 4096 at offset 0 of a 1000-byte file gives 1000,
  // so bytes 1000 to 4095 are zeroed and SQLite sees a short read.
  auto n = f->shared->file->readAt(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(amount));
  if (!n) return SQLITE_IOERR_READ;
  if (n.value() < static_cast<std::size_t>(amount)) {
    // SQLite requires the rest zeroed on a short read.
    std::memset(static_cast<char*>(buffer) + n.value(), 0, static_cast<std::size_t>(amount) - n.value());
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}
int dataWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  auto written = self(file)->shared->file->writeAt(
      static_cast<std::uint64_t>(offset),
      std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(amount)));
  return written ? SQLITE_OK : errorFor(written.error(), SQLITE_IOERR_WRITE);
}
int dataTruncate(sqlite3_file* file, sqlite3_int64 size) {
  auto cut = self(file)->shared->file->truncate(static_cast<std::uint64_t>(size));
  return cut ? SQLITE_OK : SQLITE_IOERR_TRUNCATE;
}
// The sync flags are ignored. A file this open created also has its directory synced after its
// first successful data sync, so its entry survives a crash.
int dataSync(sqlite3_file* file, int) {
  MurroFile* f = self(file);
  if (!f->shared->file->sync()) return SQLITE_IOERR_FSYNC;
  if (f->syncDirectory) {
    if (!f->state->fs->syncDirectory(directoryOf(*f->path))) return SQLITE_IOERR_DIR_FSYNC;
    // Cleared only after the directory sync succeeds, so a failed one is tried again on the next
    // sync.
    f->syncDirectory = false;
  }
  return SQLITE_OK;
}
int dataFileSize(sqlite3_file* file, sqlite3_int64* size) {
  auto n = self(file)->shared->file->size();
  if (!n) return SQLITE_IOERR_FSTAT;
  *size = static_cast<sqlite3_int64>(n.value());
  return SQLITE_OK;
}
int dataFileControl(sqlite3_file* file, int op, void* arg) {
  switch (op) {
    // Both would make the unix VFS resize or map the file behind our back.
    case SQLITE_FCNTL_SIZE_HINT:
    case SQLITE_FCNTL_CHUNK_SIZE:
    case SQLITE_FCNTL_MMAP_SIZE:
      // SQLITE_NOTFOUND tells SQLite the control is not handled; other controls, such as lock
      // queries, reach the unix VFS.
      return SQLITE_NOTFOUND;
    default:
      return realFileControl(file, op, arg);
  }
}

// Version 2: shared memory but no memory-mapped I/O, which would read pages
// around the file system.
const sqlite3_io_methods kDataMethods = {2,
                                         xClose,
                                         dataRead,
                                         dataWrite,
                                         dataTruncate,
                                         dataSync,
                                         dataFileSize,
                                         xLock,
                                         xUnlock,
                                         xCheckReservedLock,
                                         dataFileControl,
                                         xSectorSize,
                                         xDeviceCharacteristics,
                                         xShmMap,
                                         xShmLock,
                                         xShmBarrier,
                                         xShmUnmap,
                                         nullptr,
                                         nullptr};
// The same table as kDataMethods, except that reads, writes, truncation, sync, size and file
// controls all go to the unix VFS's file.
const sqlite3_io_methods kRealMethods = {2,
                                         xClose,
                                         realRead,
                                         realWrite,
                                         realTruncate,
                                         realSync,
                                         realFileSize,
                                         xLock,
                                         xUnlock,
                                         xCheckReservedLock,
                                         realFileControl,
                                         xSectorSize,
                                         xDeviceCharacteristics,
                                         xShmMap,
                                         xShmLock,
                                         xShmBarrier,
                                         xShmUnmap,
                                         nullptr,
                                         nullptr};

VfsState* stateOf(sqlite3_vfs* vfs) { return static_cast<VfsState*>(vfs->pAppData); }

int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  VfsState* state = stateOf(vfs);
  MurroFile* f = self(file);
  // The header is set before anything can fail, so release and xClose find nothing to undo on an
  // early return.
  f->base.pMethods = nullptr;
  f->state = state;
  f->path = nullptr;
  f->shared = nullptr;
  f->syncDirectory = false;
  sqlite3_file* real = f->real();
  // Zeroed so the unix half's pMethods is null until its own xOpen succeeds, which xClose checks.
  std::memset(real, 0, static_cast<std::size_t>(state->unix->szOsFile));
  constexpr int kDurable = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL;
  // Durable means a named main database, main journal or log, opened read-write and not deleted on
  // close; anything else is left to the unix VFS.
  const bool durable =
      name && (flags & kDurable) && !(flags & SQLITE_OPEN_DELETEONCLOSE) && (flags & SQLITE_OPEN_READWRITE);
  if (durable) {
    const std::string path(name);
    const bool create = (flags & SQLITE_OPEN_CREATE) != 0;
    // Looked up before opening, so syncDirectory is set only when this open is the one that makes
    // the file.
    const bool existed = state->fs->exists(path);
    std::lock_guard<std::mutex> lock(state->mutex);
    auto it = state->files.find(path);
    // A second connection to the same path reuses the open file instead of opening its own
    // descriptor.
    if (it == state->files.end()) {
      auto opened = state->fs->openRandomAccess(path, create, kPrivateFileMode);
      // Nothing is registered yet, so returning needs no cleanup.
      if (!opened) return errorFor(opened.error(), SQLITE_CANTOPEN);
      it = state->files.emplace(path, SharedFile{std::move(opened).value(), 0}).first;
    }
    ++it->second.users;
    f->shared = &it->second;
    f->path = new std::string(path);
    f->syncDirectory = create && !existed;
  }
  // The unix VFS opens the same file for its locks (and, for a database in
  // write-ahead-logging mode, its shared memory index).
  const int rc = state->unix->xOpen(state->unix, name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    // Gives back the share taken above; if it was the only user, the entry and our descriptor go
    // as well.
    release(f);
    return rc;
  }
  // pMethods is set only on success, and it decides whether reads go through the file system or
  // straight to the unix VFS.
  f->base.pMethods = durable ? &kDataMethods : &kRealMethods;
  return SQLITE_OK;
}

int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  VfsState* state = stateOf(vfs);
  // Journals and logs are removed through the file system as well. A missing file gets its own
  // code, SQLITE_IOERR_DELETE_NOENT, apart from other failures.
  auto removed = state->fs->remove(name);
  if (!removed)
    return removed.error() == std::errc::no_such_file_or_directory ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  if (syncDir && !state->fs->syncDirectory(directoryOf(name))) return SQLITE_IOERR_DIR_FSYNC;
  return SQLITE_OK;
}

int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  // Existence checks and path resolution go straight to the unix VFS and do not pass through the
  // file system.
  return stateOf(vfs)->unix->xAccess(stateOf(vfs)->unix, name, flags, out);
}
int xFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return stateOf(vfs)->unix->xFullPathname(stateOf(vfs)->unix, name, size, out);
}
void* xDlOpen(sqlite3_vfs* vfs, const char* name) { return stateOf(vfs)->unix->xDlOpen(stateOf(vfs)->unix, name); }
void xDlError(sqlite3_vfs* vfs, int size, char* out) { stateOf(vfs)->unix->xDlError(stateOf(vfs)->unix, size, out); }
void (*xDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return stateOf(vfs)->unix->xDlSym(stateOf(vfs)->unix, handle, symbol);
}
void xDlClose(sqlite3_vfs* vfs, void* handle) { stateOf(vfs)->unix->xDlClose(stateOf(vfs)->unix, handle); }
int xRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return stateOf(vfs)->unix->xRandomness(stateOf(vfs)->unix, size, out);
}
int xSleep(sqlite3_vfs* vfs, int micros) { return stateOf(vfs)->unix->xSleep(stateOf(vfs)->unix, micros); }
int xCurrentTime(sqlite3_vfs* vfs, double* out) { return stateOf(vfs)->unix->xCurrentTime(stateOf(vfs)->unix, out); }
int xGetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return stateOf(vfs)->unix->xGetLastError(stateOf(vfs)->unix, size, out);
}
int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return stateOf(vfs)->unix->xCurrentTimeInt64(stateOf(vfs)->unix, out);
}

}  // namespace

// Registers one VFS per file system, found again by its raw pointer. Names count up from one: the
// second file system registered gets "murro-2". Only that raw pointer is kept, so the file system
// must outlive every connection opened under the name.
std::string sqliteVfsFor(const std::shared_ptr<IFileSystem>& fs) {
  static std::mutex mutex;
  // Never destroyed: SQLite keeps pointers to registered VFSes until the
  // process ends.
  static auto* registered = new std::map<IFileSystem*, VfsState*>();
  std::lock_guard<std::mutex> lock(mutex);
  if (auto it = registered->find(fs.get()); it != registered->end()) return it->second->name;
  // Needed before sqlite3_vfs_find can look up the unix VFS.
  sqlite3_initialize();
  auto* state = new VfsState();
  state->unix = sqlite3_vfs_find("unix");
  state->fs = fs.get();
  state->name = "murro-" + std::to_string(registered->size() + 1);
  sqlite3_vfs& vfs = state->vfs;
  // Version 2 includes xCurrentTimeInt64 and none of the system-call hooks that later versions
  // add.
  vfs.iVersion = 2;
  // Room for our header plus the unix VFS's file object, which real() finds right after it.
  vfs.szOsFile = static_cast<int>(sizeof(MurroFile)) + state->unix->szOsFile;
  vfs.mxPathname = state->unix->mxPathname;
  vfs.zName = state->name.c_str();
  vfs.pAppData = state;
  vfs.xOpen = xOpen;
  vfs.xDelete = xDelete;
  vfs.xAccess = xAccess;
  vfs.xFullPathname = xFullPathname;
  vfs.xDlOpen = xDlOpen;
  vfs.xDlError = xDlError;
  vfs.xDlSym = xDlSym;
  vfs.xDlClose = xDlClose;
  vfs.xRandomness = xRandomness;
  vfs.xSleep = xSleep;
  vfs.xCurrentTime = xCurrentTime;
  vfs.xGetLastError = xGetLastError;
  vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  // The 0 keeps SQLite's default VFS unchanged; only connections that name this VFS use it.
  sqlite3_vfs_register(&vfs, 0);
  registered->emplace(fs.get(), state);
  return state->name;
}

}  // namespace murro
