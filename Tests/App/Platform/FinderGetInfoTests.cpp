/*
 * Tests three requests to the desktop's file manager over D-Bus (show an item, show its
 * properties, open the trash) and what the app does itself when no answer comes, then the facts
 * read about an item and the window that lists them. The D-Bus tests run on a private bus, where a
 * fake file manager may own the service name. A request's effect arrives later, so tests pump the
 * Qt event loop until it shows. The fixture redirects the data folder and the desktop hooks, which
 * are shared by the whole process, and puts both back after each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "App/Platform/FinderGetInfo.hpp"
#include "App/Platform/ItemFacts.hpp"
#include "App/Platform/InfoWindows.hpp"
#include "App/Platform/ItemInfoDialog.hpp"
#include "App/PrivateBus.hpp"
#include "App/QtTestApp.hpp"
#include "App/Support/DiagnosticsCapture.hpp"
#include "Support/FileText.hpp"
#include "Support/Scratch.hpp"
#include "Support/WaitLimit.hpp"

extern char** environ;

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::PrivateBus;
using testing::ScratchDir;

// Owns the file manager's name on a bus and records each call; answers it
// with an empty reply, or never.
class FileManagerStandIn final : public QDBusVirtualObject {
 public:
  explicit FileManagerStandIn(bool answers) : answers_(answers) {}

  QString introspect(const QString&) const override { return {}; }
  // Returns true even when no reply is sent. That marks the call as handled, so the caller is left
  // waiting for an answer instead of getting an error at once.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(message.member().toStdString() + " " +
                       message.arguments().value(0).toStringList().join(",").toStdString());
    }
    if (answers_) connection.send(message.createReply());
    return true;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  const bool answers_;
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
};

using testing::closeInfoDialogs;
using testing::infoDialogs;

// The three requests against one desktop, with their fallbacks recorded.
class FinderGetInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ensureQtApp();
    const char* data = std::getenv("XDG_DATA_HOME");
    // Tells an unset variable from an empty one, so that TearDown can restore either state
    // exactly.
    savedDataHome_ = data ? std::optional<std::string>(data) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    // Under the redirected data folder, this is where opening the trash must lead.
    testing::makeDirs(scratch / "data/Trash/files");
    testing::plant(scratch.path(), {{"items/report.txt", "hello"}});
  }
  // The desktop goes first: its folder callback holds a pointer to this fixture and must not
  // outlive it. Open dialogs are closed so that the next test does not count them.
  void TearDown() override {
    FinderGetInfo::resetDesktop();
    closeInfoDialogs();
    if (savedDataHome_) {
      ::setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // A file manager that answers does so long before the default wait ends,
  // however busy the machine.
  void useDesktop(std::optional<QDBusConnection> bus, std::chrono::milliseconds timeout = testing::kWaitLimit) {
    FinderGetInfo::Desktop desktop;
    desktop.bus = std::move(bus);
    // Records the folder instead of opening it, so no real file manager starts and the tests can
    // check the order.
    desktop.openFolder = [this](const QUrl& folder) { opened.push_back(folder.toLocalFile().toStdString()); };
    desktop.answerTimeout = timeout;
    FinderGetInfo::setDesktop(desktop);
  }

  // Declared before capture, which is built from its path.
  ScratchDir scratch;
  testing::DiagnosticsCapture capture{scratch.path()};
  std::vector<std::string> opened;

 private:
  std::optional<std::string> savedDataHome_;
};

TEST_F(FinderGetInfoTest, WhereNoFileManagerAnswersTheAppShowsTheItemItself) {
  PrivateBus bus;
  const QDBusConnection emptyBus = bus.connect("tw-test-empty");
  if (!emptyBus.isConnected()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  const QDBusConnection silentBus = bus.connect("tw-test-caller");
  FileManagerStandIn silent(/*answers=*/false);
  QDBusConnection owner = bus.connect("tw-test-silent-owner");
  struct Case {
    const char* situation;
    QDBusConnection bus;
    FileManagerStandIn* fileManager;
  };
  // The order matters. The silent file manager takes the service name on the same private bus that
  // the second case uses, and keeps it, so it has to come after the case where nobody owns the
  // name.
  const Case cases[] = {
      {"no session bus", QDBusConnection(QStringLiteral("tw-test-never-connected")), nullptr},
      {"nobody owns the name", emptyBus, nullptr},
      {"the file manager never answers", silentBus, &silent},
  };
  const std::string item = scratch / "items/report.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    if (c.fileManager) {
      ASSERT_TRUE(owner.registerService(FinderGetInfo::kService));
      ASSERT_TRUE(owner.registerVirtualObject(FinderGetInfo::kObjectPath, c.fileManager));
    }
    // Much shorter than the default, because the silent file manager makes every request wait out
    // its full time.
    useDesktop(c.bus, 300ms);
    opened.clear();

    // An unbounded wait would run into the bus's own 25 s limit for a call
    // first, twice.
    const auto withinBusLimit = 12s;
    const auto start = std::chrono::steady_clock::now();
    vizShowInFileManager(item);
    vizOpenSystemTrash();
    ASSERT_TRUE(testing::pumpUntil([&] { return opened.size() == 2; }, withinBusLimit));
    EXPECT_LT(std::chrono::steady_clock::now() - start, withinBusLimit) << "the wait for an answer is bounded";
    // The fallback for an item is the folder that holds it, and for the trash its files folder, in
    // the order the requests were made.
    EXPECT_EQ(opened, (std::vector<std::string>{scratch / "items", scratch / "data/Trash/files"}));

    // This request falls back to the app's own window, so it is checked by looking for a dialog
    // and not for an opened folder.
    FinderGetInfo::show(item);
    ASSERT_TRUE(testing::pumpUntil([] { return !infoDialogs().empty(); }));
    const std::vector<ItemInfoDialog*> dialogs = infoDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->value("path").toStdString(), item);
    EXPECT_EQ(dialogs[0]->value("size"), "5 bytes");
    // Closed before the next case, which expects exactly one dialog.
    closeInfoDialogs();

    if (c.fileManager) {
      // One call for each of the three requests: the fallbacks came after asking and not in place
      // of it.
      EXPECT_EQ(c.fileManager->calls().size(), 3u) << "the file manager is asked first";
    }
  }
}

TEST_F(FinderGetInfoTest, AFileManagerThatAnswersIsLeftToShowTheItem) {
  PrivateBus bus;
  const QDBusConnection caller = bus.connect("tw-test-asker");
  if (!caller.isConnected()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
  FileManagerStandIn fileManager(/*answers=*/true);
  QDBusConnection owner = bus.connect("tw-test-owner");
  ASSERT_TRUE(owner.registerService(FinderGetInfo::kService));
  ASSERT_TRUE(owner.registerVirtualObject(FinderGetInfo::kObjectPath, &fileManager));
  useDesktop(caller);

  const std::string item = scratch / "items/report.txt";
  vizShowInFileManager(item);
  FinderGetInfo::show(item);
  vizOpenSystemTrash();
  // Waiting for the calls is not enough, since a wrong fallback would come after them; the pause
  // that follows gives it time to appear.
  ASSERT_TRUE(testing::pumpUntil([&] { return fileManager.calls().size() == 3; }));
  testing::pumpFor(300ms);  // the answers arrive: nothing else happens

  // The item's path is absolute, so the URL has three slashes in a row.
  const std::string url = "file://" + item;
  EXPECT_EQ(fileManager.calls(),
            (std::vector<std::string>{"ShowItems " + url, "ShowItemProperties " + url,
                                      "ShowFolders file://" + (scratch / "data/Trash/files")}));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(infoDialogs().empty());
}

// A trailing slash does not count as a level: "/home/me/photos/" is in "/home/me", not in itself.
// The root has no parent and gives itself.
TEST(ItemFacts, TheContainingFolderIsTheItemsParent) {
  struct Case {
    const char* path;
    const char* folder;
  };
  for (const Case& c : {Case{"/home/me/a b.txt", "/home/me"}, Case{"/home/me/photos/", "/home/me"},
                        Case{"/top", "/"}, Case{"/", "/"}}) {
    EXPECT_EQ(ItemFacts::containingFolder(c.path), c.folder) << c.path;
  }
}

// ---- The facts and their window ----------------------------------------------------------------------------

void setModified(const std::string& path, int64_t seconds) {
  // Sets the access and the modification time alike, and on a link itself rather than its target.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // A failed ASSERT in a helper leaves the helper alone; the calling test goes on and reports its
  // own mismatches.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ItemFacts, DescribesEachKindOfItemWithoutFollowingLinks) {
  ScratchDir scratch;
  testing::plant(scratch.path(), {{"docs/notes.txt", "twelve bytes"}, {"docs/picture.png", std::string(2500, 'p')}});
  // The target is relative and nine characters long. A link's size is the length of its target,
  // hence the 9 bytes expected for it below, not the 12 of the file.
  ASSERT_EQ(::symlink("notes.txt", (scratch / "docs/link").c_str()), 0);
  setModified(scratch / "docs/notes.txt", 1700000000);

  struct Case {
    std::string path;
    std::optional<int64_t> measured;
    std::string kind;
    bool isFolder;
    std::optional<int64_t> bytes;
    std::optional<std::string> target;
  };
  // A folder has no size of its own here: it is unknown unless the caller passes a measured one,
  // and then that number is used as it stands.
  const Case cases[] = {
      {scratch / "docs/notes.txt", std::nullopt, "Plain text document", false, 12, std::nullopt},
      {scratch / "docs/picture.png", std::nullopt, "PNG image", false, 2500, std::nullopt},
      {scratch / "docs/link", std::nullopt, "Symbolic link", false, 9, "notes.txt"},
      {scratch / "docs", std::nullopt, "Folder", true, std::nullopt, std::nullopt},
      {scratch / "docs", 123456, "Folder", true, 123456, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ItemFacts> facts = ItemFacts::read(c.path, c.measured);
    ASSERT_TRUE(facts.has_value()) << c.path;
    EXPECT_EQ(facts->path, c.path);
    EXPECT_EQ(facts->folder, ItemFacts::containingFolder(c.path));
    EXPECT_EQ(facts->kind, c.kind) << c.path;
    EXPECT_EQ(facts->isFolder, c.isFolder) << c.path;
    EXPECT_EQ(facts->bytes, c.bytes) << c.path;
    EXPECT_EQ(facts->linkTarget, c.target) << c.path;
  }
  EXPECT_EQ(ItemFacts::read(scratch / "docs/notes.txt")->modifiedSec, 1700000000);
  EXPECT_EQ(ItemFacts::read(scratch / "docs/notes.txt")->name, "notes.txt");
  EXPECT_FALSE(ItemFacts::read(scratch / "missing").has_value());
}

TEST(ItemFacts, WritesSizesAndDatesForPeople) {
  struct Case {
    std::optional<int64_t> bytes;
    const char* text;
  };
  // An unknown size is a dash, which keeps it apart from zero. Units are decimal: 12345 / 1000 is
  // shown as 12 KB and 1500000 as 1.5 MB, each with the exact count in brackets. At 999 the count
  // stands alone.
  for (const Case& c : {Case{std::nullopt, "\u2014"}, Case{0, "Zero bytes"}, Case{1, "1 byte"}, Case{999, "999 bytes"},
                        Case{12345, "12 KB (12,345 bytes)"}, Case{1500000, "1.5 MB (1,500,000 bytes)"}}) {
    EXPECT_EQ(ItemFacts::sizeText(c.bytes), c.text);
  }
  // This moment is 22:13 UTC on 14 November 2023, and the text follows the local time zone. The
  // pattern therefore accepts the 15th as well, for zones far enough east, and any hour.
  const std::string date = ItemFacts::dateText(1700000000);
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(1[45] November 2023 at \d\d:\d\d)"))) << date;
}

TEST(ItemInfoDialog, ShowsTheItemsFactsInItsRows) {
  testing::ensureQtApp();
  ScratchDir scratch;
  testing::plant(scratch.path(), {{"docs/notes.txt", "twelve bytes"}});
  ASSERT_EQ(::symlink("notes.txt", (scratch / "docs/link").c_str()), 0);
  setModified(scratch / "docs/notes.txt", 1700000000);

  const ItemFacts facts = *ItemFacts::read(scratch / "docs/notes.txt");
  ItemInfoDialog dialog(facts);
  EXPECT_EQ(dialog.windowTitle(), "notes.txt Info");
  EXPECT_EQ(dialog.value("kind"), "Plain text document");
  EXPECT_EQ(dialog.value("size"), "12 bytes");
  EXPECT_EQ(dialog.value("path").toStdString(), scratch / "docs/notes.txt");
  EXPECT_EQ(dialog.value("modified").toStdString(), ItemFacts::dateText(1700000000));
  // A creation time may be missing, and its row must then show the dash instead of a made-up date.
  EXPECT_EQ(dialog.value("created").toStdString(),
            facts.createdSec ? ItemFacts::dateText(*facts.createdSec) : "\u2014");
  EXPECT_EQ(dialog.value("target"), "") << "only links have a target row";
  // grab paints the window into an image, so layout and painting run without showing it on screen.
  EXPECT_FALSE(dialog.grab().isNull());

  // Read from the link itself, so the target row exists here and the kind is the link's, not that
  // of the text file it leads to.
  ItemInfoDialog link(*ItemFacts::read(scratch / "docs/link"));
  EXPECT_EQ(link.value("kind"), "Symbolic link");
  EXPECT_EQ(link.value("target"), "notes.txt");
}

}  // namespace
}  // namespace tw
