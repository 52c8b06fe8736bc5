// The rendering steps of a print (RenderToCanvas and PrintPict) reach the
// trace file while one is set, in the order they run, and nothing is written
// without one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRender.h"
#include "platform/core/Files.h"
#include "platform/core/Graphics.h"
#include "tests/common/TestUtil.h"

namespace {

// The messages of the trace file, without their time stamps.
std::vector<std::string> TraceMessages(const std::string& name) {
  const auto bytes = ReadAllBytes(name);
  std::vector<std::string> lines;
  std::string text(bytes.begin(), bytes.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t sep = line.find(" : ");
    // Cuts after the first " : ", three characters long. "PrintPict: calling GlobalFree" has no
    // space before its colon, so a message like it stays whole. A line without the separator is
    // kept as it is.
    lines.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
    start = end + 1;
  }
  return lines;
}

TEST(RenderTrace, StepsOfAFilteredAndAPlainRender) {
  TTempDir dir;
  const std::string name = dir.File("render.log");
  TPxBitmap image(40, 30, px24RGB);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(50, 50);

  // No trace file has been set yet, so this render must not create one.
  image.RenderToCanvas(page.Canvas(), 0, 0, 20, 15, 9, 1);
  EXPECT_FALSE(FileExists(name));

  SetTraceFileName(name);
  // The two traced renders take different paths: 9 with 2.2 goes through resampling and gamma, 0
  // with 1 reports no filter and neither step.
  image.RenderToCanvas(page.Canvas(), 0, 0, 20, 15, 9, 2.2);
  image.RenderToCanvas(page.Canvas(), 0, 0, 20, 15, 0, 1);
  // Tracing ends before the last render, which repeats the first; its steps would otherwise add a
  // third begin and end to the list.
  SetTraceFileName("");
  image.RenderToCanvas(page.Canvas(), 0, 0, 20, 15, 9, 1);

  // The strip height equals the target height of 15, so the first render has a single strip and
  // one PrintPict, at y=0.
  const std::vector<std::string> expected = {
      "TPxBitmap.RenderToCanvas: begin",
      "TPxBitmap.RenderToCanvas: stripHeight=15",
      "TPxBitmap.RenderToCanvas: allocating 20x15",
      "TPxBitmap.RenderToCanvas: _ResampleEx",
      "TPxBitmap.RenderToCanvas: gamma",
      "TPxBitmap.RenderToCanvas: PrintPict y=0",
      "PrintPict: calling _CopyBitmaptoDIBEx",
      "PrintPict: calling _DIBDrawTo",
      "PrintPict: calling GlobalFree",
      "TPxBitmap.RenderToCanvas: end",
      "TPxBitmap.RenderToCanvas: begin",
      "TPxBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0",
      "TPxBitmap.RenderToCanvas: end",
  };
  // Compares the whole list, so a missing, extra or reordered step fails.
  EXPECT_EQ(TraceMessages(name), expected);
}

}  // namespace
