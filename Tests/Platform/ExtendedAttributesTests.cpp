/*
 * Copies attributes between two open files and checks that the target gains the source's, takes
 * its value where both have the name, and keeps those only it has. Skipped where the file system
 * takes no user attributes.
 */
#include "Platform/ExtendedAttributes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>

#include "Support/FileText.hpp"
#include "Support/OpenFd.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

std::string attribute(const std::string& path, const char* name) {
  char value[64] = {};
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

TEST(ExtendedAttributes, CopiesEveryAttributeAndKeepsTheTargetsOwn) {
  testing::ScratchDir dir;
  const std::string from = dir / "from";
  const std::string to = dir / "to";
  testing::writeText(from, "x");
  testing::writeText(to, "x");
  if (::lsetxattr(from.c_str(), "user.a", "alpha", 5, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(::lsetxattr(from.c_str(), "user.empty", "", 0, 0), 0);
  ASSERT_EQ(::lsetxattr(from.c_str(), "user.shared", "new", 3, 0), 0);
  ASSERT_EQ(::lsetxattr(to.c_str(), "user.shared", "old", 3, 0), 0);
  ASSERT_EQ(::lsetxattr(to.c_str(), "user.own", "mine", 4, 0), 0);

  testing::OpenFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  // Setting attributes through a descriptor needs no write access to the content, so read-only is
  // enough for the target.
  testing::OpenFd target(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
  // The three are user.a, user.empty and user.shared; the overwritten one counts too.
  EXPECT_EQ(copyExtendedAttributes(source.get(), target.get()), 3);
  EXPECT_EQ(attribute(to, "user.a"), "alpha");
  EXPECT_EQ(attribute(to, "user.empty"), "");
  EXPECT_EQ(attribute(to, "user.shared"), "new");
  EXPECT_EQ(attribute(to, "user.own"), "mine");

  EXPECT_EQ(copyExtendedAttributes(-1, target.get()), 0) << "a bad source copies nothing";
}

}  // namespace
}  // namespace tw::platform
