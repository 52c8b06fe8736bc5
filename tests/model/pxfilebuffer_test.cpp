#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>

#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxTempFolders.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"

namespace {
// prefix + "-" + 8 upper-case hex digits + ".tmp"
bool MatchesTempPattern(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 13 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name[prefix.size()] != '-' || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
  for (size_t i = prefix.size() + 1; i < prefix.size() + 9; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && (name[i] < 'A' || name[i] > 'F')) return false;
  return true;
}

struct OverrideFolder {
  explicit OverrideFolder(const std::string& dir) : saved(TempFolderOverride) { TempFolderOverride = dir; }
  ~OverrideFolder() { TempFolderOverride = saved; }
  std::string saved;
};
}  // namespace

TEST(PxFileBuffer, NamesArePrivateExclusiveAndPatterned) {
  TPxFileBuffer fb;
  ASSERT_TRUE(fb.AllocateTempFile("IMG", 100));
  const std::string name = fb.FileName();
  EXPECT_TRUE(MatchesTempPattern(ExtractFileName(name), "IMG")) << name;
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 100);
  struct stat dst {};
  ASSERT_EQ(::stat(ExtractFilePath(name).c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mode & 0777, 0700u);  // the per-process folder
  fb.DeAllocate();
  EXPECT_FALSE(FileExists(name));
  EXPECT_TRUE(MatchesTempPattern(ExtractFileName(MakeTempFileName()), "pxtemp"));
}

TEST(PxFileBuffer, NeverFollowsOrReusesExistingNames) {
  TTempDir dir;
  OverrideFolder o(dir.Path());
  // Fill the folder with symlinks under many names; creation must never write
  // through one of them.
  const std::string victim = dir.File("victim");
  WriteFileBytes(victim, {1, 2, 3});
  for (int i = 0; i < 50; ++i) {
    TPxFileBuffer fb;
    ASSERT_TRUE(fb.AllocateTempFile("IMG", 16));
    const std::string name = fb.FileName();
    fb.DeAllocate();
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);
  }
  for (int i = 0; i < 50; ++i) {
    TPxFileBuffer fb;
    ASSERT_TRUE(fb.AllocateTempFile("IMG", 16));
    struct stat st {};
    ASSERT_EQ(::lstat(fb.FileName().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(ReadAllBytes(victim).size(), 3u);
}

TEST(PxFileBuffer, MapUnmapAndWriteBack) {
  TPxFileBuffer fb;
  ASSERT_TRUE(fb.AllocateTempFile("IMG", 64));
  uint8_t* w = fb.Map(pxraWrite, 8, 8);
  std::memset(w, 0xAB, 8);
  fb.Unmap(w);
  uint8_t* r = fb.Map(pxraRead, 4, 8);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[4], 0xAB);
  r[5] = 0;  // read-only mapping: not written back
  fb.Unmap(r);
  uint8_t* again = fb.Map(pxraRead, 8, 4);
  EXPECT_EQ(again[1], 0xAB);
  fb.Unmap(again);
  // Past the end: the tail reads as zero.
  uint8_t* tail = fb.Map(pxraRead, 60, 8);
  EXPECT_EQ(tail[7], 0);
  fb.Unmap(tail);
  uint8_t dummy = 0;
  EXPECT_THROW(fb.Unmap(&dummy), EListError);
  EXPECT_EQ(fb.MappedCount(), 0);
}

TEST(PxFileBuffer, CopyWholeAndPartial) {
  TPxFileBuffer a, b;
  ASSERT_TRUE(a.AllocateTempFile("IMG", 3 << 20));
  ASSERT_TRUE(b.AllocateTempFile("IMG", 3 << 20));
  uint8_t* p = a.Map(pxraWrite, 0, 3 << 20);
  for (int i = 0; i < (3 << 20); ++i) p[i] = static_cast<uint8_t>(i * 13);
  a.Unmap(p);
  uint8_t* q = b.Map(pxraWrite, 0, 16);
  std::memset(q, 0xEE, 16);
  b.Unmap(q);
  a.CopyTo(b, 8, (2 << 20) + 5);  // partial, across the 1 MiB chunks
  uint8_t* r = b.Map(pxraRead, 0, 3 << 20);
  EXPECT_EQ(r[7], 0xEE);
  EXPECT_EQ(r[8], static_cast<uint8_t>(8 * 13));
  EXPECT_EQ(r[(2 << 20) + 12], static_cast<uint8_t>(((2 << 20) + 12) * 13));
  EXPECT_EQ(r[(2 << 20) + 13], 0);
  b.Unmap(r);
  const std::string bName = b.FileName();
  a.CopyTo(b, 0, 3 << 20);  // whole file
  EXPECT_EQ(b.FileName(), bName);
  EXPECT_EQ(ReadAllBytes(a.FileName()), ReadAllBytes(b.FileName()));
  // The copy is independent: writing b leaves a alone.
  uint8_t* w = b.Map(pxraWrite, 0, 1);
  w[0] = 0x42;
  b.Unmap(w);
  uint8_t* ar = a.Map(pxraRead, 0, 1);
  EXPECT_EQ(ar[0], 0);
  a.Unmap(ar);
}

TEST(PxFileBuffer, WriteFailureIsReported) {
  // A file whose size limit is exceeded fails the write-back; we must raise.
  if (getuid() == 0 && !FileExists("/dev/full")) GTEST_SKIP();
  TPxFileBuffer fb;
  ASSERT_TRUE(fb.AllocateTempFile("IMG", 16));
  const std::string name = fb.FileName();
  uint8_t* w = fb.Map(pxraWrite, 0, 16);
  // Swap the file for /dev/full behind the buffer's back via its descriptor.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // The buffer's descriptor is the lowest free one it opened; find it by name.
  bool swapped = false;
  for (int fd = 3; fd < 1024 && !swapped; ++fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (name == target) {
      ASSERT_EQ(::dup2(full, fd), fd);
      swapped = true;
    }
  }
  ::close(full);
  ASSERT_TRUE(swapped);
  EXPECT_THROW(fb.Unmap(w), EWriteError);
  ::unlink(name.c_str());
}

TEST(PxFileBuffer, AllocationFailureReturnsFalse) {
  OverrideFolder o("/nonexistent-quillet-folder/");
  TPxFileBuffer fb;
  EXPECT_FALSE(fb.AllocateTempFile("IMG", 10));
  EXPECT_FALSE(fb.IsAllocated());
}

namespace {
// A folder as a run of a program leaves it: a file in it, its time `age`
// seconds ago.
void PlantFolder(const std::string& path, int age) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  const int fd = ::open((path + "/ILIST-0000ABCD.tmp").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  const struct timespec times[2] = {{time(nullptr) - age, 0}, {time(nullptr) - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// The private folders of runs that no longer go are removed with their
// files; a run's folder whose lock is held, one made a moment ago, a link
// that looks like one and other names stay.
TEST(PxFileBuffer, StaleRunFoldersAreRemovedOthersStay) {
  TTempDir base;
  const std::string b = base.Path();
  PlantFolder(b + "quillet-Stale1", 3600);
  PlantFolder(b + "quillet-Stale2", 3600);
  PlantFolder(b + "quillet-Alive1", 3600);
  PlantFolder(b + "quillet-Fresh1", 0);
  PlantFolder(b + "keep-Stale1", 3600);
  PlantFolder(b + "target", 3600);
  ASSERT_EQ(::symlink((b + "target").c_str(), (b + "quillet-Link01").c_str()), 0);
  const int alive = ::open((b + "quillet-Alive1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(alive, 0);
  ASSERT_EQ(::flock(alive, LOCK_EX | LOCK_NB), 0);

  EXPECT_EQ(PxRemoveStaleTempFolders(b), 2);
  const struct {
    const char* name;
    bool stays;
  } cases[] = {{"quillet-Stale1", false}, {"quillet-Stale2", false}, {"quillet-Alive1", true},
               {"quillet-Fresh1", true},  {"keep-Stale1", true},     {"target", true}};
  for (const auto& c : cases) EXPECT_EQ(IsDir(b + c.name), c.stays) << c.name;
  EXPECT_TRUE(FileExists(b + "target/ILIST-0000ABCD.tmp")) << "a link was followed";
  ::close(alive);
  ::unlink((b + "quillet-Link01").c_str());
}

// A process's own folder is made in the base it was given, locked while it
// runs (a stale-folder sweep of another process leaves it), and removed
// with the files in it at the end.
TEST(PxFileBuffer, OwnFolderIsLockedAndRemovedWithItsFiles) {
  TTempDir base;
  PxRemovePrivateTempFolder();
  PxSetTempFolderBase(base.Path());
  const std::string own = PxTempFolder();
  EXPECT_EQ(own.rfind(base.Path() + "quillet-", 0), 0u) << own;
  EXPECT_EQ(own.size(), base.Path().size() + 15) << own;
  TPxFileBuffer fb;
  ASSERT_TRUE(fb.AllocateTempFile("ILIST", 10));
  const std::string preview = MakeCountedTempFile("QuilletTmp", ".png");
  ASSERT_EQ(preview.rfind(own, 0), 0u);
  // The lock is taken by the open folder: another open of it cannot have it.
  const int other = ::open(own.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  PxRemovePrivateTempFolder();
  EXPECT_FALSE(IsDir(own));
  PxSetTempFolderBase(std::string());
  EXPECT_EQ(PxTempFolder().rfind(GetTempPath() + "quillet-", 0), 0u);
}
