/*
 * Keeps data in temporary files and lends out parts of them as heap blocks, or the whole as one
 * shared memory mapping. Unless an override is set, files go into a folder private to the process
 * and kept under an flock, by which a later run tells an abandoned folder from one in use. A
 * buffer first gets its file, then blocks are mapped and unmapped, with changes reaching the file
 * at unmapping. Releasing the buffer deletes the file and ends every pointer it lent out.
 */
#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxTempFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

// Read without the mutex, so set it before other threads start asking for the temporary folder.
std::string TempFolderOverride;

namespace {
// gTempBase, gPrivateFolder and gPrivateLock are read and changed only under this mutex.
std::mutex gTempFolderMutex;
std::string gTempBase;       // where the private folder is made ("": GetTempPath())
std::string gPrivateFolder;  // with a trailing '/'
int gPrivateLock = -1;       // the folder, opened and locked while this process runs

// PxTempFolder adds six characters to this, and PxRemoveStaleTempFolders matches both the prefix
// and that length, so the two have to change together.
constexpr const char kPrivatePrefix[] = "quillet-";

// Deletes the files of a folder (not following links, not descending) and
// the folder itself; what cannot be deleted stays.
void RemoveFolderWithFiles(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      // Names are gathered before the first deletion, since removing entries during readdir can
      // make it miss some. A subfolder makes unlinkat fail and then keeps the final rmdir from
      // succeeding.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
      for (const std::string& n : names) ::unlinkat(::dirfd(d), n.c_str(), 0);
      ::closedir(d);  // closes fd
    } else {
      ::close(fd);
    }
  }
  ::rmdir(folder.c_str());
}
}  // namespace

void PxSetTempFolderBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(gTempFolderMutex);
  // An existing private folder stays in use; the new base counts when the next one is made.
  gTempBase = base.empty() ? std::string() : IncludeTrailingPathDelimiter(base);
}

std::string PxTempFolder() {
  if (!TempFolderOverride.empty()) return TempFolderOverride;
  std::lock_guard<std::mutex> lock(gTempFolderMutex);
  // Looks again on each call, since something outside may have deleted the folder. A new one is
  // then made and the lock on the old one closed.
  if (!gPrivateFolder.empty() && DirectoryExists(gPrivateFolder)) return gPrivateFolder;
  if (gPrivateLock >= 0) {
    ::close(gPrivateLock);
    gPrivateLock = -1;
  }
  const std::string base = gTempBase.empty() ? GetTempPath() : gTempBase;
  std::string templ = base + kPrivatePrefix + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated copy.
  // If it fails, the general temporary folder is returned and not remembered, so the next call
  // tries again.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return GetTempPath();  // mkdtemp makes it 0700
  // Held locked for the life of the process: a later run knows by the lock
  // whether the folder's process still runs.
  gPrivateLock = ::open(buf.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (gPrivateLock >= 0 && ::flock(gPrivateLock, LOCK_EX | LOCK_NB) != 0) {
    ::close(gPrivateLock);
    gPrivateLock = -1;
  }
  gPrivateFolder = IncludeTrailingPathDelimiter(buf.data());
  return gPrivateFolder;
}

void PxRemovePrivateTempFolder() {
  std::lock_guard<std::mutex> lock(gTempFolderMutex);
  // Emptied while the lock is still held, so that another process sweeping stale folders does not
  // take hold of it halfway.
  if (!gPrivateFolder.empty()) RemoveFolderWithFiles(gPrivateFolder);
  gPrivateFolder.clear();
  if (gPrivateLock >= 0) {
    ::close(gPrivateLock);
    gPrivateLock = -1;
  }
}

int PxRemoveStaleTempFolders(const std::string& base) {
  const std::string dir = IncludeTrailingPathDelimiter(base.empty() ? GetTempPath() : base);
  std::string own;
  {
    // Copied in a short scope so that the mutex is not held during the directory walk.
    std::lock_guard<std::mutex> lock(gTempFolderMutex);
    own = gPrivateFolder;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> candidates;
  while (const dirent* e = ::readdir(d))
    if (std::strncmp(e->d_name, kPrivatePrefix, sizeof kPrivatePrefix - 1) == 0 &&
        std::strlen(e->d_name) == sizeof kPrivatePrefix - 1 + 6)
      candidates.emplace_back(e->d_name);
  ::closedir(d);
  int removed = 0;
  const time_t now = ::time(nullptr);
  for (const std::string& n : candidates) {
    const std::string path = dir + n;
    if (IncludeTrailingPathDelimiter(path) == own) continue;
    struct stat st {};
    // Only our own folders, never through a link; one made a moment ago may
    // not be locked by its process yet.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    // A folder changed 3 seconds ago is left alone; a time stamp in the future, as after the clock
    // was set back, does not protect it.
    if (now - st.st_mtime < 5 && now >= st.st_mtime) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // A folder whose lock can be had belongs to no running process.
    const bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) {
      // The lock just obtained stays held on fd during the deletion, so two sweeps do not work on
      // the same folder at once.
      RemoveFolderWithFiles(path);
      ++removed;
    }
    ::close(fd);
  }
  return removed;
}

namespace {
std::string MakeNameIn(const std::string& folder, const std::string& prefix, bool createExclusive, int* fd) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", SecureRandom32() % 2147483647u);
    std::string name = folder + prefix + "-" + digits + ".tmp";
    if (!createExclusive) {
      struct stat st {};
      // lstat sees a dangling link as an existing entry, and an error other than ENOENT leaves the
      // question open, so in both cases another name is drawn.
      if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
      continue;
    }
    const int h = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (h >= 0) {
      if (fd) *fd = h;
      else ::close(h);
      return name;
    }
    // Only a taken name is worth a new draw; a missing folder or a refused permission would fail
    // again, so the result is empty at once.
    if (errno != EEXIST) break;
  }
  return std::string();
}
}  // namespace

std::string MakeTempFileNameWithPrefix(const std::string& prefix, bool createExclusive, int* fd) {
  return MakeNameIn(PxTempFolder(), prefix, createExclusive, fd);
}

std::string MakeTempFileName() { return MakeTempFileNameWithPrefix("pxtemp"); }

namespace {
std::atomic<int64_t> gTempFileCounter{0};
}  // namespace

std::string MakeCountedTempFile(const std::string& prefix, const std::string& extension) {
  const std::string folder = PxTempFolder();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The increment is atomic, so threads calling at the same time each try a different number.
    const std::string name = folder + prefix + std::to_string(++gTempFileCounter) + extension;
    const int h = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (h >= 0) {
      ::close(h);
      return name;
    }
    if (errno != EEXIST) break;
  }
  return std::string();
}

int64_t CountedTempFileNumber() { return gTempFileCounter.load(); }

TPxFileBuffer::~TPxFileBuffer() {
  // Writing blocks back can throw, which must not leave a destructor. Blocks mapped while no file
  // was open are not touched by DeAllocate and are freed below.
  try {
    DeAllocate();
  } catch (...) {
  }
  for (auto& m : FMapped) std::free(m.Block);
  FMapped.clear();
  std::free(FSpare);
}

bool TPxFileBuffer::AllocateTempFile(const std::string& prefix, int64_t size) {
  DeAllocate();
  if (size < 0) return false;
  int fd = -1;
  std::string name = MakeTempFileNameWithPrefix(prefix, true, &fd);
  if (name.empty() || fd < 0) return false;
  if (size > 0) {
    // Reserve the space now, so that a full disk shows here and not as a
    // failed write in the middle of a page.
    const int r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    // posix_fallocate returns its error instead of setting errno. Where the file system cannot
    // reserve, ftruncate still sets the size, though without reserving space.
    if (r != 0 && (r != EOPNOTSUPP || ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
      ::close(fd);
      ::unlink(name.c_str());
      return false;
    }
  }
  FHandle = fd;
  FFileName = std::move(name);
  return true;
}

void TPxFileBuffer::SetFileSize(int64_t size) {
  if (FHandle < 0) return;
  // The view was made for the old size, and touching pages past the end of a shortened file raises
  // SIGBUS. Pointers from View() must be fetched again afterwards.
  DropView();
  if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
    throw EWriteError("Cannot resize temporary file \"" + FFileName + "\"");
}

int64_t TPxFileBuffer::FileSize() const {
  if (FHandle < 0) return 0;
  struct stat st {};
  return ::fstat(FHandle, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

void TPxFileBuffer::ReadAt(uint8_t* dst, int64_t position, int64_t size) {
  int64_t done = 0;
  // pread may deliver less than asked, so the loop goes on from done. Reading 20 bytes at 90 from
  // a 100-byte file gives 10 bytes and then 10 zeros.
  while (done < size) {
    const ssize_t n = ::pread(FHandle, dst + done, static_cast<size_t>(size - done), static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EReadError("Cannot read temporary file \"" + FFileName + "\": " + std::strerror(errno));
    }
    if (n == 0) {
      // Past the end of the file: the bytes are defined as zero.
      std::memset(dst + done, 0, static_cast<size_t>(size - done));
      return;
    }
    done += n;
  }
}

void TPxFileBuffer::WriteAt(const uint8_t* src, int64_t position, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(FHandle, src + done, static_cast<size_t>(size - done), static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would keep the loop from advancing, so it is reported
    // as a full disk.
    if (n <= 0)
      throw EWriteError("Cannot write temporary file \"" + FFileName + "\": " +
                        std::strerror(n < 0 ? errno : ENOSPC));
    done += n;
  }
}

uint8_t* TPxFileBuffer::Map(TPxRowAccess access, int64_t position, int64_t size) {
  if (size < 0) size = 0;
  uint8_t* block;
  // Reuse needs the exact size, which holds for loops over equal rows.
  if (FSpare && FSpareSize == size) {
    block = FSpare;
    FSpare = nullptr;
    FSpareSize = 0;
  } else {
    // Asks for at least 1 byte, as malloc(0) may return null and would pass for lack of memory.
    block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!block) throw EOutOfMemory("Out of memory");
  }
  try {
    // Without read access the block starts as zeros, and with write access all of it goes back, so
    // bytes the caller leaves unset become zeros in the file.
    if (FHandle >= 0 && (access & pxraRead))
      ReadAt(block, position, size);
    else
      std::memset(block, 0, static_cast<size_t>(size));
    FMapped.push_back(MappedBlock{position, size, block, access});
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

int TPxFileBuffer::IndexOfMapped(const uint8_t* block) const {
  for (size_t i = 0; i < FMapped.size(); ++i)
    if (FMapped[i].Block == block) return static_cast<int>(i);
  return -1;
}

void TPxFileBuffer::Unmap(uint8_t* block) {
  const int i = IndexOfMapped(block);
  if (i < 0) throw EListError("List index out of bounds (-1)");
  // A copy, because erase destroys the entry while the block is still needed. The entry goes
  // before the write, so after a failed write the block is no longer the caller's and a second
  // Unmap raises EListError.
  const MappedBlock m = FMapped[static_cast<size_t>(i)];
  FMapped.erase(FMapped.begin() + i);
  // Its destructor runs after WriteAt, whether that returns or throws, so the block becomes the
  // spare or is freed in either case.
  struct Recycle {
    TPxFileBuffer* self;
    const MappedBlock& m;
    ~Recycle() {
      if (!self->FSpare) {
        self->FSpare = m.Block;
        self->FSpareSize = m.Size;
      } else {
        std::free(m.Block);
      }
    }
  } recycle{this, m};
  if (FHandle >= 0 && (m.Access & pxraWrite)) WriteAt(m.Block, m.Position, m.Size);
}

void TPxFileBuffer::UnmapAll() {
  // Without a file the blocks stay mapped. If a write throws, the blocks not yet reached stay
  // mapped too.
  if (FHandle < 0) return;
  while (!FMapped.empty()) Unmap(FMapped.back().Block);
}

void TPxFileBuffer::DeAllocate() {
  if (FHandle < 0) return;
  // Declared first so that it acts last: changed blocks are written, then the file is closed and
  // deleted, even when a write throws. Blocks left over by such a throw are freed unwritten.
  struct Close {
    TPxFileBuffer* self;
    ~Close() {
      ::close(self->FHandle);
      self->FHandle = -1;
      ::unlink(self->FFileName.c_str());
      self->FFileName.clear();
      for (auto& m : self->FMapped) std::free(m.Block);
      self->FMapped.clear();
    }
  } close{this};
  DropView();
  UnmapAll();
}

void TPxFileBuffer::DropView() {
  if (FView) ::munmap(FView, static_cast<size_t>(FViewSize));
  FView = nullptr;
  FViewSize = 0;
  // Lets the next OpenView try again, as a new size or file may be accepted.
  FViewRefused = false;
}

uint8_t* TPxFileBuffer::OpenView() {
  if (FView) return FView;
  if (FHandle < 0 || FViewRefused) return nullptr;
  const int64_t size = FileSize();
  if (size <= 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, FHandle, 0);
  if (p == MAP_FAILED) {
    // Remembered so that row loops do not repeat fstat and mmap for each row.
    FViewRefused = true;
    return nullptr;
  }
  FView = static_cast<uint8_t*>(p);
  FViewSize = size;
  return FView;
}

void TPxFileBuffer::Reopen() {
  DropView();
  if (FHandle >= 0) ::close(FHandle);
  // After a rename over this name the old descriptor still refers to the replaced file, so the
  // name has to be opened afresh.
  FHandle = ::open(FFileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + FFileName + "\". " + std::strerror(errno));
}

void TPxFileBuffer::CopyTo(TPxFileBuffer& target, int64_t position, int64_t size) {
  if (!IsAllocated() || !target.IsAllocated() || size <= 0) return;
  // Pending changes have to be in the file before it is copied, and the target's must not be
  // written over the copy later. Pointers to mapped blocks of both buffers are invalid from here
  // on.
  UnmapAll();
  target.UnmapAll();
  const int64_t own = FileSize();
  if (position == 0 && size == own) {
    // Whole file: the target takes a copy of this file under its own name.
    // The copy goes to a fresh exclusive name first, so a failed copy leaves
    // the target as it was.
    int fd = -1;
    // Made in the target's folder because rename works only within one file system; there it
    // replaces the old file in one step.
    std::string tmp = MakeNameIn(ExtractFilePath(target.FFileName), "pxcopy", true, &fd);
    if (tmp.empty()) throw EFCreateError("Cannot create temporary file");
    ::close(fd);
    if (!::CopyFile(FFileName, tmp, false) || std::rename(tmp.c_str(), target.FFileName.c_str()) != 0) {
      ::unlink(tmp.c_str());
      throw EWriteError("Cannot copy temporary file \"" + FFileName + "\"");
    }
    target.Reopen();
    return;
  }
  constexpr int64_t chunk = 1 << 20;
  // Bytes keep their position, and the target grows if the range passes its end. A range of 2.5
  // MiB takes three passes of 1, 1 and 0.5 MiB.
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(chunk, size)));
  int64_t done = 0;
  while (done < size) {
    const int64_t n = std::min(chunk, size - done);
    ReadAt(buf.data(), position + done, n);
    target.WriteAt(buf.data(), position + done, n);
    done += n;
  }
}
