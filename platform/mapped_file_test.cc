#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/files.h"
#include "testing/temp_root.h"

namespace Quorvane {
namespace platform {
namespace {

TEST(MappedFileTest, MapsWholeFilesAndSeesThemGo) {
  test::TempDir dir("qv-mapped-");
  const std::string path = dir.path() + "/memory";
  MappedFile file;
  EXPECT_EQ(MappedFile::OpenResult::kMissing, file.open(path, 8));
  ASSERT_TRUE(test::writeFile(path, "0123"));
  EXPECT_EQ(MappedFile::OpenResult::kNotMapped, file.open(path, 8));
  EXPECT_EQ(nullptr, file.data());
  ASSERT_TRUE(test::writeFile(path, "01234567"));
  ASSERT_EQ(MappedFile::OpenResult::kOpened, file.open(path, 8));
  EXPECT_EQ("01234567", std::string(file.data(), file.size()));
  EXPECT_TRUE(file.stillLinked());
  ASSERT_TRUE(test::writeFile(path, "0123"));  // cut short in place
  EXPECT_FALSE(file.stillLinked());
  ASSERT_TRUE(test::writeFile(path, "76543210"));
  ASSERT_EQ(MappedFile::OpenResult::kOpened, file.open(path, 8));
  EXPECT_EQ("76543210", std::string(file.data(), file.size()));
  ASSERT_EQ(0, ::unlink(path.c_str()));
  EXPECT_FALSE(file.stillLinked());
  file.close();
  EXPECT_FALSE(file.stillLinked());
}

}  // namespace
}  // namespace platform
}  // namespace Quorvane
