#include "Platform/FileSystemIdentity.hpp"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Support/OtherUser.hpp"
#include "Support/Scratch.hpp"

namespace tw::platform {
namespace {

// Neither root nor the owner of the private folder below.
constexpr uid_t kStranger = 4721;
constexpr uid_t kOwner = 4722;

bool canList(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

// Keeps only the capabilities the daemon's service unit leaves it (reading
// everywhere, and the two that change the file-system ids), permitted and
// effective, as systemd starts it.
bool keepTheServiceCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  const uint32_t kept = (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SETUID) | (1u << CAP_SETGID);
  caps[0].permitted = caps[0].effective = kept;
  return ::syscall(SYS_capset, &header, caps) == 0;
}

// A root program that acts as a user for a while reads, once that is over,
// what the user cannot, on the thread that acted and on every thread it
// starts afterwards, however often it acted: the root daemon measures other
// users' homes on every scan of its life, each preceded by a hand-over done
// as the scan's user.
TEST(FileSystemIdentity, WhenItEndsTheThreadReadsWhatItsUserCannotAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  testing::ScratchDir scratch;
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  const std::string theirs = scratch / "theirs";
  testing::makeDirs(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0700), 0);
  struct Case {
    const char* name;
    bool serviceCapabilities;
  };
  for (const Case& c : {Case{"root with every capability", false}, Case{"root as its service runs it", true}}) {
    SCOPED_TRACE(c.name);
    const std::string seen = testing::runAs(0, 0, [&] {
      if (c.serviceCapabilities && !keepTheServiceCapabilities()) return std::string("<capabilities not set>");
      const auto look = [&] { return std::string(canList(theirs) ? "reads" : "blocked"); };
      std::string out = look();
      for (int round = 0; round < 2; ++round) {
        {
          const FileSystemIdentity asStranger(kStranger, kStranger, {kStranger});
          if (!asStranger.taken()) return std::string("<identity not taken>");
          out += " " + look();
        }
        out += " " + look();
      }
      std::string later;
      std::thread([&] { later = look(); }).join();
      return out + " " + later;
    });
    EXPECT_EQ(seen, "reads blocked reads blocked reads reads");
  }
}

}  // namespace
}  // namespace tw::platform
