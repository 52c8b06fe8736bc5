// pxtool on a full disk: a 64 KiB file system (tmpfs, mounted in a private
// mount namespace, so nothing outside the test sees it) holding a two-page
// TIFF and filled to the last byte. Every write fails; each command must exit
// 1 naming the cause ("no space left on device"), leave no file behind and
// leave the TIFF already there byte for byte as it was (cmp judges). The
// test skips, saying why, where no private mount namespace can be had.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"

namespace {

std::string ReadText(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command that runs a script in a mount namespace of its own: plain
// for root, else in a user namespace that maps the user to root there.
std::string PrivateMount() {
  return ::geteuid() == 0 ? "unshare --mount --propagation private sh -c "
                          : "unshare --user --map-root-user --mount sh -c ";
}

class PxtoolFullDisk : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("unshare")) GTEST_SKIP() << "no private mount namespace: unshare is missing";
    if (!HaveTool("convert")) GTEST_SKIP() << "outside tool missing: ImageMagick";
    mkdir(Dir.File("disk").c_str(), 0755);
    std::string why;
    if (RunCommand(PrivateMount() + ShellQuote("mount -t tmpfs -o size=64k tmpfs " + ShellQuote(Dir.File("disk"))) +
                       " 2>&1",
                   &why) != 0)
      GTEST_SKIP() << "no private mount namespace with a 64 KiB tmpfs here: " << why;
    auto make = [&](const std::string& command) {
      ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) + " && " + command), 0) << command;
    };
    // A page larger than the slack of any file system page it could fit in.
    make("convert -size 120x100 xc:gray +noise Random -depth 8 noise.ppm");
    make("convert -size 120x100 xc:gray +noise Random -depth 8 -monochrome noise.pbm");
    make("convert noise.ppm noise.png");
    make("convert -size 40x30 xc:red xc:blue -depth 8 doc.tif");
  }

  struct TResult {
    int Status = -1;
    std::string Err, Left;
    bool DocSame = false;
  };

  // Mounts the 64 KiB file system on disk/, copies doc.tif there, fills the
  // rest and runs pxtool ARGS in the test's folder (disk/NAME names a file on
  // the full disk); then lists what is on the disk and compares its doc.tif.
  TResult Run(const std::string& args) {
    const std::string dir = ShellQuote(Dir.Path());
    const std::string script =
        "cd " + dir + " && mount -t tmpfs -o size=64k tmpfs disk && cp doc.tif disk/doc.tif && "
        "{ dd if=/dev/zero of=disk/fill bs=4096 2>/dev/null; true; } && " +
        ShellQuote(PxtoolPath()) + " " + args + " 2>err.txt; echo $? >rc.txt; ls -A disk >left.txt; "
        "if cmp -s disk/doc.tif doc.tif; then echo same >cmp.txt; else echo changed >cmp.txt; fi";
    for (const char* f : {"err.txt", "rc.txt", "left.txt", "cmp.txt"}) std::remove(Dir.File(f).c_str());
    RunCommand(PrivateMount() + ShellQuote(script));
    TResult r;
    const std::string rc = ReadText(Dir.File("rc.txt"));
    if (!rc.empty()) r.Status = std::stoi(rc);
    r.Err = ReadText(Dir.File("err.txt"));
    r.Left = ReadText(Dir.File("left.txt"));
    r.DocSame = ReadText(Dir.File("cmp.txt")) == "same\n";
    return r;
  }
  TTempDir Dir;
};

TEST_F(PxtoolFullDisk, EveryWriteFailureNamesItsCauseAndLeavesTheDiskAsItWas) {
  const bool gui = !Contains([&] {
    std::string out;
    RunCommand(ShellQuote(PxtoolPath()) + " pages 2>&1", &out);
    return out;
  }(), "unknown command");
  struct TCase {
    std::string Args;
    bool Gui;
  } cases[] = {
      {"convert noise.ppm disk/out.png", false},  {"convert noise.ppm disk/out.jpg", false},
      {"convert noise.ppm disk/out.bmp", false},  {"convert noise.ppm disk/out.gif", false},
      {"convert noise.ppm disk/out.tif", false},  {"convert noise.ppm disk/out.pcx", false},
      {"convert noise.ppm disk/out.tga", false},  {"convert noise.ppm disk/out.ppm", false},
      {"convert noise.ppm disk/out.ps", false},   {"convert noise.ppm disk/out.pdf", false},
      // A page added to the TIFF already there: the file stays as it was.
      {"convert noise.ppm disk/doc.tif --append", false},
      {"convert noise.ppm disk/doc.tif --append --at 1", false},
      {"convert doc.tif disk/all.tif --all-pages", false},
      // The PDF's pages go out as they are added: the disk is at fault, not the page.
      {"pdf disk/out.pdf doc.tif", false},
      {"colors noise.ppm disk/out.ppm 16", false},
      {"raster noise.ppm disk/out.ppm --rotate 90", false},
      {"depth noise.ppm disk/out.pgm gray", false},
      {"wand noise.pbm 1 1 disk/out.pbm --mode color", false},
      {"join disk/out.tif doc.tif noise.png", true},
  };
  for (const TCase& c : cases) {
    if (c.Gui && !gui) continue;
    SCOPED_TRACE(c.Args);
    const TResult r = Run(c.Args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "no space left on device")) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "holds no image")) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "damaged")) << r.Err;
    EXPECT_EQ(r.Left, "doc.tif\nfill\n");
    EXPECT_TRUE(r.DocSame);
  }
}

}  // namespace
