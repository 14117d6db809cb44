// Sites as code: `site export` writes the instance's sites as a file, `site diff` says what applying a
// file would change, and `site apply` carries that plan out, one request per site that changes.
#include <algorithm>
#include <istream>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "errors.h"
#include "render.h"
#include "schema.h"
#include "site_file.h"
#include "site_plan.h"
#include "site_records.h"
#include "terminal.h"
#include "text.h"

namespace quarnel {

namespace {

/// The flags of `site diff`.
struct SiteDiffOptions {
  bool prune = false;
};

/// The flags of `site apply`.
struct SiteApplyOptions {
  bool prune = false;
  bool yes = false;
  bool dryRun = false;
};

/// The client secrets of a plan, by the environment variable each comes from.
using Secrets = std::map<std::string, std::string>;

/// The record of the site `slug` on the instance. Throws UsageError when there is none.
OrderedJson instanceRecord(Client& client, const std::string& slug) {
  std::string body;
  try {
    body = client.get(sitePath(slug));
  } catch (const APIError& e) {
    if (e.Status == 404) throw UsageError(fmt::format("no site {} on this instance", quote(slug)));
    throw;
  }
  OrderedJson record;
  eachSiteRecord("[" + body + "]", [&](OrderedJson& read, const std::string&) { record = std::move(read); });
  return record;
}

void siteExport(App& app, const Args& slugs) {
  const std::set<std::string> named(slugs.begin(), slugs.end());
  for (const std::string& slug : named) sitePath(slug);
  std::vector<OrderedJson> sites;
  Client& client = app.client();
  if (named.empty()) {
    eachSiteRecord(client.get("/sites"),
                   [&](const OrderedJson& record, const std::string&) { sites.push_back(fileSite(record)); });
  } else {
    for (const std::string& slug : named) sites.push_back(fileSite(instanceRecord(client, slug)));
  }
  std::stable_sort(sites.begin(), sites.end(), [](const OrderedJson& a, const OrderedJson& b) {
    return a["slug"].get_ref<const std::string&>() < b["slug"].get_ref<const std::string&>();
  });
  writeSiteFile(app.out, sites);
}

/// The sites of the file `name` ("-" for standard input), checked whole.
std::vector<FileSite> readFile(const std::string& name, const Platform& platform) {
  return parseSiteFile(readSiteFileText(name, platform), name == "-" ? "standard input" : name);
}

/// The plan of `file` against the instance's sites, from one read of the site list.
Plan planOf(App& app, const std::vector<FileSite>& file, bool prune) {
  Planner planner(file, prune);
  eachSiteRecord(app.client().get("/sites"),
                 [&](OrderedJson& record, const std::string& inexact) { planner.record(std::move(record), inexact); });
  return planner.finish();
}

/// Prints `plan` (with --json, as JSON). Throws FoundAndReported when it would change anything.
void showPlan(App& app, const Plan& plan) {
  if (app.globals.jsonOut) {
    printValue(app.out, planJSON(plan));
  } else {
    printPlan(app.out, plan, colourWanted(app.platform));
  }
  if (plan.changes()) throw FoundAndReported("the plan has changes");
}

void siteDiff(App& app, const Parsed<SiteDiffOptions>& line) {
  const std::vector<FileSite> file = readFile(line.operands[0], app.platform);
  showPlan(app, planOf(app, file, line.options.prune));
}

// ---- site apply ----

/// The secrets the plan sends, read from the environment. Throws UsageError naming the field of one
/// whose variable is unset or empty.
Secrets secretsOf(const Plan& plan, const Platform& platform) {
  Secrets secrets;
  for (const SiteStep& step : plan.steps) {
    for (const FieldChange& change : step.changes) {
      const std::string& name = change.wanted->fromEnv;
      if (name.empty() || secrets.contains(name)) continue;
      std::string value = platform.getenv(name);
      if (value.empty()) {
        throw UsageError(fmt::format("{}: the environment has no {} (or it is empty); nothing was changed",
                                     fieldPlace(step.fileSite->index, change.wanted->field->path), name));
      }
      secrets.emplace(name, std::move(value));
    }
  }
  return secrets;
}

/// Refuses to add a site that `site add` would refuse: one without a host or an upstream host.
void refuseIncompleteNewSites(const Plan& plan) {
  for (const SiteStep& step : plan.steps) {
    if (step.kind != StepKind::Add) continue;
    bool hosts = false;
    bool upstream = false;
    for (const FieldChange& change : step.changes) {
      const std::string_view path = change.wanted->field->path;
      hosts = hosts || (path == "hosts" && !change.wanted->value.empty());
      upstream = upstream || path == "upstream.host";
    }
    if (hosts && upstream) continue;
    throw UsageError(fmt::format(
        "sites[{}]: {} is not on the instance, and a new site needs hosts and upstream.host; nothing was changed",
        step.fileSite->index, quote(step.slug)));
  }
}

/// Refuses a plan that would send back a record holding a number that would not go back unchanged.
void refuseInexact(const Plan& plan) {
  for (const SiteStep& step : plan.steps) {
    if (step.inexact.empty()) continue;
    throw Failure(fmt::format(
        "the instance's site record {} holds the number {}, which this client cannot send back unchanged; nothing "
        "was changed",
        quote(step.slug), step.inexact));
  }
}

constexpr std::string_view pruneWarning =
    "--prune removes {} that the file does not hold, each with every PIN, share link and ticket,\n"
    "and THE AUDIT LOG — who reviewed the site, when and how:\n";

/// Asks for the removals of `plan`, unless --yes gave them: at a terminal a person types yes, and
/// anywhere else the run stops. Throws UsageError, before anything is sent, when they are refused.
void confirmRemovals(App& app, const Plan& plan, bool yes, bool canAsk) {
  std::vector<std::string> removed;
  for (const SiteStep& step : plan.steps) {
    if (step.kind == StepKind::Remove) removed.push_back(step.slug);
  }
  if (removed.empty() || yes) return;
  const std::string sites = removed.size() == 1 ? "1 site" : fmt::format("{} sites", removed.size());
  std::string warning = fmt::format(pruneWarning, sites);
  for (const std::string& slug : removed) warning += "  " + lineSafe(slug) + "\n";
  app.err << warning;
  if (!canAsk) throw UsageError(fmt::format("refusing to remove {} without --yes; nothing was changed", sites));
  app.err << "Type yes to remove them: ";
  app.err.flush();
  std::string answer;
  std::getline(*app.platform.in, answer);
  if (trim(answer) != "yes") throw UsageError("the removals were not confirmed; nothing was changed");
}

/// `value` as the record takes it: a secret from the environment read in place of its null.
const OrderedJson& sentValue(const FileField& field, const Secrets& secrets, OrderedJson& scratch) {
  if (field.fromEnv.empty()) return field.value;
  scratch = secrets.at(field.fromEnv);
  return scratch;
}

/// `message` with every secret of `step` replaced, should an answer quote one.
std::string redacted(std::string message, const SiteStep& step, const Secrets& secrets) {
  for (const FieldChange& change : step.changes) {
    if (change.wanted->fromEnv.empty()) continue;
    const std::string& secret = secrets.at(change.wanted->fromEnv);
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at)) {
      message.replace(at, secret.size(), "[redacted]");
    }
  }
  return message;
}

/// Sends one step: a new site as `site add` creates it, a change as `site set` makes it (the record as
/// read with the changed fields written into it), a removal as `site rm` makes it. Returns what was done.
std::string applyStep(Client& client, SiteStep& step, const Secrets& secrets) {
  const std::string path = sitePath(step.slug);
  OrderedJson scratch;
  switch (step.kind) {
    case StepKind::Add: {
      OrderedJson body = OrderedJson::object();
      for (const FieldChange& change : step.changes) {
        setPath(body, change.wanted->field->path, sentValue(*change.wanted, secrets, scratch));
      }
      client.send("PUT", path, body);
      return "added " + lineSafe(step.slug);
    }
    case StepKind::Change:
      for (const FieldChange& change : step.changes) {
        setPath(step.record, change.wanted->field->path, sentValue(*change.wanted, secrets, scratch));
      }
      client.send("PUT", path, step.record);
      return fmt::format("updated {}: {}", lineSafe(step.slug), fieldCount(step));
    case StepKind::Remove: client.send("DELETE", path); return "removed " + lineSafe(step.slug);
    case StepKind::Keep: break;
  }
  return "";
}

/// A step as a message names it: "change docs".
std::string stepName(const SiteStep& step) {
  const std::string_view verb = step.kind == StepKind::Add      ? "add"
                                : step.kind == StepKind::Change ? "change"
                                                                : "remove";
  return fmt::format("{} {}", verb, lineSafe(step.slug));
}

/// The steps from `first` on, as the message of a stop names them.
std::string stepsLeft(const std::vector<SiteStep*>& steps, size_t first) {
  constexpr size_t named = 10;
  std::vector<std::string> names;
  for (size_t i = first; i < steps.size() && names.size() < named; ++i) names.push_back(stepName(*steps[i]));
  if (steps.size() - first > named) names.push_back(fmt::format("and {} more", steps.size() - first - named));
  return join(names, ", ");
}

/// Carries out the steps of `plan` in order, printing each as it is made; at the first failure, stops
/// with what was done and what was not.
void carryOut(App& app, Plan& plan, const Secrets& secrets) {
  std::vector<SiteStep*> steps;
  for (SiteStep& step : plan.steps) {
    if (step.kind != StepKind::Keep) steps.push_back(&step);
  }
  Client& client = app.client();
  for (size_t i = 0; i < steps.size(); ++i) {
    std::string done;
    try {
      done = applyStep(client, *steps[i], secrets);
    } catch (const std::exception& e) {
      throw Failure(fmt::format("stopped at {} ({} of {} steps done): {}\n  not done: {}", stepName(*steps[i]), i,
                                steps.size(), redacted(e.what(), *steps[i], secrets), stepsLeft(steps, i)));
    }
    app.out << done << '\n';
    app.out.flush();
  }
}

/// Notes the sites only on the instance that the run kept.
void noteKept(App& app, const Plan& plan) {
  const size_t kept = static_cast<size_t>(
      std::count_if(plan.steps.begin(), plan.steps.end(), [](const SiteStep& s) { return s.kind == StepKind::Keep; }));
  if (kept == 0) return;
  app.err << fmt::format("note: {} only on the instance {} kept; --prune removes {}\n",
                         kept == 1 ? "1 site" : fmt::format("{} sites", kept), kept == 1 ? "was" : "were",
                         kept == 1 ? "it" : "them");
}

void siteApply(App& app, const Parsed<SiteApplyOptions>& line) {
  const std::string& name = line.operands[0];
  const std::vector<FileSite> file = readFile(name, app.platform);
  Plan plan = planOf(app, file, line.options.prune);
  if (line.options.dryRun) return showPlan(app, plan);
  if (plan.changes()) {
    refuseIncompleteNewSites(plan);
    const Secrets secrets = secretsOf(plan, app.platform);
    refuseInexact(plan);
    const Platform& platform = app.platform;
    const bool canAsk = name != "-" && platform.in && platform.stdinIsTerminal && platform.stderrIsTerminal;
    confirmRemovals(app, plan, line.options.yes, canAsk);
    carryOut(app, plan, secrets);
  } else {
    app.out << "no changes\n";
  }
  noteKept(app, plan);
}

}  // namespace

constinit const Command siteExportCommand = {
    .words = {"site", "export"},
    .manualSection = "SITES AS CODE",
    .synopsis = "site export [<slug>…]",
    .operands = {Operand::Slug},
    .arity = Arity::AnyOfLast,
    .refusesFlags = true,
    .handler = handle<siteExport>,
};

constexpr FlagSpec siteDiffFlags[] = {
    flag<&SiteDiffOptions::prune>("prune", "plan to remove the sites the file does not hold"),
};

constinit const Command siteDiffCommand = {
    .words = {"site", "diff"},
    .manualSection = "SITES AS CODE",
    .synopsis = "site diff <file> [--prune]",
    .flags = siteDiffFlags,
    .operands = {Operand::File},
    .handler = handle<siteDiff>,
};

constexpr FlagSpec siteApplyFlags[] = {
    flag<&SiteApplyOptions::prune>("prune", "remove the sites the file does not hold, audit logs and all"),
    flag<&SiteApplyOptions::yes>("yes", "confirm the removals of --prune without asking"),
    flag<&SiteApplyOptions::dryRun>("dry-run", "only print the plan, as site diff does"),
};

constinit const Command siteApplyCommand = {
    .words = {"site", "apply"},
    .manualSection = "SITES AS CODE",
    .synopsis = "site apply <file> [--prune] [--yes] [--dry-run]",
    .flags = siteApplyFlags,
    .operands = {Operand::File},
    .handler = handle<siteApply>,
};

}  // namespace quarnel
