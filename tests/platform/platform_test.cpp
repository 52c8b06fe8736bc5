/*
 * Exercises the platform layer against the real system: files in temporary folders, number text
 * under a changed locale, locks, threads and events, memory and clock readings, the choice of
 * display, and loading of shared libraries. Each test builds what it needs, and the tests share no
 * variables. The process-wide locale and environment variables are the exception: the tests that
 * change them save the old values first and put them back at the end, so later tests in the same
 * process see them unchanged.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <thread>

#include "platform/core/DynLib.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/NumText.h"
#include "platform/core/Sync.h"
#include "platform/core/SysInfo.h"
#include "tests/common/TestUtil.h"

TEST(Files, NamesAndListing) {
  // Only the last part of the path counts: the dot in the folder b.c gives no extension, and
  // ChangeFileExt below appends .pdf there instead of cutting at b.
  EXPECT_EQ(ExtractFileExt("/a/b.c/file.TIF"), ".TIF");
  EXPECT_EQ(ExtractFileExt("/a/b.c/file"), "");
  EXPECT_EQ(ExtractFilePath("/a/b/file.tif"), "/a/b/");
  EXPECT_EQ(ExtractFileName("/a/b/file.tif"), "file.tif");
  EXPECT_EQ(ChangeFileExt("/a/b.c/file", ".pdf"), "/a/b.c/file.pdf");
  EXPECT_EQ(ChangeFileExt("x.tif", ".pdf"), "x.pdf");
  EXPECT_TRUE(SameText("ABC.Tif", "abc.tIF"));
  EXPECT_EQ(GetTempPath().back(), '/');

  TTempDir dir;
  // b is written before a, yet the listing must give a, b, x, so the order comes from the names.
  // Of x/y/z only x is listed, since the listing does not descend.
  WriteFileBytes(dir.File("b"), {1, 2, 3});
  WriteFileBytes(dir.File("a"), {1});
  ASSERT_TRUE(ForceDirectories(dir.Path() + "x/y/z"));
  auto list = ListDirectory(dir.Path());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "a");
  EXPECT_EQ(list[1].Size, 3);
  EXPECT_TRUE(list[2].IsDirectory);
  EXPECT_EQ(FileSize(dir.File("b")), 3);
  EXPECT_EQ(FileSize(dir.File("none")), -1);
  EXPECT_TRUE(CopyFile(dir.File("b"), dir.File("c"), true));
  // With true as the last argument an existing target makes the copy fail. c keeps the 3 bytes it
  // got from b, not the single byte of a.
  EXPECT_FALSE(CopyFile(dir.File("a"), dir.File("c"), true));
  EXPECT_EQ(FileSize(dir.File("c")), 3);
  EXPECT_TRUE(DeleteFile(dir.File("c")));
  EXPECT_FALSE(FileExists(dir.File("c")));
}

TEST(NumText, DotWhateverTheLocale) {
  // A comma locale must not change what we write or read.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that old points to.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(FloatToStrDot(1.5), "1.5");
  EXPECT_EQ(FormatFixedDot(612.0, 2), "612.00");
  // 0.1 + 0.2 is slightly above 0.3; four decimals give 0.3000 and the zeros are trimmed. The
  // negative value below rounds to zero and must lose its minus sign too.
  EXPECT_EQ(FormatTrimmedDot(0.1 + 0.2, 4), "0.3");
  EXPECT_EQ(FormatTrimmedDot(-0.00001, 4), "0");
  double v = 0;
  EXPECT_TRUE(TryStrToFloatDot(" 3.25 ", v));
  EXPECT_DOUBLE_EQ(v, 3.25);
  EXPECT_FALSE(TryStrToFloatDot("3,25", v));
  EXPECT_FALSE(TryStrToFloatDot("", v));
  EXPECT_THROW(StrToFloatDot("abc"), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloatDefDot("x", 7), 7);
  int64_t i = 0;
  EXPECT_TRUE(TryStrToInt64("-42", i));
  EXPECT_EQ(i, -42);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Sync, CriticalSectionIsReentrantAndThreadsFinish) {
  TCriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());  // same thread may enter again
  // One Leave for each successful entry. With one missing, this thread would still own the section
  // and the counters below would wait for it forever.
  cs.Leave();
  cs.Leave();

  struct Counter : TThread {
    TCriticalSection* Cs;
    int* Value;
    // Created suspended: Cs and Value are set only after the base constructor has returned, so a
    // thread running at once could read them too early.
    Counter(TCriticalSection* c, int* v) : TThread(true), Cs(c), Value(v) {}
    void Execute() override {
      for (int i = 0; i < 10000; ++i) {
        TLockGuard g(*Cs);
        ++*Value;
      }
      SetReturnValue(7);
    }
  };
  int value = 0;
  Counter a(&cs, &value), b(&cs, &value);
  a.Start();
  b.Start();
  EXPECT_EQ(a.WaitFor(), 7);
  b.WaitFor();
  // Two threads add 10000 each. An unguarded increment could lose updates and end below 20000.
  EXPECT_EQ(value, 20000);

  struct Thrower : TThread {
    Thrower() : TThread(true) {}
    void Execute() override { throw Exception("boom"); }
  };
  Thrower t;
  t.Start();
  t.WaitFor();
  // An exception leaving Execute ends only that thread; its text is kept and can be read after
  // WaitFor.
  EXPECT_EQ(t.FatalMessage(), "boom");
  EXPECT_TRUE(t.Finished());

  // A self-freeing thread runs OnTerminate and deletes itself.
  std::atomic<bool> terminated{false};
  TEvent done;
  struct Quick : TThread {
    Quick() : TThread(true) {}
    void Execute() override {}
  };
  auto* q = new Quick();
  q->SetFreeOnTerminate(true);
  // Set before Start, because q may already be deleted once the thread runs and must not be
  // touched again. The callback refers to locals of this test, so the test waits on done before it
  // returns; the flag is set before the event so that it is visible after the wait.
  q->OnTerminate = [&](TThread*) {
    terminated = true;
    done.SetEvent();
  };
  q->Start();
  EXPECT_TRUE(done.WaitFor(kHangMs));
  EXPECT_TRUE(terminated);
}

// A waiter that sees the event set may free it at once, even while the
// signalling thread has not yet returned from SetEvent. Polling waits make the
// waiter return on the flag alone, the window in which a late notification
// would touch freed memory.
TEST(Sync, EventMayBeDestroyedAsSoonAsTheWaitReturns) {
  // The overlap depends on timing, so it is tried 300 times.
  for (int i = 0; i < 300; ++i) {
    auto* ev = new TEvent(true, false);
    std::thread signaller([ev] { ev->SetEvent(); });
    while (!ev->WaitFor(0)) {
    }
    // Deleted before the join on purpose: joining first would let SetEvent finish and close the
    // window under test.
    delete ev;
    signaller.join();
  }
}

TEST(SysInfo, MemoryAndTicks) {
  EXPECT_GT(AvailablePhysicalMemory(), uint64_t(1) << 20);
  const uint64_t t0 = GetTickCount64();
  Sleep(20);
  // Accepts 15 ms for a 20 ms sleep, which leaves room for a coarse tick count.
  EXPECT_GE(GetTickCount64() - t0, 15u);
}

// Which window system a program can open, asked before Qt is: Qt ends the
// process with an abort when the one QT_QPA_PLATFORM names cannot start.
TEST(SysInfo, DisplayProblemFollowsThePlatformQtIsTold) {
  TTempDir dir;
  const std::string sock = dir.File("x.sock");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
  // Binding creates the socket file, and nothing ever listens on it. The cases using sock must
  // still count as usable, while plainFile, an ordinary file, must be refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string plainFile = dir.File("plain");
  std::ofstream(plainFile) << "x";
  // An empty Platform, Display or Wayland means the variable is unset. Platform may list several
  // names split by semicolons: one usable entry is enough, as in wayland;xcb with only an X
  // socket, and if all fail their reasons are joined in list order. Text after a colon, as in
  // minimal:enable_fonts, does not change which platform is meant.
  struct TCase {
    const char* Platform;
    std::string Display, Wayland;
    std::string Problem;  // "" when usable; otherwise a part of the reason
  } cases[] = {
      {"", "", "", "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"xcb", "", "", "DISPLAY is not set"},
      {"xcb", ":7391", "", "no X server runs at DISPLAY=:7391"},
      {"xcb", "nonsense", "", "DISPLAY=nonsense names no display"},
      {"xcb", sock + ":0", "", ""},
      {"xcb", plainFile + ":0", "", "no X server runs"},
      {"xcb", "remotehost:10.0", "", ""},  // ssh's forwarding: taken on trust
      {"wayland", ":7391", "", "WAYLAND_DISPLAY is not set"},
      {"wayland", "", sock, ""},
      {"wayland", "", plainFile, "no Wayland compositor runs"},
      {"wayland;xcb", sock + ":0", "", ""},
      {"wayland-egl;xcb", ":7391", "", "WAYLAND_DISPLAY is not set; no X server runs at DISPLAY=:7391"},
      {"", "", sock, ""},
      {"offscreen", "", "", ""},
      {"minimal:enable_fonts", "", "", ""},
      {"vnc:size=800x600", ":7391", "", ""},
      {";", "", "", "names no window system"},
  };
  const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  std::string saved[3];
  bool had[3];
  // had keeps an unset variable apart from one set to an empty string, so each is restored as it
  // was.
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    saved[i] = v ? v : "";
  }
  for (const TCase& c : cases) {
    const std::string values[] = {c.Platform, c.Display, c.Wayland};
    for (int i = 0; i < 3; ++i) {
      if (values[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], values[i].c_str(), 1);
    }
    const std::string problem = DisplayProblem();
    const std::string label = std::string("QT_QPA_PLATFORM=") + c.Platform + " DISPLAY=" + c.Display +
                              " WAYLAND_DISPLAY=" + c.Wayland + ": " + problem;
    if (c.Problem.empty()) {
      EXPECT_EQ(problem, "") << label;
      EXPECT_TRUE(GraphicalDisplayAvailable()) << label;
    } else {
      EXPECT_NE(problem.find(c.Problem), std::string::npos) << label;
      EXPECT_FALSE(GraphicalDisplayAvailable()) << label;
      EXPECT_NE(NoDisplayMessage("Quillet").find(c.Problem), std::string::npos) << label;
    }
  }
  // The loop above uses only EXPECT checks, which carry on after a failure. An ASSERT there would
  // return early and skip this restoring.
  for (int i = 0; i < 3; ++i) {
    if (had[i])
      setenv(names[i], saved[i].c_str(), 1);
    else
      unsetenv(names[i]);
  }
  ::close(fd);
}

TEST(DynLib, LoadsByPathAndReportsFailure) {
  EXPECT_EQ(LoadLibrary("/nonexistent/libnothing.so"), nullptr);
  // Read straight after the failed load, before another library call can change the error.
  EXPECT_FALSE(LastLibraryError().empty());
  // A bare name without a folder, so the system's own library search has to find it.
  HMODULE m = LoadLibrary("libz.so.1");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(GetProcAddress(m, "zlibVersion"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "no_such_symbol_here"), nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}
