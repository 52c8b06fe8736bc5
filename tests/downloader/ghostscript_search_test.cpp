// Finding, checking and recording Ghostscript's library; the installer file.
#include <gtest/gtest.h>

#include "downloader/GhostscriptSearch.h"
#include "downloader/Installer.h"
#include "downloader/DownloadForm.h"
#include "tests/common/TestUtil.h"

#include <QSettings>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the search for Ghostscript from the bottom up: probing one library, reading a version from
// its name, choosing within folders, judging owners and modes, walking a tree and recording the
// result. The installer file and the progress texts follow. Most search tests build a small tree
// in a temporary folder from two prebuilt libraries, GS_FIXTURE, which passes the probe, and
// GS_PARTIAL, which fails it, and compare the path that was picked. A test that writes settings
// must create its SettingsSandbox before its first QSettings object.
void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

// mkdir's mode is reduced by the umask, so chmod sets it again exactly: under umask 022 a folder
// asked for as 0777 would otherwise end up as 0755 and spoil the trust cases.
std::string MakeDir(const std::string& path, mode_t mode = 0755) {
  mkdir(path.c_str(), mode);
  chmod(path.c_str(), mode);
  return path;
}

// Points QSettings at a private folder so no real user settings are touched.
class SettingsSandbox {
public:
  // The redirection holds for the whole process and stays in force after this object is gone.
  SettingsSandbox() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(dir_.Path()));
  }
  // Opens the settings anew for each call; a value that is not there reads as an empty string.
  std::string Read() const {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
    return s.value(QStringLiteral("GhostScriptDLL")).toString().toStdString();
  }
  TTempDir dir_;
};

}  // namespace

TEST(GhostscriptSearch, ProbeNeedsAllSixEntryPoints) {
  EXPECT_TRUE(ProbeGhostscriptLibrary(GS_FIXTURE));
  // This library loads as a candidate but lacks some of the entry points; an empty or nonexistent
  // path likewise gives false.
  EXPECT_FALSE(ProbeGhostscriptLibrary(GS_PARTIAL));
  EXPECT_FALSE(ProbeGhostscriptLibrary(""));
  EXPECT_FALSE(ProbeGhostscriptLibrary("/nonexistent/libgs.so.10"));
}

TEST(GhostscriptSearch, VersionOfName) {
  // The part after "libgs.so." must be digits to the end and of moderate length, so "10.00" and
  // the eleven-digit number are refused. Since 0 is a real version, -1 marks a name that does not
  // count.
  const struct { const char* name; long version; } cases[] = {
      {"libgs.so.10", 10}, {"libgs.so.9", 9}, {"libgs.so.0", 0},
      {"libgs.so", -1},    {"libgs.so.", -1}, {"libgs.so.10.00", -1},
      {"libgs.so.x", -1},  {"libgs.so.-1", -1}, {"xlibgs.so.10", -1},
      {"libgs.so.12345678901", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(LibgsVersionOf(c.name), c.version) << c.name;
}

TEST(GhostscriptSearch, HighestProbingVersionWinsWhateverTheListingOrder) {
  TTempDir t;
  const std::string a = MakeDir(t.File("a")), b = MakeDir(t.File("b"));
  // As text "libgs.so.9" sorts after "libgs.so.10", so the expected result needs a comparison by
  // number.
  CopyFile(GS_FIXTURE, a + "/libgs.so.9");
  CopyFile(GS_FIXTURE, a + "/libgs.so.10");
  CopyFile(GS_FIXTURE, a + "/libgs.so.2");
  CopyFile(GS_FIXTURE, a + "/libgs.so.10.00");  // not a runtime name
  EXPECT_EQ(FindGhostscriptDll({a}), a + "/libgs.so.10");
  // A higher version without the entry points is passed over.
  CopyFile(GS_PARTIAL, a + "/libgs.so.11");
  EXPECT_EQ(FindGhostscriptDll({a}), a + "/libgs.so.10");
  // Only the partial library: nothing; the next folder is tried.
  CopyFile(GS_PARTIAL, b + "/libgs.so.10");
  EXPECT_EQ(FindGhostscriptDll({b}), "");
  // Folder order decides before version, but b holds no library that passes the probe, so the
  // search falls through to a.
  EXPECT_EQ(FindGhostscriptDll({b, a}), a + "/libgs.so.10");
  // A folder that does not exist counts as one without a library.
  EXPECT_EQ(FindGhostscriptDll({t.File("missing")}), "");
}

TEST(GhostscriptSearch, InstalledSystemLibraryIsFound) {
  // The search runs before the skip is decided, so it is exercised even on machines without the
  // package.
  const std::string found = FindGhostscriptDll(StandardGhostscriptFolders());
  if (access((StandardGhostscriptFolders()[0] + "/libgs.so.10").c_str(), F_OK) != 0)
    GTEST_SKIP() << "libgs10 is not installed";
  EXPECT_EQ(found, StandardGhostscriptFolders()[0] + "/libgs.so.10");
}

TEST(GhostscriptSearch, TrustNeedsProperOwnersAndModes) {
  TTempDir t;
  const std::string good = MakeDir(t.File("good"));
  const std::string open = MakeDir(t.File("open"), 0777);
  const std::string group = MakeDir(t.File("group"), 0775);
  // In a sticky folder an entry can be renamed or removed only by its owner, the folder's owner or
  // root, so mode 01777 is accepted where 0777 is not.
  const std::string sticky = MakeDir(t.File("sticky"), 01777);
  for (const std::string& d : {good, open, group, sticky}) CopyFile(GS_FIXTURE, d + "/libgs.so.10");
  CopyFile(GS_FIXTURE, good + "/writable.so");
  // The folder is in order here, so the file's own mode 0666 is what makes the path fail.
  chmod((good + "/writable.so").c_str(), 0666);
  // The three links separate two questions: where the link itself lies, and where its target lies.
  // Both places must pass.
  symlink((good + "/libgs.so.10").c_str(), (open + "/link.so").c_str());
  symlink((open + "/libgs.so.10").c_str(), (good + "/badlink.so").c_str());
  symlink((good + "/libgs.so.10").c_str(), (good + "/goodlink.so").c_str());
  const struct { std::string path; bool trusted; } cases[] = {
      {good + "/libgs.so.10", true},
      {open + "/libgs.so.10", false},
      {group + "/libgs.so.10", false},
      {sticky + "/libgs.so.10", true},  // our own entry below a sticky folder
      {good + "/writable.so", false},
      {open + "/link.so", false},       // the link lies in an open folder
      {good + "/badlink.so", false},    // points into an open folder
      {good + "/goodlink.so", true},
      {good + "/missing", false},
      {"relative/libgs.so.10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTrustedLibraryPath(c.path), c.trusted) << c.path;
}

TEST(GhostscriptSearch, DriveSearchSkipsUntrustedHitsAndLinks) {
  TTempDir t;
  // Breadth-first: "aaa" (writable by all) is reached before "zzz/lib".
  const std::string open = MakeDir(t.File("aaa"), 0777);
  CopyFile(GS_FIXTURE, open + "/libgs.so.10");
  // This folder has proper modes, but its library fails the probe, so the search must go on past
  // it.
  const std::string bad = MakeDir(t.File("bbb"));
  CopyFile(GS_PARTIAL, bad + "/libgs.so.10");
  // A link back to the root: never entered, so no loop.
  symlink(t.Path().c_str(), t.File("loop").c_str());
  const std::string zzz = MakeDir(t.File("zzz"));
  const std::string lib = MakeDir(zzz + "/lib");
  CopyFile(GS_FIXTURE, lib + "/libgs.so.10");
  // A valid library one level below the expected hit: it must not be listed, because the search
  // ends with the first folder that yields one.
  const std::string deeper = MakeDir(lib + "/deeper");
  CopyFile(GS_FIXTURE, deeper + "/libgs.so.10");

  TFindFile finder;
  finder.SetRecurse(true);
  finder.SetDirectory(t.Path());
  std::vector<std::string> listed;
  // The handler receives each folder as the search reaches it; leaving the bool untouched lets the
  // search continue.
  finder.OnNewPath = [&](const std::string& dir, bool&) { listed.push_back(dir); };
  finder.Execute();
  ASSERT_EQ(finder.Files().size(), 1u);
  EXPECT_EQ(finder.Files()[0], lib + "/libgs.so.10");
  for (const std::string& d : listed) EXPECT_EQ(d.find("loop"), std::string::npos) << d;
  // The tree has six real folders, counting the root. Following the loop link would push the count
  // far beyond that.
  EXPECT_LT(listed.size(), 10u);

  // Without Recurse only the folder itself is looked at.
  TFindFile flat;
  // zzz holds nothing but the folder lib, so a search that does not descend comes back empty.
  flat.SetDirectory(zzz);
  flat.Execute();
  EXPECT_TRUE(flat.Files().empty());
  // The same finder is used again with another folder; Execute starts a new search each time.
  flat.SetDirectory(lib);
  flat.Execute();
  EXPECT_EQ(flat.Files().size(), 1u);

  // A stop from the handler ends the search before anything is found.
  TFindFile stopped;
  stopped.SetRecurse(true);
  stopped.SetDirectory(t.Path());
  // Stops at the first folder reported, before its contents are examined.
  stopped.OnNewPath = [](const std::string&, bool& stop) { stop = true; };
  stopped.Execute();
  EXPECT_TRUE(stopped.Files().empty());
}

TEST(GhostscriptSearch, FilterPicksTheCandidatesAndAttributesAreKept) {
  TTempDir t;
  const std::string dir = MakeDir(t.File("lib"));
  CopyFile(GS_FIXTURE, dir + "/libgs.so.9");
  CopyFile(GS_FIXTURE, dir + "/libgs.so.10");
  CopyFile(GS_FIXTURE, dir + "/.libgs.so.11");  // hidden: never a candidate
  CopyFile(GS_FIXTURE, dir + "/other.so");
  CopyFile(GS_PARTIAL, dir + "/libgs.so.12");   // no entry points
  TFindFile finder;
  EXPECT_EQ(finder.Filter(), "*.so*");
  // The default set leaves out ffDirectory. The cast gives both sides the same unsigned type for
  // the comparison.
  EXPECT_EQ(finder.Attributes(), unsigned(ffReadOnly | ffHidden | ffSystem | ffArchive));
  // The cases below still find ordinary files with this value set, so the attributes are stored
  // but do not narrow the search.
  finder.SetAttributes(ffDirectory);
  EXPECT_EQ(finder.Attributes(), unsigned(ffDirectory));
  finder.SetDirectory(dir);
  // A filter chooses the candidates, then version and probe decide among them: "libgs.so.*"
  // matches 9, 10 and 12, 12 fails the probe, and 10 wins. "other.*" shows that a name without a
  // version can win when it is alone. "*.libgs.so.11" fits the hidden file's name and still gives
  // nothing.
  const struct {
    const char* filter;
    std::string found;
  } cases[] = {
      {"libgs.so.*", dir + "/libgs.so.10"},  // highest version that probes
      {"*.so*", dir + "/libgs.so.10"},
      {"libgs.so.9", dir + "/libgs.so.9"},
      {"other.*", dir + "/other.so"},
      {"*.libgs.so.11", ""},
      {"*.txt", ""},
  };
  // One finder serves all cases, so an empty result after a hit also proves that Execute drops the
  // earlier files.
  for (const auto& c : cases) {
    finder.SetFilter(c.filter);
    finder.Execute();
    EXPECT_EQ(finder.Files().empty() ? std::string() : finder.Files()[0], c.found) << c.filter;
  }
}

TEST(GhostscriptSearch, SaveWritesOnlyTheOneValue) {
  SettingsSandbox box;
  {
    // The inner scope destroys this object, which writes the value out before SaveGhostscriptPath
    // runs.
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
    s.setValue(QStringLiteral("Other"), 7);
  }
  ASSERT_TRUE(SaveGhostscriptPath("/usr/lib/x/libgs.so.10"));
  EXPECT_EQ(box.Read(), "/usr/lib/x/libgs.so.10");
  QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  EXPECT_EQ(s.value(QStringLiteral("Other")).toInt(), 7);
  // Two keys in all: the one set above and GhostScriptDLL. A third would mean that saving wrote
  // more than its value.
  EXPECT_EQ(s.allKeys().size(), 2);
}

TEST(Installer, DigestFormat) {
  const std::string good(64, 'a');
  // Well-formed means exactly 64 hexadecimal digits in either case; one digit fewer or more, a "g"
  // or a trailing space is refused.
  const struct { std::string digest; bool ok; } cases[] = {
      {good, true}, {std::string(64, 'F'), true}, {"", false}, {std::string(63, 'a'), false},
      {std::string(65, 'a'), false}, {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWellFormedSha256(c.digest), c.ok) << c.digest;
  // The digest of "abc" is the well-known SHA-256 example, and it also fixes the output as lower
  // case.
  EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Installer, SavedPrivatelyCheckedThenRunAndRemoved) {
  TTempDir t;
  const std::string marker = t.File("ran");
  const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
  const std::vector<unsigned char> data(script.begin(), script.end());
  // Declared outside the block, so the path can still be checked after the TInstallerFile is
  // destroyed.
  std::string folder;
  {
    TInstallerFile file;
    std::string error;
    ASSERT_TRUE(file.Save(data, Sha256Hex(data), error, t.Path())) << error;
    folder = file.Folder();
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // Folder and file are open to the owner alone; the file needs its execute bit to be started.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int pumps = 0;
    // The callback is called while the installer runs and returns true to keep waiting. The marker
    // checked next shows that the script did its work before the call returned.
    EXPECT_TRUE(RunInstallerAndWait(file.Path(), [&] { ++pumps; return true; }));
    EXPECT_EQ(access(marker.c_str(), F_OK), 0);
  }
  // Leaving the block destroyed the TInstallerFile, which takes its folder with it.
  EXPECT_NE(access(folder.c_str(), F_OK), 0) << "folder left behind";
  EXPECT_FALSE(RunInstallerAndWait(t.File("missing"), [] { return true; }));
}

TEST(Installer, WrongOrMissingDigestNeverLeavesAnExecutable) {
  TTempDir t;
  const std::vector<unsigned char> data{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
  // A well-formed digest of other data, no digest, and text that is not a digest: each must fail
  // with a message and leave Path() empty, so there is nothing to start.
  const std::string cases[] = {std::string(64, '0'), "", "not-a-digest"};
  for (const std::string& digest : cases) {
    TInstallerFile file;
    std::string error;
    EXPECT_FALSE(file.Save(data, digest, error, t.Path())) << digest;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(file.Path().empty());
  }
  // Nothing remains in the parent folder.
  EXPECT_EQ(RunCommand("test -z \"$(ls -A " + ShellQuote(t.Path()) + ")\""), 0);
}

TEST(DownloadText, ProgressAndSizes) {
  // Sizes are divided by 1048576 and shown with at most one decimal, without a trailing ".0":
  // 1572864 gives "1.5" and 1100000, about 1.05, gives "1". A total of 0 means unknown and
  // suppresses the percentage even when one is passed, as with 37.
  const struct { int percent; std::uint64_t read, total; const char* text; } cases[] = {
      {100, 12582912, 12582912, "100%    12 Mb of 12 Mb"},
      {50, 6291456, 12582912, "50%    6 Mb of 12 Mb"},
      {0, 0, 1048576 * 3 / 2, "0%    0 Mb of 1.5 Mb"},
      {-1, 1048576 / 2, 0, "0.5 Mb"},   // unknown total: no percentage
      {37, 1000, 0, "0 Mb"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadProgressText(c.percent, c.read, c.total), c.text);
  EXPECT_EQ(MegabyteText(12582912), "12");
  EXPECT_EQ(MegabyteText(1100000), "1");
}
