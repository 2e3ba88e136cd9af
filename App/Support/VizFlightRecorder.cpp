/*
 * Appends timestamped notes to a log file from a serial writer queue, and watches the main thread
 * for stalls. note() takes the time on the caller's thread and queues write(), which opens the log
 * whenever no handle is open. The file state needs no lock because it is used just from that
 * queue; the chosen path and the span labels are shared between threads and have a lock each. The
 * watchdog copies the labels while the main thread is stuck, then reports through note() like
 * other callers.
 */
#include "App/Support/VizFlightRecorder.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QSysInfo>
#include <QThread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "App/Support/VizSerialQueue.hpp"
#include "Platform/DataFolder.hpp"
#include "Platform/PrivateFolders.hpp"
#include "Platform/RegularFileOpen.hpp"
#include "Platform/WriteAll.hpp"
#include "TarnwickCore/Accounts/OAuthEncoding.hpp"
#include "TwBuildVersion.hpp"  // generated: cmake/BuildVersion.cmake

namespace tw {
namespace {

using SystemTime = std::chrono::system_clock::time_point;

// Never deleted, so the reference stays valid for detached threads and during static destruction.
VizSerialQueue& queue() {
  static VizSerialQueue* const shared = new VizSerialQueue("tw-flight");
  return *shared;
}

// Where notes go: nothing chosen means the data folder's file; an empty
// choice means nowhere.
std::mutex pathLock;
std::optional<std::string> chosenPath;  // guarded by pathLock

// Confined to the writer thread.
int handle = -1;
int linesSinceSizeCheck = 0;
std::string openedPath;

std::mutex labelLock;
std::vector<std::string> mainLabels;  // guarded by labelLock

std::optional<std::string> currentLogPath() {
  std::lock_guard<std::mutex> guard(pathLock);
  if (chosenPath) {
    if (chosenPath->empty()) return std::nullopt;
    return *chosenPath;
  }
  if (auto folder = platform::currentUserDataFolder()) return *folder + "/flight.log";
  return std::nullopt;
}

void closeHandle() {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

void rotateIfHuge() {
  struct stat info {};
  if (::lstat(openedPath.c_str(), &info) != 0) return;
  if (info.st_size <= VizFlightRecorder::rotateAboveBytes) return;
  // An open handle would follow the renamed file and go on appending to it. With the handle at -1,
  // the next write() opens a new file under the original name.
  closeHandle();
  const std::string old = openedPath + ".old";
  ::unlink(old.c_str());
  ::rename(openedPath.c_str(), old.c_str());
}

void openLog() {
  const std::optional<std::string> path = currentLogPath();
  if (!path) return;
  openedPath = *path;
  (void)platform::makePrivateDataFolder(std::filesystem::path(openedPath).parent_path().string());
  // The line counter starts at zero in a new process, so a launch that writes 100 lines never
  // reaches the periodic check. Checking here keeps a series of short launches from growing the
  // file without limit.
  rotateIfHuge();
  // Only a regular file: a FIFO under the name would hold this thread, and
  // every note after, until some reader came along; a link is not followed.
  handle = platform::openRegularFile(openedPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
}

std::string stamp(SystemTime at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // For 1,700,000,000,042 ms since the epoch the remainder is 42, printed as ".042". A negative
  // remainder has 1000 added, so -250 prints as 750.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return text;
}

void write(const std::string& text, SystemTime at) {
  // After a failed open the handle stays negative, so this note is dropped and the next one tries
  // again.
  if (handle < 0) openLog();
  if (handle < 0) return;
  const std::string line = stamp(at) + "  " + text + "\n";
  // A line that fails the check is dropped whole and does not count towards the next size check.
  if (!OAuthEncoding::isValidUTF8(line)) return;
  platform::writeAll(handle, line);
  if (++linesSinceSizeCheck >= VizFlightRecorder::linesPerSizeCheck) {
    linesSinceSizeCheck = 0;
    rotateIfHuge();
  }
}

bool onMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
  // On Linux the first thread's ID equals the process ID.
  return ::gettid() == ::getpid();
}

// One ping of the watchdog, shared with the main-thread block that serves it.
struct Ping {
  std::mutex lock;
  std::condition_variable served;
  // Tells a served ping from a spurious wakeup, and lets a ping served before the wait begins
  // count as served.
  bool done = false;

  void signal() {
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    served.notify_all();
  }
};

std::string joinedLabels(const std::vector<std::string>& labels) {
  std::string joined;
  for (const std::string& label : labels) {
    if (!joined.empty()) joined += " \u203A ";
    joined += label;
  }
  return joined;
}

void watch(QObject* mainReceiver, int stallMs, int pauseMs) {
  pthread_setname_np(pthread_self(), "flight-watchdog");
  for (;;) {
    // Shared with the posted closure, because signal() still uses the condition variable after
    // releasing the lock, when the watchdog may already have moved on.
    auto ping = std::make_shared<Ping>();
    const auto start = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(mainReceiver, [ping] { ping->signal(); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(ping->lock);
    if (!ping->served.wait_for(guard, std::chrono::milliseconds(stallMs),
                               [&] { return ping->done; })) {
      // Copied before waiting for the ping: by the time it is served, the spans that held the main
      // thread may have ended.
      const std::vector<std::string> labels = VizFlightRecorder::openLabels();
      ping->served.wait(guard, [&] { return ping->done; });
      // Measured from the posting of the ping, so it includes the threshold: a ping served after
      // 400 ms is reported as about 400, not 250.
      const auto stall =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      VizFlightRecorder::note("main thread unresponsive " + std::to_string(stall) + " ms " +
                              (labels.empty() ? std::string("outside any timed block") : "in " + joinedLabels(labels)));
    }
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

}  // namespace

std::string VizFlightRecorder::launchLine(const std::optional<std::string>& shortVersion,
                                          const std::optional<std::string>& build, const std::string& date, long pid,
                                          const std::string& systemVersion) {
  return "=== Quillmoor " + shortVersion.value_or("?") + " (" + build.value_or("?") + ") launched " + date + " pid " +
         std::to_string(pid) + ", " + systemVersion + " ===";
}

void VizFlightRecorder::start() { start(stallMilliseconds, watchdogPauseMilliseconds); }

void VizFlightRecorder::start(int stallMs, int pauseMs) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  // The version and commit of the build itself: the process carries no
  // bundle that could say otherwise.
  const auto known = [](const char* text) {
    // An empty text becomes no value, which launchLine() prints as "?".
    return *text != '\0' ? std::optional<std::string>(text) : std::nullopt;
  };
  const std::string system =
      (QSysInfo::prettyProductName() + " (kernel " + QSysInfo::kernelVersion() + ")").toStdString();
  note(launchLine(known(kBuildVersion), known(kBuildCommit), date, static_cast<long>(::getpid()), system));

  static std::once_flag watchdogStarted;
  std::call_once(watchdogStarted, [stallMs, pauseMs] {
    // Lives on the main thread for the life of the process: the pings are
    // delivered to it by the main thread's event loop.
    QObject* receiver = new QObject();
    // The first ping stays queued until the main thread first processes events, so start-up work
    // that delays this beyond stallMs is itself noted as a stall.
    std::thread([receiver, stallMs, pauseMs] { watch(receiver, stallMs, pauseMs); }).detach();
  });
}

void VizFlightRecorder::note(std::string text) {
  const SystemTime at = std::chrono::system_clock::now();
  queue().async([text = std::move(text), at] { write(text, at); });
}

void VizFlightRecorder::begin(std::string label) {
  if (!onMainThread()) return;
  std::lock_guard<std::mutex> guard(labelLock);
  mainLabels.push_back(std::move(label));
}

void VizFlightRecorder::end() {
  if (!onMainThread()) return;
  std::lock_guard<std::mutex> guard(labelLock);
  if (!mainLabels.empty()) mainLabels.pop_back();
}

std::vector<std::string> VizFlightRecorder::openLabels() {
  std::lock_guard<std::mutex> guard(labelLock);
  return mainLabels;
}

void VizFlightRecorder::setLogPath(std::optional<std::string> path) {
  // Running on the writer queue lets earlier notes finish with the old file before it is closed.
  // Capturing path by reference relies on sync() returning after the closure has run.
  queue().sync([&path] {
    closeHandle();
    linesSinceSizeCheck = 0;
    // Needed even on the writer thread, since logPath() reads chosenPath on its caller's thread.
    std::lock_guard<std::mutex> guard(pathLock);
    chosenPath = std::move(path);
  });
}

std::optional<std::string> VizFlightRecorder::logPath() { return currentLogPath(); }

void VizFlightRecorder::sync() {
  // The empty closure queues behind the earlier notes, so its completion means their writes have
  // been carried out or dropped.
  queue().sync([] {});
}

}  // namespace tw
