/*
 * Checks the parser for the kernel's mountinfo text: what of a line reaches a MountEntry, which
 * lines are dropped, and which mount a path belongs to. Three of the tests build a MountTable
 * straight from a string, so the machine they run on has no say in them. The last one goes through
 * read(), first on a scratch folder standing in for the root and then on the running system.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "App/Platform/MountTable.hpp"
#include "App/Platform/SystemTree.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using ::testing::ElementsAre;

TEST(MountTable, ParsesEachFieldAndDecodesTheKernelsEscapes) {
  struct Case {
    const char* what;
    std::string line;
    MountEntry entry;
  };
  // The literals double their backslashes, so "\\040" is the four characters \040: octal for 32, a
  // space. In the same way \011 is a tab, \012 a line feed and \134 a backslash. "\\9y" stays as
  // it is because 9 is no octal digit, and the backslash that ends "none\\" has no digits after
  // it. The two leading ids and the optional fields are left out of the expected entry, while
  // 259:2 becomes 259 and 2.
  const Case cases[] = {
      {"optional fields before the separator",
       "28 1 259:2 / / rw,relatime shared:1 master:4 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro",
       {259, 2, "/", "/", "rw,relatime", "ext4", "/dev/nvme0n1p2", "rw,errors=remount-ro"}},
      {"no optional field", "40 28 0:45 / /tmp rw,nosuid - tmpfs tmpfs rw,size=8g",
       {0, 45, "/", "/tmp", "rw,nosuid", "tmpfs", "tmpfs", "rw,size=8g"}},
      {"a space inside the mount point and the source",
       "61 28 8:17 / /media/ana/My\\040Disk rw - vfat /dev/sdb1 rw,uid=1000",
       {8, 17, "/", "/media/ana/My Disk", "rw", "vfat", "/dev/sdb1", "rw,uid=1000"}},
      {"tab, line feed and backslash; an escape ending the field",
       "62 28 8:18 /sub\\134dir /mnt/a\\011b\\012c\\040 rw - ext4 /dev/sdb2 rw",
       {8, 18, "/sub\\dir", "/mnt/a\tb\nc ", "rw", "ext4", "/dev/sdb2", "rw"}},
      {"a network source and a FUSE type",
       "70 28 0:60 / /mnt/nas rw,relatime - cifs //nas/Team\\040Share rw,vers=3.1.1",
       {0, 60, "/", "/mnt/nas", "rw,relatime", "cifs", "//nas/Team Share", "rw,vers=3.1.1"}},
      {"no super options", "71 28 0:61 / /mnt/ssh rw - fuse.sshfs ana@host:",
       {0, 61, "/", "/mnt/ssh", "rw", "fuse.sshfs", "ana@host:", ""}},
      {"a backslash that starts no escape is kept", "72 28 0:62 / /mnt/x\\9y rw - tmpfs none\\ rw",
       {0, 62, "/", "/mnt/x\\9y", "rw", "tmpfs", "none\\", "rw"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(MountTable(c.line).entries(), ElementsAre(c.entry)) << c.what;
  }
}

TEST(MountTable, SkipsLinesWithoutTheShapeAndKeepsTheRest) {
  // One fault a line: an id that is no number, 8-1 without its colon, no separator, nothing after
  // the separator, a type without a source, and an end before the mount point. The good line comes
  // last, so a parser that stopped at the first bad line would fail.
  const MountTable table(
      "\n"
      "x 1 8:1 / /a rw - ext4 /dev/sda1 rw\n"
      "2 1 8-1 / /b rw - ext4 /dev/sda1 rw\n"
      "3 1 8:1 / /c rw ext4 /dev/sda1 rw\n"
      "4 1 8:1 / /d rw -\n"
      "5 1 8:1 / /e rw - ext4\n"
      "6 1 8:1 /\n"
      "7 1 8:1 / /kept rw - ext4 /dev/sda1 rw");
  ASSERT_EQ(table.entries().size(), 1u);
  EXPECT_EQ(table.entries()[0].mountPoint, "/kept");
}

TEST(MountTable, HoldingPicksTheLongestBoundedMountPointAndTheLaterOfEqualOnes) {
  const MountTable table(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "3 1 8:33 / /media/usb2 rw - vfat /dev/sdc1 rw\n"
      "4 1 0:50 / /media/usb rw - tmpfs over rw\n"
      "5 1 0:51 / /mnt/a\\040b rw - tmpfs spaced rw\n");
  struct Case {
    const char* path;
    const char* source;  // nullptr: no mount
  };
  // For /media/usb/photos three lines match: "/" and twice /media/usb. The longer mount point
  // wins, and of the two equal ones the later, "over". A relative or empty path is held by
  // nothing, not even by "/".
  const Case cases[] = {
      {"/", "/dev/sda1"},
      {"/home/ana", "/dev/sda1"},
      {"/media/usb", "over"},  // mounted over the stick: the later line
      {"/media/usb/", "over"},
      {"/media/usb/photos", "over"},
      {"/media/usb2", "/dev/sdc1"},
      {"/media/usbx", "/dev/sda1"},  // a prefix, not a folder of it
      {"/mnt/a b/c", "spaced"},
      {"relative/path", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const MountEntry* entry = table.holding(c.path);
    if (c.source == nullptr) {
      EXPECT_EQ(entry, nullptr) << c.path;
    } else {
      ASSERT_NE(entry, nullptr) << c.path;
      EXPECT_EQ(entry->source, c.source) << c.path;
    }
  }
  EXPECT_EQ(MountTable("").holding("/"), nullptr);
}

TEST(MountTable, ReadsTheProcessTableUnderTheRoot) {
  testing::ScratchDir scratch;
  // The same root is read before and after the table is planted, so the file alone makes the
  // difference.
  EXPECT_FALSE(MountTable::read(scratch.path())) << "no table: nothing, not an empty table";
  testing::SystemTree(scratch.path()).mountinfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
  const std::optional<MountTable> table = MountTable::read(scratch.path());
  ASSERT_TRUE(table);
  ASSERT_EQ(table->entries().size(), 1u);
  EXPECT_EQ(table->entries()[0].source, "/dev/sda1");

  // The running system's own table has a mount at "/".
  const std::optional<MountTable> real = MountTable::read("");
  ASSERT_TRUE(real);
  ASSERT_NE(real->holding("/"), nullptr);
  EXPECT_EQ(real->holding("/")->mountPoint, "/");
}

}  // namespace
}  // namespace tw
