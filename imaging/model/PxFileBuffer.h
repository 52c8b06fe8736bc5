// Temporary-file storage: one temporary file whose byte ranges are handed out
// as heap blocks (read in on mapping, written back on unmapping).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Row access bits (TPxRowAccess): read the block from the file when mapping,
// write it back when unmapping.
enum : uint8_t { pxraRead = 1, pxraWrite = 2, pxraReadWrite = 3 };
using TPxRowAccess = uint8_t;

// Folder of every temporary file of the imaging subsystems when not empty;
// must end with '/'. Empty by default: then a private folder (mode 0700) of
// this process in the base folder (PxTempFolders.h) is used.
extern std::string TempFolderOverride;

// The folder temporary files go to, ending with '/'. Creates the private
// per-process folder on first use.
std::string PxTempFolder();
// Removes the private per-process folder with its files (at shut-down).
void PxRemovePrivateTempFolder();

// prefix + "-" + 8 upper-case hex digits + ".tmp" in the temporary folder.
// When createExclusive is set the file is created (O_EXCL, mode 0600) and its
// open descriptor returned in *fd; names already taken are drawn again.
std::string MakeTempFileNameWithPrefix(const std::string& prefix, bool createExclusive = false, int* fd = nullptr);
// A free name with the prefix "pxtemp"; the caller creates and deletes the file.
std::string MakeTempFileName();

// The program's numbered temporary files (such as page previews): prefix +
// decimal counter + extension, created empty (O_EXCL, mode 0600) in the
// private temporary folder. The counter is process-wide and atomic; it
// starts at 1, goes up before each use, and skips numbers whose name is
// taken, so no existing file is ever replaced. Empty when no file can be
// made.
std::string MakeCountedTempFile(const std::string& prefix, const std::string& extension);
// The last number MakeCountedTempFile used (0 before the first).
int64_t CountedTempFileNumber();

struct MappedBlock {
  int64_t Position = 0;
  int64_t Size = 0;
  uint8_t* Block = nullptr;
  TPxRowAccess Access = 0;
};

class TPxFileBuffer {
public:
  TPxFileBuffer() = default;
  ~TPxFileBuffer();
  TPxFileBuffer(const TPxFileBuffer&) = delete;
  TPxFileBuffer& operator=(const TPxFileBuffer&) = delete;

  // Creates a new temporary file of the given size (space reserved on disk).
  // Any failure returns false and leaves no open file.
  bool AllocateTempFile(const std::string& prefix, int64_t size);
  bool IsAllocated() const { return FHandle >= 0; }
  void SetFileSize(int64_t size);
  int64_t FileSize() const;
  const std::string& FileName() const { return FFileName; }

  // A heap block of size bytes; with read access filled from the file at
  // position (bytes past the end of the file read as zero). Raises EReadError
  // when the file cannot be read.
  uint8_t* Map(TPxRowAccess access, int64_t position, int64_t size);
  // Writes the block back when it was mapped with write access, then frees it.
  // Raises EWriteError on a short write and EListError for a block this
  // buffer did not hand out.
  void Unmap(uint8_t* block);
  void UnmapAll();
  int IndexOfMapped(const uint8_t* block) const;
  int MappedCount() const { return static_cast<int>(FMapped.size()); }
  void DeAllocate();
  // Copies size bytes at position from this file into target's file.
  void CopyTo(TPxFileBuffer& target, int64_t position, int64_t size);

  // The whole file mapped into memory (shared with the file, so writes through
  // it are the file's bytes, coherent with Map/Unmap). nullptr when no file is
  // open or the system refuses the mapping; callers then use Map/Unmap.
  // Row loops ask for it once per row: the mapping made, it is a load.
  uint8_t* View() { return FView ? FView : OpenView(); }

private:
  uint8_t* OpenView();
  void ReadAt(uint8_t* dst, int64_t position, int64_t size);
  void WriteAt(const uint8_t* src, int64_t position, int64_t size);
  void Reopen();
  void DropView();

  std::string FFileName;
  std::vector<MappedBlock> FMapped;
  int FHandle = -1;
  // One spare block, kept to avoid an allocation per row in row loops.
  uint8_t* FSpare = nullptr;
  int64_t FSpareSize = 0;
  uint8_t* FView = nullptr;
  int64_t FViewSize = 0;
  bool FViewRefused = false;
};
