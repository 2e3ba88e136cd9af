// map_watch [--marker FILE TEXT] [--after SECONDS] [--rest SECONDS]
//           [--timeout SECONDS] [--shot FILE.ppm] -- COMMAND [ARGS...]
//
// Times a program from its launch to its first drawn map, from the outside:
// it starts COMMAND and watches the X display it runs on (DISPLAY) the way
// a person would, grabbing the whole screen every 40 ms. The picture is
// settled once it has not changed for 2 s; the first map is the first grab
// that is already close to that settled picture (at most a fifth of the
// pixels that differed from it at the start still differ). So the program
// is a black box: nothing of it is read but its screen and its /proc
// entries. With --marker, the time the line TEXT first appears in FILE is
// reported too (the app's own flight log names its first map frame), and
// the memory and rest windows below start from it instead.
//
// Then, AFTER seconds (default 10) past the first map, it reads the
// program's resident size, and over the REST seconds that follow (default
// 10, pointer still, nothing touched) the CPU time the program used, as a
// share of one core. The program is stopped at the end.
//
// Prints one JSON line: map_s (from the screen), marker_s (or null),
// rss_kb, anon_kb, rest_cpu_pct, settled (false when the picture never
// settled within TIMEOUT seconds, default 120; the other values are then
// null). Run it under the display and CPU set the program is meant to have
// (compare_desktop.sh runs it under xvfb-run and taskset).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStride = 4;           // every 4th pixel each way is plenty to see a map arrive
constexpr int kTickMs = 40;
constexpr int kTolerance = 24;       // per channel, so dithering and shimmer are not changes
constexpr double kStillFraction = 0.002;
constexpr double kStillSeconds = 2.0;
constexpr double kArrivedShare = 0.2;  // of what differed from the settled picture at the start

struct Frame {
  double t = 0;
  std::vector<uint8_t> rgb;
};

struct Sample {
  double t = 0;
  long rssKb = 0;
  long anonKb = 0;
  long cpuTicks = 0;
};

struct Options {
  std::optional<std::pair<std::string, std::string>> marker;
  double after = 10;
  double rest = 10;
  double timeout = 120;
  std::string shot;
  std::vector<char*> command;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--marker" && i + 2 < argc) {
      o.marker = std::make_pair(std::string(argv[i + 1]), std::string(argv[i + 2]));
      i += 2;
    } else if ((a == "--after" || a == "--rest" || a == "--timeout") && i + 1 < argc) {
      const double v = std::atof(argv[++i]);
      (a == "--after" ? o.after : a == "--rest" ? o.rest : o.timeout) = v;
    } else if (a == "--shot" && i + 1 < argc) {
      o.shot = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  for (; i < argc; ++i) o.command.push_back(argv[i]);
  if (o.command.empty()) return std::nullopt;
  o.command.push_back(nullptr);
  return o;
}

// The whole screen through shared memory, sampled every kStride pixels.
// Owns the display connection.
class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display) : display_(display) {
    const int screen = DefaultScreen(display);
    root_ = RootWindow(display, screen);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                             nullptr, &shm_, width_, height_);
    shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * height_, IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~ScreenGrabber() {
    XShmDetach(display_, &shm_);
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    XCloseDisplay(display_);
  }

  int sampledWidth() const { return width_ / kStride; }
  int sampledHeight() const { return height_ / kStride; }

  std::vector<uint8_t> grab() {
    XShmGetImage(display_, root_, image_, 0, 0, AllPlanes);
    std::vector<uint8_t> rgb;
    rgb.reserve(size_t(sampledWidth()) * sampledHeight() * 3);
    for (int y = 0; y < sampledHeight(); ++y) {
      for (int x = 0; x < sampledWidth(); ++x) {
        const unsigned long p = XGetPixel(image_, x * kStride, y * kStride);
        rgb.push_back(uint8_t(p >> 16));
        rgb.push_back(uint8_t(p >> 8));
        rgb.push_back(uint8_t(p));
      }
    }
    return rgb;
  }

 private:
  Display* display_;
  Window root_;
  int width_ = 0;
  int height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

double differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < a.size(); i += 3) {
    if (std::abs(a[i] - b[i]) > kTolerance || std::abs(a[i + 1] - b[i + 1]) > kTolerance ||
        std::abs(a[i + 2] - b[i + 2]) > kTolerance) {
      ++n;
    }
  }
  return a.empty() ? 0 : double(n) / double(a.size() / 3);
}

Sample sample(pid_t pid, double t) {
  Sample s;
  s.t = t;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
    if (line.rfind("RssAnon:", 0) == 0) s.anonKb = std::atol(line.c_str() + 8);
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int k = 3; fields >> field; ++k) {  // field 3 is the state
      if (k == 14) utime = std::atol(field.c_str());
      if (k == 15) {
        stime = std::atol(field.c_str());
        break;
      }
    }
    s.cpuTicks = utime + stime;
  }
  return s;
}

bool fileHas(const std::string& path, const std::string& text, off_t& seenSize) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size == seenSize) return false;
  seenSize = st.st_size;
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

void writePpm(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << " " << h << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
}

std::string number(std::optional<double> v, int decimals) {
  if (!v) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: map_watch [--marker FILE TEXT] [--after S] [--rest S] [--timeout S] [--shot FILE.ppm] "
                 "-- COMMAND [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "map_watch: no X display with shared memory\n");
    return 2;
  }
  auto screen = std::make_unique<ScreenGrabber>(display);

  const Clock::time_point start = Clock::now();
  const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(options->command[0], options->command.data());
    std::perror("map_watch: exec");
    _exit(127);
  }

  std::vector<Frame> frames;
  std::vector<Sample> samples;
  std::optional<double> markerAt;
  std::optional<double> settledAt;
  std::optional<double> mapAt;
  off_t markerSize = -1;
  size_t anchor = 0;
  bool exited = false;
  for (int tick = 1;; ++tick) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(tick * kTickMs));
    const double t = since();
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    samples.push_back(sample(pid, t));
    if (options->marker && !markerAt && fileHas(options->marker->first, options->marker->second, markerSize)) {
      markerAt = t;
    }
    if (!settledAt) {
      frames.push_back({t, screen->grab()});
      // Still: within kStillFraction of the grab that opened the current
      // still spell for kStillSeconds, with something on the screen that
      // was not there at the start.
      const Frame& now = frames.back();
      if (differing(frames[anchor].rgb, now.rgb) > kStillFraction) anchor = frames.size() - 1;
      const bool shown = differing(frames.front().rgb, now.rgb) > 0.01;
      if (shown && now.t - frames[anchor].t >= kStillSeconds) {
        settledAt = t;
        const double atStart = differing(frames.front().rgb, now.rgb);
        for (const Frame& f : frames) {
          if (differing(f.rgb, now.rgb) <= kArrivedShare * atStart) {
            mapAt = f.t;
            if (!options->shot.empty()) writePpm(options->shot, f.rgb, screen->sampledWidth(), screen->sampledHeight());
            break;
          }
        }
        frames.clear();
      }
    }
    const std::optional<double> from = options->marker ? markerAt : mapAt;
    if (settledAt && from && t >= *from + options->after + options->rest) break;
    if (t >= options->timeout) break;
  }
  if (!exited) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  screen.reset();

  const std::optional<double> from = options->marker ? markerAt : mapAt;
  std::optional<double> rss, anon, cpu;
  if (settledAt && from) {
    const auto at = [&](double t) {
      const Sample* best = nullptr;
      for (const Sample& s : samples) {
        if (s.t <= t + 1e-9) best = &s;
      }
      return best;
    };
    const Sample* memory = at(*from + options->after);
    const Sample* restEnd = at(*from + options->after + options->rest);
    if (memory && restEnd && restEnd->t > memory->t) {
      rss = double(memory->rssKb);
      anon = double(memory->anonKb);
      const double seconds = double(restEnd->cpuTicks - memory->cpuTicks) / double(sysconf(_SC_CLK_TCK));
      cpu = 100.0 * seconds / (restEnd->t - memory->t);
    }
  }
  std::printf("{\"map_s\":%s,\"marker_s\":%s,\"rss_kb\":%s,\"anon_kb\":%s,\"rest_cpu_pct\":%s,\"settled\":%s}\n",
              number(mapAt, 3).c_str(), number(markerAt, 3).c_str(), number(rss, 0).c_str(),
              number(anon, 0).c_str(), number(cpu, 2).c_str(), settledAt && from ? "true" : "false");
  return settledAt && from ? 0 : 1;
}
