/*
 * Checks what a preview loader makes of items on disk: text, an image or plain facts. The tests
 * create real files, folders, links and pipes in a scratch directory, load each path and look at
 * what comes back. A file's bytes decide its kind, whatever its extension says. Loading must
 * neither follow a link nor wait on a pipe.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>

#include "App/QtTestApp.hpp"
#include "App/Widgets/VizPreviewContent.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"

namespace tw {
namespace {

using ContentKind = VizPreviewContent::Kind;

// The long cases are sized from the loader's own limit, so they stay just past it if the limit
// changes.
constexpr int64_t kHead = VizPreviewContent::kHeadBytes;

void writeImage(const std::string& path, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(200, 40, 90));
  // The format is named because one case saves under a .dat name, which tells Qt nothing. A failed
  // assert returns from this helper only; the calling test goes on.
  ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
}

class VizPreviewContentTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ensureQtApp(); }
  testing::ScratchDir scratch;
};

TEST_F(VizPreviewContentTest, ContentsDecideBetweenImageTextAndFacts) {
  const std::string longText(static_cast<size_t>(kHead) + 100, 'a');
  // "é" is two bytes; one straddles the end of the head.
  const std::string cutCharacter = std::string(static_cast<size_t>(kHead) - 1, 'b') + "\xC3\xA9" + "tail";
  // In cut.txt the two-byte character starts on the last byte of the head, so half of it is
  // dropped and kHead - 1 characters remain. In ends-cut.txt the file itself ends inside a
  // character, which is invalid UTF-8, so it counts as facts and not as text. The lone bytes E9
  // and E8 in latin1.txt are invalid UTF-8 too.
  const struct {
    const char* name;
    // A std::function and not a plain pointer, because two of the makers capture the long strings.
    std::function<void(const std::string&)> make;
    ContentKind kind;
    bool truncated;
    int textLength;  // -1: not checked
  } cases[] = {
      {"notes.txt", [](const std::string& p) { testing::writeText(p, "hello\nworld\n"); }, ContentKind::text, false, 12},
      {"README", [](const std::string& p) { testing::writeText(p, "no extension, still text"); }, ContentKind::text, false, 24},
      {"long.log", [&](const std::string& p) { testing::writeText(p, longText); }, ContentKind::text, true,
       static_cast<int>(kHead)},
      {"cut.txt", [&](const std::string& p) { testing::writeText(p, cutCharacter); }, ContentKind::text, true,
       static_cast<int>(kHead) - 1},
      {"photo.png", [](const std::string& p) { writeImage(p, 40, 30); }, ContentKind::image, false, -1},
      {"named-like-an-image.png", [](const std::string& p) { testing::writeText(p, "plain words"); }, ContentKind::text,
       false, 11},
      {"picture.dat", [](const std::string& p) { writeImage(p, 8, 8); }, ContentKind::image, false, -1},
      {"binary.bin", [](const std::string& p) { testing::writeText(p, std::string("ab\0cd", 5)); }, ContentKind::facts,
       false, -1},
      {"latin1.txt", [](const std::string& p) { testing::writeText(p, "caf\xE9 cr\xE8me"); }, ContentKind::facts, false, -1},
      {"ends-cut.txt", [](const std::string& p) { testing::writeText(p, "abc\xE2\x82"); }, ContentKind::facts, false, -1},
      {"empty.txt", [](const std::string& p) { testing::writeText(p, ""); }, ContentKind::facts, false, -1},
      {"folder", [](const std::string& p) { testing::makeDirs(p); }, ContentKind::facts, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch / c.name;
    c.make(path);
    const VizPreviewContent content = VizPreviewContent::load(path);
    EXPECT_EQ(content.kind, c.kind);
    EXPECT_EQ(content.truncated, c.truncated);
    ASSERT_TRUE(content.facts.has_value());
    EXPECT_EQ(content.facts->name, c.name);
    if (c.textLength >= 0) {
      EXPECT_EQ(content.text.size(), c.textLength);
    }
    // A replacement character would mean that broken bytes had been decoded instead of cut off or
    // refused.
    EXPECT_FALSE(content.text.contains(QChar::ReplacementCharacter));
    if (c.kind == ContentKind::image) {
      EXPECT_FALSE(content.image.isNull());
    }
    if (c.kind != ContentKind::image) {
      EXPECT_TRUE(content.image.isNull());
    }
  }
}

TEST_F(VizPreviewContentTest, ALargeImageIsScaledDownToFit) {
  const std::string path = scratch / "wide.png";
  writeImage(path, 4096, 1024);
  const VizPreviewContent content = VizPreviewContent::load(path);
  ASSERT_EQ(content.kind, ContentKind::image);
  // 4096 by 1024 is 4 to 1, so with the long side at kImageSide the short one is a quarter of it.
  EXPECT_EQ(content.image.size(), QSize(VizPreviewContent::kImageSide, VizPreviewContent::kImageSide / 4));
}

TEST_F(VizPreviewContentTest, ALinkIsDescribedAndNeverFollowed) {
  testing::writeText(scratch / "target.txt", "secret words");
  ASSERT_EQ(::symlink((scratch / "target.txt").c_str(), (scratch / "link.txt").c_str()), 0);
  const VizPreviewContent content = VizPreviewContent::load(scratch / "link.txt");
  EXPECT_EQ(content.kind, ContentKind::facts);
  // The target is readable text, so any text here would mean that the link had been followed.
  EXPECT_TRUE(content.text.isEmpty());
  ASSERT_TRUE(content.facts.has_value());
  EXPECT_EQ(content.facts->kind, "Symbolic link");
  EXPECT_EQ(content.facts->linkTarget, scratch / "target.txt");
}

TEST_F(VizPreviewContentTest, APipeIsDescribedWithoutWaitingForAWriter) {
  const std::string path = scratch / "pipe.txt";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // A blocking open of a pipe for reading waits until a writer appears, so the load runs on its
  // own thread, where the wait can be timed.
  auto loading = std::async(std::launch::async, [&] { return VizPreviewContent::load(path); });
  if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the stuck reader before failing, so the test process can end.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    // With O_NONBLOCK the open fails instead of hanging when nobody is reading. Opening and
    // closing the write end gives a stuck reader its end of file.
    if (writer >= 0) ::close(writer);
    // This returns from the test, and the future from std::async then waits for its thread, so the
    // reader has to be released first.
    FAIL() << "loading a named pipe blocked";
  }
  const VizPreviewContent content = loading.get();
  EXPECT_EQ(content.kind, ContentKind::facts);
  ASSERT_TRUE(content.facts.has_value());
  EXPECT_EQ(content.facts->kind, "Named pipe");
}

TEST_F(VizPreviewContentTest, AMissingItemHasNoFacts) {
  const VizPreviewContent content = VizPreviewContent::load(scratch / "gone");
  EXPECT_EQ(content.kind, ContentKind::facts);
  // The kind is facts for a missing item too, so the empty optional is what sets it apart from an
  // item that exists but has no preview.
  EXPECT_FALSE(content.facts.has_value());
  EXPECT_EQ(content.path, scratch / "gone");
}

}  // namespace
}  // namespace tw
