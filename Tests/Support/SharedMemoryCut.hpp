// Placing a SQLite reader in the state a write-ahead log's shared memory
// can put it in: the file cut short under the reader's mapping of it.
//
// While a SharedMemoryCut lives, SQLite's unix layer maps files through it:
// a file whose name ends in "-shm" is mapped as SQLite asked and then cut
// to nothing, as anyone who may write it can do at any moment. The next
// look through that mapping lies past the file's end, and the process dies
// of SIGBUS. mapped() counts the shared memories mapped since it was made.
// One at a time per process.
//
// answerWithSharedMemoryCut() runs `read` in a child process (a death test
// of the calling test) under a SharedMemoryCut and gives back its answer,
// followed by " (shared memory mapped)" when anything mapped one; the
// child ending by a signal, or without an answer, fails the calling test.
#pragma once

#include <functional>
#include <string>

namespace tw::testing {

class SharedMemoryCut final {
 public:
  SharedMemoryCut();
  ~SharedMemoryCut();
  SharedMemoryCut(const SharedMemoryCut&) = delete;
  SharedMemoryCut& operator=(const SharedMemoryCut&) = delete;

  int mapped() const;
};

std::string answerWithSharedMemoryCut(const std::function<std::string()>& read);

}  // namespace tw::testing
