#include "platform/PathText.h"

#include <gtest/gtest.h>

namespace {

// One answer for every caller, a path right below the root and a bare name
// included.
TEST(PathTextTest, FoldersAndTidyPaths) {
  const struct {
    const char* Path;
    const char* Folder;
    const char* Trimmed;
    const char* Tidy;
  } cases[] = {
      {"/a", "/", "/a", "/a"},
      {"/", "/", "/", "/"},
      {"a", ".", "a", "a"},
      {"", ".", "", ""},
      {"/inst/lib/a.so", "/inst/lib", "/inst/lib/a.so", "/inst/lib/a.so"},
      {"/inst//lib///", "/inst//lib//", "/inst//lib", "/inst/lib"},
      {"inst/", "inst", "inst", "inst"},
      {"//", "/", "/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FolderOf(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(platform::WithoutTrailingSlashes(c.Path), c.Trimmed) << c.Path;
    EXPECT_EQ(platform::TidyPath(c.Path), c.Tidy) << c.Path;
  }
}

}  // namespace
