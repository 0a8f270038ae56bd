/*
 * Checks that the reported folder is an absolute path with a closing slash and really holds the
 * running program.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace vantor {
namespace {

TEST(ExecutableFolder, EndsWithSlashAndHoldsThisTestProgram) {
  const std::string folder = ExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');

  // The build names this program after its source file.
  const std::string self = folder + "unit_platform_paths_test";
  struct stat viaFolder {}, viaProc {};
  ASSERT_EQ(::stat(self.c_str(), &viaFolder), 0) << self;
  ASSERT_EQ(::stat("/proc/self/exe", &viaProc), 0);
  // Device and inode together identify a file, so the check does not depend on how either path is
  // spelled.
  EXPECT_EQ(viaFolder.st_dev, viaProc.st_dev);
  EXPECT_EQ(viaFolder.st_ino, viaProc.st_ino);
}

}  // namespace
}  // namespace vantor
