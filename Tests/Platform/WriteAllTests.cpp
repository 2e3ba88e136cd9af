/*
 * Sends data through pipes to check that writeAll delivers all of it and answers 0, or the errno
 * when a write fails.
 */
#include "Platform/WriteAll.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace tw::platform {
namespace {

TEST(WriteAll, CarriesOnAfterShortWritesUntilEveryByteIsOut) {
  // Far more than a pipe holds: the kernel takes it in pieces while the
  // reader drains it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string sent(1 << 20, '\0');
  // 4096 is not a multiple of 26, so a lost or repeated chunk would shift the letters and show.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(writeAll(fds[1], sent), 0);
  ::close(fds[1]);
  // The reader stops at end of file, which comes only once the write end is closed; joining before
  // that would hang.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, AnswersTheErrnoOfAFailedWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  EXPECT_EQ(writeAll(fds[1], "line\n"), EBADF);
  // Writing to a pipe's read end fails with EBADF, so 0 here means no write was tried.
  EXPECT_EQ(writeAll(fds[0], ""), 0) << "nothing to write is no failure";
  ::close(fds[0]);
}

}  // namespace
}  // namespace tw::platform
