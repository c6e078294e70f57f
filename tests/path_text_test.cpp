#include "path_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace brannock {
namespace {

TEST(PathText, FolderAndFileNameParts) {
  EXPECT_EQ(GetFolderPart("/a/b.jpg"), "/a/");
  EXPECT_EQ(GetFolderPart("b.jpg"), "");
  EXPECT_EQ(GetFolderPart("/a/"), "/a/");
  EXPECT_EQ(GetFileNamePart("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(GetFileNamePart("/a/"), "");
  EXPECT_EQ(GetFileNamePart("b.jpg"), "");
  EXPECT_EQ(GetFileNamePart("/fotos/ähre böse.jpg"), "ähre böse.jpg");
}

TEST(PathText, StemStopsAtTheLastDotOfTheWholePath) {
  EXPECT_EQ(GetFileStem("/a/b.c.jpg"), "b.c");
  EXPECT_EQ(GetFileStem("/a.d/b"), "");  // the last dot lies in a folder name
  EXPECT_EQ(GetFileStem("/a/.jpg"), "");
  EXPECT_EQ(GetFileStem("/a/b"), "");
  EXPECT_EQ(GetFileStem("b.jpg"), "");
  EXPECT_EQ(GetFileStem("/a/photo."), "photo");
}

TEST(PathText, TrailingSlashAndExtension) {
  std::string path = "/a/";
  AddTrailingBackslash(path);
  EXPECT_EQ(path, "/a/");
  path = "/a";
  AddTrailingBackslash(path);
  EXPECT_EQ(path, "/a/");
  path.clear();
  AddTrailingBackslash(path);
  EXPECT_EQ(path, "/");

  EXPECT_TRUE(HasExtension("/x/scan.TIFF", "tiff"));
  EXPECT_FALSE(HasExtension("/x/scan.tiff", "tif"));
  EXPECT_FALSE(HasExtension("/x/a.jpg.bak", "jpg"));
  EXPECT_TRUE(HasExtension(".jpg", "jpg"));
  EXPECT_FALSE(HasExtension("/my.jpg/scan", "jpg"));
}

// Names and read words may hold any bytes: a broken sequence is one character of its own and
// never swallows the next one.
TEST(PathText, NextCharacterReadsUtf8AndStepsOverBrokenBytes) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"  // a, e acute, euro, emoji
                           "\xC3(\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82";
  const std::vector<int32_t> expected = {'a', 0xE9, 0x20AC, 0x1F600,
                                         -1,  '(',  -1,     -1,      // cut, overlong
                                         -1,  -1,   -1,              // a surrogate
                                         -1,  -1,   -1,     -1,      // past U+10FFFF
                                         -1,  -1};                   // cut at the end
  std::vector<int32_t> read;
  for (size_t i = 0; i < text.size();) read.push_back(NextCharacter(text, i));
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace brannock
