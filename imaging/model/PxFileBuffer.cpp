#include "imaging/model/PxFileBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

std::string TempFolderOverride;

namespace {
std::mutex gTempFolderMutex;
std::string gPrivateFolder;
}  // namespace

std::string PxTempFolder() {
  if (!TempFolderOverride.empty()) return TempFolderOverride;
  std::lock_guard<std::mutex> lock(gTempFolderMutex);
  if (!gPrivateFolder.empty() && DirectoryExists(gPrivateFolder)) return gPrivateFolder;
  std::string templ = GetTempPath() + "quillet-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) return GetTempPath();  // mkdtemp makes it 0700
  gPrivateFolder = IncludeTrailingPathDelimiter(buf.data());
  return gPrivateFolder;
}

void PxRemovePrivateTempFolder() {
  std::lock_guard<std::mutex> lock(gTempFolderMutex);
  if (gPrivateFolder.empty()) return;
  ::rmdir(gPrivateFolder.c_str());  // only succeeds when empty
  gPrivateFolder.clear();
}

namespace {
std::string MakeNameIn(const std::string& folder, const std::string& prefix, bool createExclusive, int* fd) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08X", SecureRandom32() % 2147483647u);
    std::string name = folder + prefix + "-" + digits + ".tmp";
    if (!createExclusive) {
      struct stat st {};
      if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
      continue;
    }
    const int h = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (h >= 0) {
      if (fd) *fd = h;
      else ::close(h);
      return name;
    }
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
    if (n <= 0)
      throw EWriteError("Cannot write temporary file \"" + FFileName + "\": " +
                        std::strerror(n < 0 ? errno : ENOSPC));
    done += n;
  }
}

uint8_t* TPxFileBuffer::Map(TPxRowAccess access, int64_t position, int64_t size) {
  if (size < 0) size = 0;
  uint8_t* block;
  if (FSpare && FSpareSize == size) {
    block = FSpare;
    FSpare = nullptr;
    FSpareSize = 0;
  } else {
    block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!block) throw EOutOfMemory("Out of memory");
  }
  try {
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
  const MappedBlock m = FMapped[static_cast<size_t>(i)];
  FMapped.erase(FMapped.begin() + i);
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
  if (FHandle < 0) return;
  while (!FMapped.empty()) Unmap(FMapped.back().Block);
}

void TPxFileBuffer::DeAllocate() {
  if (FHandle < 0) return;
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
  FViewRefused = false;
}

uint8_t* TPxFileBuffer::OpenView() {
  if (FView) return FView;
  if (FHandle < 0 || FViewRefused) return nullptr;
  const int64_t size = FileSize();
  if (size <= 0) return nullptr;
  void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, FHandle, 0);
  if (p == MAP_FAILED) {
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
  FHandle = ::open(FFileName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + FFileName + "\". " + std::strerror(errno));
}

void TPxFileBuffer::CopyTo(TPxFileBuffer& target, int64_t position, int64_t size) {
  if (!IsAllocated() || !target.IsAllocated() || size <= 0) return;
  UnmapAll();
  target.UnmapAll();
  const int64_t own = FileSize();
  if (position == 0 && size == own) {
    // Whole file: the target takes a copy of this file under its own name.
    // The copy goes to a fresh exclusive name first, so a failed copy leaves
    // the target as it was.
    int fd = -1;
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
  std::vector<uint8_t> buf(static_cast<size_t>(std::min(chunk, size)));
  int64_t done = 0;
  while (done < size) {
    const int64_t n = std::min(chunk, size - done);
    ReadAt(buf.data(), position + done, n);
    target.WriteAt(buf.data(), position + done, n);
    done += n;
  }
}
