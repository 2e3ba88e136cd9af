// PlanFootprint: what a set of plan items holds on disk, each path once.
//
// Groups of one plan may claim the same path (the rules remove no overlaps
// between them, and a model may propose a folder a rule already holds),
// and an item of one group may lie inside a folder that is an item of
// another. Adding up the items' bytes counts such a path twice. A
// footprint counts an item only when neither it nor a folder above it is
// counted already, and a folder counted after items inside it adds only
// its bytes beyond theirs. So the footprint is what cleaning all of its
// items would take from the disk, and add() says what each one adds to
// that in turn.
//
// A path lies inside another when it equals it or begins with it and "/";
// "/" holds every absolute path. Paths are compared as given. Not
// thread-safe; never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

class PlanFootprint final {
 public:
  // Counts the item and answers the bytes it adds: none when it, or a
  // folder above it, is counted already; otherwise its bytes less those of
  // the counted items inside it, never below 0.
  int64_t add(std::string_view path, int64_t bytes);
  // The counted item that holds `path`: the path itself or the counted
  // folder above it.
  std::optional<std::string> holder(std::string_view path) const;

  // The counted items that lie inside no other counted item.
  int64_t items() const { return static_cast<int64_t>(outermost_.size()); }
  int64_t bytes() const { return bytes_; }

 private:
  // The outermost items, each with its own bytes (which hold the bytes of
  // the items counted inside it before it).
  std::map<std::string, int64_t, std::less<>> outermost_;
  int64_t bytes_ = 0;
};

}  // namespace tw
