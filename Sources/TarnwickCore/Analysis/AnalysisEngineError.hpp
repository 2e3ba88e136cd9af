// Why an agentic analysis run ended without a proposal although the model
// kept answering.
//
//   noProposal       the model answered in prose three times in a row,
//                    through two reminders to call propose_groups
//   budgetExhausted  the model went on calling tools after it was told the
//                    investigation budget was used up
//
// The error has no message of its own: what() is the case name, which is
// also how the run's transcript and the model see it. Errors compare and
// hash by their case.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace tw {

class AnalysisEngineError final : public std::exception {
 public:
  enum class Case { noProposal, budgetExhausted };

  static AnalysisEngineError noProposal() noexcept { return AnalysisEngineError(Case::noProposal); }
  static AnalysisEngineError budgetExhausted() noexcept { return AnalysisEngineError(Case::budgetExhausted); }

  Case kind() const noexcept { return kind_; }
  const char* what() const noexcept override {
    return kind_ == Case::noProposal ? "noProposal" : "budgetExhausted";
  }

  friend bool operator==(const AnalysisEngineError& a, const AnalysisEngineError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  explicit AnalysisEngineError(Case kind) noexcept : kind_(kind) {}
  Case kind_;
};

// The run's caller asked it to stop. Raised between turns, never in the
// middle of one: a stop that interrupts the model's reply surfaces as that
// provider call's own failure instead.
class AnalysisCancelled final : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace tw

template <>
struct std::hash<tw::AnalysisEngineError> {
  size_t operator()(const tw::AnalysisEngineError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.kind()));
  }
};
