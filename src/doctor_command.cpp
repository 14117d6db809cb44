// `doctor`: the deployment checklist of one site, or with --all of every site, and its report.

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "doctor.h"
#include "errors.h"
#include "fleet.h"
#include "render.h"
#include "terminal.h"
#include "text.h"
#include "url.h"
#include "waiting.h"

namespace quarnel {

namespace {

/// The flags of `doctor`.
struct DoctorOptions {
  bool viaBase = false;
  // Passed on inverted: the checklist takes `probe`, so the default false means the hostnames are
  // requested.
  bool noProbe = false;
  bool all = false;
  int64_t jobs = defaultJobs;
  // Empty unless --wait was given, and then the checks run exactly once.
  Duration wait;
};

// `problems` has to be the "fail" count of `checks`. JSON output returns early, so the closing
// sentence never mixes into it.
void printReport(App& app, const std::string& slug, const std::vector<Check>& checks, int problems) {
  if (app.globals.jsonOut) {
    printValue(app.out, {{"checks", checksJSON(checks)},
                         {"instance", redactURL(app.client().BaseURL)},
                         {"problems", problems},
                         {"slug", slug}});
    return;
  }
  printChecks(app.out, checks, app.platform);
  if (problems > 0) {
    app.out << fmt::format("\n{} problem(s) on {}\n", problems, lineSafe(slug));
  } else {
    app.out << fmt::format("\n{} looks healthy on {}\n", lineSafe(slug), lineSafe(redactURL(app.client().BaseURL)));
  }
}

/// Shows on a terminal the check the checklist is waiting on.
CheckStarted showWaiting(ProgressLine& progress) {
  // The callback keeps a reference to `progress`, so it must not be called after that line object
  // is gone.
  return [&progress](const std::string& name) { progress.show("checking: " + name); };
}

}  // namespace

void doctor(App& app, const Parsed<DoctorOptions>& line) {
  const DoctorOptions& options = line.options;
  if (options.all) {
    // The cast to size_t cannot wrap a negative number, since a given --jobs is held to at least 1
    // by its flag declaration.
    return doctorAll(app, {options.viaBase, !options.noProbe, static_cast<size_t>(options.jobs), options.wait});
  }
  // Read only after the --all branch, because a line with --all carries no slug and the operand
  // list may be empty.
  const std::string& slug = line.operands[0];

  std::vector<Check> checks;
  // One round of the checklist. It overwrites `checks` each time, so the report printed afterwards
  // shows the latest round and not a mixture. The progress line lives only for the round and is
  // destroyed before the report is written.
  const auto check = [&] {
    ProgressLine progress(app.err, app.platform);
    checks = runDoctor(app.client(), slug, options.viaBase, !options.noProbe, app.platform.now, showWaiting(progress));
    return failingChecks(checks);
  };
  if (options.wait) {
    waitUntilHealthy(app, *options.wait, check);
  } else {
    check();
  }
  const int problems = problemCount(checks);
  printReport(app, slug, checks, problems);
  // Thrown after the report is printed: it carries the exit code 3 and adds no error line of its
  // own. Warnings alone do not lead here.
  if (problems > 0) throw DoctorFailed(problems);
}

constexpr FlagSpec doctorFlags[] = {
    flag<&DoctorOptions::viaBase>("via-base",
                                  "probe through the admin base URL with a Host header instead of the public "
                                  "hostname (local rehearsal, or before DNS exists)"),
    flag<&DoctorOptions::noProbe>("no-probe", "only inspect the site record; do not request the site's hostnames"),
    flag<&DoctorOptions::all>("all", "check every site on the instance instead of one"),
    flag<&DoctorOptions::jobs>("jobs", "how many sites are checked at a time, 1 to 256 (with --all)")
        .between(1, static_cast<int64_t>(maxJobs))
        .needs<&DoctorOptions::all>("all"),
    flag<&DoctorOptions::wait>("wait",
                               "run the checks again until every one passes or this long has passed: 90s, 10m, "
                               "1h or 2d"),
};

// --all checks every site instead of the one a slug names.
constexpr OperandSwitch everySite =
    operandSwitch<&DoctorOptions::all>("all", "doctor --all [--via-base] [--no-probe] [--jobs N]", {"jobs"});

// The slug is the one operand, unless --all is on, when `everySite` replaces that form of the
// command line. constinit makes the compiler refuse an initialiser that would have to run at
// startup.
constinit const Command doctorCommand = {
    .words = {"doctor"},
    .section = "operations",
    .usage = {{"doctor <slug> [--via-base] [--no-probe]", "run the deployment checklist against one site"}},
    .flags = doctorFlags,
    .operands = {Operand::Slug},
    .operandSwitch = &everySite,
    .handler = handle<doctor>,
};

}  // namespace quarnel
