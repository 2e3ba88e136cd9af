// What the report commands and "analyze" share: the report flags, the open
// snapshot and one proposal service over it.
//
// The report flags are taken for these nine commands only, whichever of
// them runs and whether or not it uses them, in this order: "--deep",
// "--under", "--ext", "--files", "--min-age-days", "--top", "--children",
// "--min-bytes", "--path". A number that does not parse (see
// parseDecimal) falls back to its default silently; numbers go to the core
// without range checks. "--under" and "--path" are standardised paths.
//
// open() takes the flags, then opens the snapshot writable (refusals as in
// ExistingSnapshot, with the "run a scan in the app first" wording) and
// builds the service with the snapshot's scan root, the system's homes,
// the current time and the exclusions stored beside the snapshot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "TarnwickCore/Analysis/GroupProposalService.hpp"
#include "TarnwickCore/Cleanup/CleanupPlan.hpp"
#include "twcleanup/ExistingSnapshot.hpp"
#include "twcleanup/Invocation.hpp"

namespace tw::cli {

struct ReportFlags {
  bool deep = false;
  std::optional<std::string> under;
  std::optional<std::string> ext;
  int64_t files = 50;
  std::optional<int64_t> minAgeDays;
  int64_t top = 30;
  bool children = false;
  std::optional<int64_t> minBytes;
  std::optional<std::string> path;

  static ReportFlags take(ArgumentList& args);
};

struct ReportSession {
  ReportFlags flags;
  ExistingSnapshot snapshot;
  std::shared_ptr<GroupProposalService> service;

  static ReportSession open(Invocation& run);
};

// The plan as the core renders it, aged against the current time, as one
// text on standard output.
void printPlan(const CleanupPlan& plan);

// The clock of the reports and the analyses, in whole seconds.
int64_t secondsSince1970();

// "analyze" after the shared preparation.
int runAnalyze(Invocation& run, ReportSession& session);

}  // namespace tw::cli
