/*
 * Checks that the birth time falls within the moments around a file's creation, stays when the
 * other times are changed, and is absent for paths that do not exist.
 */
#include "Platform/FileBirthTime.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>

#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

TEST(FileBirthTime, IsWhenTheItemWasCreatedNotWhenItWasLastChanged) {
  testing::ScratchDir dir;
  const std::string file = dir / "f";
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  testing::writeFile(file, 1);
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  const std::optional<int64_t> born = fileBirthTimeSec(file);
  if (!born) GTEST_SKIP() << "this file system keeps no birth times";
  // File systems stamp with a coarser clock that can lag slightly behind time(), so a file made
  // just after a full second may carry the one before.
  EXPECT_GE(*born, before - 1);
  EXPECT_LE(*born, after);

  // A time in 2001, long before the birth, so mixing up the two would show.
  const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(fileBirthTimeSec(file), born) << "setting the modification time leaves the birth alone";
  EXPECT_TRUE(fileBirthTimeSec(dir.path()).has_value()) << "folders are born too";
}

TEST(FileBirthTime, AbsentForAMissingItem) {
  testing::ScratchDir dir;
  EXPECT_EQ(fileBirthTimeSec(dir / "missing"), std::nullopt);
  EXPECT_EQ(fileBirthTimeSec(""), std::nullopt);
}

}  // namespace
}  // namespace tw::platform
