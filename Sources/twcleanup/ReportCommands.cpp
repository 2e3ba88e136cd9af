// The report commands: from an existing snapshot and without any network
// access, the texts the analysis engine gives a model and the rules plan.
#include <ctime>
#include <string>

#include "TarnwickCore/Cleanup/LiveProbe.hpp"
#include "TarnwickCore/Cleanup/PlanReport.hpp"
#include "twcleanup/Commands.hpp"
#include "twcleanup/ReportSession.hpp"
#include "twcleanup/ToolExit.hpp"
#include "twcleanup/ToolOutput.hpp"

namespace tw::cli {
namespace {

// Chooses the report by the command word. What matches no branch is handled as "stat", so a new
// report command needs its own branch above that point.
std::string reportText(const std::string& command, ReportSession& session) {
  const ReportFlags& flags = session.flags;
  const GroupProposalService& service = *session.service;
  const std::string& scanRoot = session.snapshot.scanRoot;
  if (command == "rules") {
    return CleanupPlanReport::render(service.analyze(nullptr), secondsSince1970());
  }
  if (command == "inventory") return flags.deep ? service.deepInventoryText() : service.promptText();
  if (command == "top") return service.topFilesText(flags.files, flags.under, flags.ext, flags.minAgeDays);
  if (command == "dirs") return service.dirsText(flags.under.value_or(scanRoot), flags.top, flags.children);
  // The default of 16384 bytes is filled in here, not in ReportFlags::take(), which leaves the
  // field empty when no number was given.
  if (command == "residue") return service.residueText(flags.under.value_or(scanRoot), flags.minBytes.value_or(16384));
  if (command == "apps") return service.appsText();
  // Without --path this lists the scan root; "stat" has no such default and refuses with status
  // 64.
  if (command == "ls") return LiveFSProbe::ls(flags.path.value_or(scanRoot), scanRoot);
  // stat
  if (!flags.path) refuse("stat needs --path\n", kExitUsage);
  return LiveFSProbe::stat(*flags.path, scanRoot);
}

}  // namespace

ReportFlags ReportFlags::take(ArgumentList& args) {
  ReportFlags flags;
  flags.deep = args.takeBool("--deep");
  flags.under = args.takePath("--under");
  flags.ext = args.takeValue("--ext");
  flags.files = args.takeNumber("--files").value_or(50);
  // Kept optional, unlike --files and --top, so the service can tell no age limit from a limit of
  // 0.
  flags.minAgeDays = args.takeNumber("--min-age-days");
  flags.top = args.takeNumber("--top").value_or(30);
  flags.children = args.takeBool("--children");
  flags.minBytes = args.takeNumber("--min-bytes");
  flags.path = args.takePath("--path");
  return flags;
}

ReportSession ReportSession::open(Invocation& run) {
  ReportSession session;
  // Taken before the snapshot is opened, because ExistingSnapshot::open() reads its path as the
  // first positional argument of what is left.
  session.flags = ReportFlags::take(run.args);
  session.snapshot = ExistingSnapshot::open(run.args, kRunAScanInTheApp, /*readOnly=*/false);
  // The service is given the store object itself. That object sits behind a unique_ptr, so its
  // address stays the same when the session is moved. `service` is declared after `snapshot` and
  // so is destroyed before it.
  session.service = std::make_shared<GroupProposalService>(*session.snapshot.store, session.snapshot.scanRoot,
                                                           std::nullopt, secondsSince1970());
  return session;
}

void printPlan(const CleanupPlan& plan) { printLine(CleanupPlanReport::render(plan, secondsSince1970())); }

int64_t secondsSince1970() { return static_cast<int64_t>(std::time(nullptr)); }

int runReport(Invocation& run) {
  ReportSession session = ReportSession::open(run);
  // "analyze" prints its own output and chooses its own status. It must leave here, since
  // reportText() would treat the word as "stat".
  if (run.command == "analyze") return runAnalyze(run, session);
  printLine(reportText(run.command, session));
  return kExitOK;
}

}  // namespace tw::cli
