// VizPhase: what the window shows: the start screen while choosing a
// volume and while a visible scan runs (with its session), the black
// stand-in while the window grows, then the map of one tree.
//
// Two phases are equal when they are the same case with the same payload
// by identity: the same session object, the expansion with the same id,
// the same root node.
#pragma once

#include <variant>

#include "App/Flow/VizExpansion.hpp"
#include "App/Flow/VizScanSession.hpp"
#include "App/Tree/VizNode.hpp"

namespace tw {

class VizPhase final {
 public:
  enum class Kind { scanning, expanding, viz, choose };

  static VizPhase choose() { return VizPhase(Choose{}); }
  static VizPhase scanning(VizScanSessionPtr session) { return VizPhase(Scanning{std::move(session)}); }
  static VizPhase expanding(VizExpansion expansion) { return VizPhase(std::move(expansion)); }
  static VizPhase viz(VizNodePtr root) { return VizPhase(Viz{std::move(root)}); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }

  // The payloads; null for another case.
  const VizScanSessionPtr* session() const;
  const VizExpansion* expansion() const { return std::get_if<VizExpansion>(&value_); }
  VizNodePtr root() const;

  friend bool operator==(const VizPhase& a, const VizPhase& b);

 private:
  struct Scanning {
    VizScanSessionPtr session;
  };
  struct Viz {
    VizNodePtr root;
  };
  struct Choose {};
  using Value = std::variant<Scanning, VizExpansion, Viz, Choose>;

  explicit VizPhase(Value value) : value_(std::move(value)) {}

  Value value_;
};

inline const VizScanSessionPtr* VizPhase::session() const {
  const Scanning* scanning = std::get_if<Scanning>(&value_);
  return scanning ? &scanning->session : nullptr;
}

inline VizNodePtr VizPhase::root() const {
  const Viz* viz = std::get_if<Viz>(&value_);
  return viz ? viz->root : nullptr;
}

inline bool operator==(const VizPhase& a, const VizPhase& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case VizPhase::Kind::scanning:
      return *a.session() == *b.session();
    case VizPhase::Kind::expanding:
      return a.expansion()->id == b.expansion()->id;
    case VizPhase::Kind::viz:
      return a.root() == b.root();
    case VizPhase::Kind::choose:
      return true;
  }
  return false;
}

}  // namespace tw
