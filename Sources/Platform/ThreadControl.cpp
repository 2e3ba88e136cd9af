/*
 * Runs a callable on a pthread whose stack size the caller picks. start() passes a heap-allocated
 * callable to runBody, which frees it on the new thread. started_ marks the object that still owes
 * a join, and moves hand that duty on.
 */
#include "Platform/ThreadControl.hpp"

#include <memory>
#include <system_error>
#include <utility>

namespace tw::platform {
namespace {

void* runBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

StackThread::StackThread(StackThread&& other) noexcept
    : handle_(other.handle_), started_(std::exchange(other.started_, false)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    // Waits for the thread held so far, since overwriting handle_ would lose the means to join it.
    join();
    handle_ = other.handle_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

StackThread::~StackThread() { join(); }

StackThread StackThread::start(size_t stackBytes, std::function<void()> body) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  rc = pthread_attr_setstacksize(&attr, stackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  StackThread thread;
  // Until creation succeeds, owned keeps the callable, so the throw below frees it; a rejected
  // stack size skips creation and reaches that throw too.
  if (rc == 0) rc = pthread_create(&thread.handle_, &attr, runBody, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  owned.release();  // the thread owns it now
  thread.started_ = true;
  return thread;
}

void StackThread::join() noexcept {
  if (started_) {
    pthread_join(handle_, nullptr);
    started_ = false;
  }
}

void setUserInitiatedQoSForThisThread() noexcept {}

void disableDatalessMaterializationForThisThread() noexcept {}

}  // namespace tw::platform
