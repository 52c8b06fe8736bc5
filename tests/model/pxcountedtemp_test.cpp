// Numbered temporary files (page previews): made in the private temporary
// folder, created exclusively, numbered by one atomic counter, and never
// replacing a file that is already there.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/model/PxFileBuffer.h"
#include "platform/core/Files.h"

TEST(PxCountedTemp, NamesAreNewFilesInThePrivateFolder) {
  const std::string folder = PxTempFolder();
  const std::string a = MakeCountedTempFile("QuilletTmp", ".png");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.rfind(folder, 0), 0u) << a;
  EXPECT_EQ(ExtractFileName(a), "QuilletTmp" + std::to_string(CountedTempFileNumber()) + ".png");
  EXPECT_TRUE(FileExists(a));
  EXPECT_EQ(FileSize(a), 0);

  // A file that already holds the next number is skipped, not replaced.
  const int64_t next = CountedTempFileNumber() + 1;
  const std::string taken = folder + "QuilletTmp" + std::to_string(next) + ".png";
  std::ofstream(taken) << "keep me";
  const std::string b = MakeCountedTempFile("QuilletTmp", ".png");
  EXPECT_NE(b, taken);
  EXPECT_EQ(FileSize(taken), 7);
  EXPECT_GT(CountedTempFileNumber(), next);
  for (const auto& f : {a, b, taken}) DeleteFile(f);
}

TEST(PxCountedTemp, ThreadsNeverShareANumber) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (auto& list : made)
    threads.emplace_back([&list] {
      for (int i = 0; i < 50; ++i) list.push_back(MakeCountedTempFile("QuilletTmp", ".tif"));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : made)
    for (const auto& f : list) {
      EXPECT_FALSE(f.empty());
      all.insert(f);
    }
  EXPECT_EQ(all.size(), 200u);
  for (const auto& f : all) DeleteFile(f);
}
