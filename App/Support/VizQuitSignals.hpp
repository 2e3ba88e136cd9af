// VizQuitSignals: SIGTERM and SIGHUP end the app the way its Quit command
// does, through the main thread's event loop.
//
// A desktop session that ends (a logout) sends SIGTERM, then SIGHUP. Their
// default action ends the process on the spot, and what the app keeps only
// while it runs stays behind: the private read clone of the map's snapshot,
// which where the file system has no clones is a second name of an old
// snapshot holding all of its space.
//
// While an object lives, each of the two signals is taken by a handler that
// only writes the signal's number to a pipe of the object's own (whatever
// thread the signal lands on); the main thread's event loop reads it and
// calls `quit` with that number, once for each signal received, and the
// process goes on to end as the quit ends it. The dispositions in force
// before are put back when the object goes; a signal still in the pipe
// then is not delivered.
//
// One object at a time per process. Made, used and destroyed on the main
// thread, once the QCoreApplication exists.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tw {

class VizQuitSignals final : public QObject {
 public:
  explicit VizQuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
  ~VizQuitSignals() override;
  VizQuitSignals(const VizQuitSignals&) = delete;
  VizQuitSignals& operator=(const VizQuitSignals&) = delete;

 private:
  void readTaken();

  std::function<void(int)> quit_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tw
