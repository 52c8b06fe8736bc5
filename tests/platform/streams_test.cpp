#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/Files.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"

TEST(MemoryStream, WriteSeekReadAndGrowth) {
  TMemoryStream m;
  const char text[] = "hello world";
  m.WriteBuffer(text, 11);
  EXPECT_EQ(m.Size(), 11);
  EXPECT_EQ(m.Position(), 11);
  // Writing past the end leaves a zero gap.
  m.Seek(4, soEnd);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 16);
  EXPECT_EQ(static_cast<const char*>(m.Memory())[12], 0);
  m.SetPosition(6);
  char buf[5];
  m.ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // A short read returns what there is; ReadBuffer raises.
  m.SetPosition(14);
  EXPECT_EQ(m.Read(buf, 5), 2);
  m.SetPosition(14);
  EXPECT_THROW(m.ReadBuffer(buf, 5), EReadError);
  // Growing many times stays correct.
  TMemoryStream big;
  for (int i = 0; i < 100000; ++i) big.WriteBuffer(&i, sizeof i);
  big.SetPosition(4 * 77777);
  int v = 0;
  big.ReadBuffer(&v, 4);
  EXPECT_EQ(v, 77777);
  big.SetSize(8);
  EXPECT_EQ(big.Size(), 8);
  EXPECT_LE(big.Position(), 8);
}

TEST(FileStream, CreateOpenSeek64AndErrors) {
  TTempDir dir;
  const std::string name = dir.File("a.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
    EXPECT_EQ(f.Size(), 6);
    f.Seek(-2, soEnd);
    char c[2];
    f.ReadBuffer(c, 2);
    EXPECT_EQ(std::string(c, 2), "ef");
    // 64-bit positions work past 4 GiB (sparse file).
    const int64_t far = (int64_t(1) << 32) + 10;
    EXPECT_EQ(f.Seek(far, soBeginning), far);
    f.WriteBuffer("z", 1);
    EXPECT_EQ(f.Size(), far + 1);
    f.SetSize(6);
  }
  {
    TFileStream r(name, fmOpenRead);
    EXPECT_EQ(r.Size(), 6);
    EXPECT_EQ(r.Write("x", 1), 0);  // read-only
    EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
  }
  EXPECT_THROW(TFileStream(dir.File("missing"), fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(dir.Path() + "nofolder/x", fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError);
}

TEST(FileStream, WriteToFullDeviceRaises) {
  if (!FileExists("/dev/full")) GTEST_SKIP();
  TFileStream f("/dev/full", fmOpenWrite);
  EXPECT_THROW(f.WriteBuffer("abc", 3), EWriteError);
}

// A refused write names the system's reason, in the stream's message and for
// the caller that only sees a short Write.
TEST(FileStream, AWriteRefusedByTheSystemNamesItsCause) {
  if (!FileExists("/dev/full")) GTEST_SKIP();
  EXPECT_EQ(SystemErrorText(ENOSPC), "no space left on device");
  TFileStream f("/dev/full", fmOpenWrite);
  EXPECT_EQ(f.WriteErrorCode(), 0);
  EXPECT_EQ(f.Write("abc", 3), 0);
  EXPECT_EQ(f.WriteErrorCode(), ENOSPC);
  try {
    f.WriteBuffer("abc", 3);
    ADD_FAILURE() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("no space left on device"), std::string::npos) << e.what();
  }
  TMemoryStream m;
  EXPECT_EQ(m.WriteErrorCode(), 0);
}

TEST(SafeFileStream, CommitReplacesAndFailureKeepsTheOldFile) {
  TTempDir dir;
  const std::string name = dir.File("doc.tif");
  WriteFileBytes(name, {'o', 'l', 'd'});
  {
    TSafeFileStream s(name);
    s.WriteBuffer("new!", 4);
    // Nothing is replaced before the commit.
    EXPECT_EQ(ReadAllBytes(name).size(), 3u);
    EXPECT_TRUE(s.Commit());
  }
  EXPECT_EQ(ReadAllBytes(name).size(), 4u);
  {
    TSafeFileStream s(name);
    s.WriteBuffer("partial", 7);
    // Abandoned: the destructor discards the temporary file.
  }
  EXPECT_EQ(ReadAllBytes(name).size(), 4u);
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);
}

// A save through a symbolic link updates the linked file and keeps the link:
// an absolute link, a relative one into another folder, a chain of two and a
// dangling link (which makes the file it points to).
TEST(SafeFileStream, SaveThroughLinksUpdatesTheLinkedFile) {
  TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir.File("real")));
  const std::string real = dir.File("real/doc.pdf");
  struct TCase {
    const char* Link;
    std::string Target;  // what the link holds
    std::string Lands;   // the file that must get the bytes
  } cases[] = {
      {"absolute.pdf", real, real},
      {"relative.pdf", "real/doc.pdf", real},
      {"chain.pdf", "absolute.pdf", real},
      {"dangling.pdf", "real/new.pdf", dir.File("real/new.pdf")},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Link);
    WriteFileBytes(real, {'o', 'l', 'd'});
    const std::string link = dir.File(c.Link);
    ASSERT_EQ(::symlink(c.Target.c_str(), link.c_str()), 0);
    const std::string text = "new " + std::to_string(++round);
    {
      TSafeFileStream s(link);
      s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      EXPECT_TRUE(s.Commit());
    }
    const auto got = ReadAllBytes(c.Lands);
    EXPECT_EQ(std::string(got.begin(), got.end()), text);
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  }
  // No temporary file is left behind in either folder.
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 5u);
  EXPECT_EQ(ListDirectory(dir.File("real")).size(), 2u);
}
