#include "fleet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <syncstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client.h"
#include "doctor.h"
#include "json.h"
#include "render.h"
#include "terminal.h"
#include "text.h"
#include "waiting.h"

namespace quarnel {

namespace {

/// The width of the first problem in the table of sites.
constexpr size_t firstProblemWidth = 60;

/// The part of a listed site that the report needs.
struct ListedSite {
  std::string Slug;
  static const RecordShape<ListedSite>& shape() {
    static const auto s = RecordShape<ListedSite>().field("slug", &ListedSite::Slug);
    return s;
  }
};

/// What the report keeps of one site's checklist.
struct SiteResult {
  std::string slug;
  int problems = 0;
  int warnings = 0;
  /// The first "fail" row as "<check>: <detail>"; empty when there is none.
  std::string firstProblem;
  /// The site's rows, kept only where the report prints them: for --json, or when one failed.
  std::vector<Check> rows;
};

/// The instance's rows, and the slugs on its list when the list could be read.
struct InstanceSurvey {
  std::vector<Check> rows;
  std::optional<std::vector<std::string>> slugs;
};

/// The instance's rows, with a "site list" row of its own when the list answer cannot be decoded.
InstanceSurvey surveyInstance(Client& client) {
  InstanceSurvey survey;
  std::optional<std::string> answer;
  survey.rows = instanceChecks(client, &answer);
  if (!answer) return survey;
  std::vector<ListedSite> listed;
  try {
    if (!answer->empty()) listed = decode<std::vector<ListedSite>>(*answer);
  } catch (const Failure& e) {
    survey.rows.push_back({"site list", "fail", firstLine(e)});
    return survey;
  }
  survey.slugs.emplace();
  for (ListedSite& site : listed) survey.slugs->push_back(std::move(site.Slug));
  return survey;
}

SiteResult checkSite(Client& client, const std::string& slug, const FleetOptions& options, const Clock& clock,
                     bool keepRows) {
  SiteResult result;
  result.slug = slug;
  std::vector<Check> rows = siteChecks(client, slug, options.viaBase, options.probe, clock);
  for (const Check& row : rows) {
    if (row.Status == "warn") ++result.warnings;
    if (row.Status != "fail") continue;
    if (result.problems++ == 0) result.firstProblem = row.Name + ": " + row.Detail;
  }
  if (keepRows || result.problems > 0) result.rows = std::move(rows);
  return result;
}

/// A client of the same instance, settings and time limits as `admin`, with connections of its own:
/// a transport serves one thread at a time. It trusts through the admin client's store, read once.
std::unique_ptr<Client> workerClient(Client& admin, const Platform& platform) {
  const Resolved settings{admin.BaseURL,     admin.Token, admin.Prefix,   admin.URLSource,
                          admin.TokenSource, "",          admin.MaxAnswer};
  auto client = std::make_unique<Client>(settings, admin.Insecure, platform);
  client->transport().trustAs(admin.transport());
  return client;
}

/// How far the workers have got, as the thread that shows progress reads it.
struct Tally {
  std::mutex mutex;
  std::condition_variable changed;
  size_t done = 0;
  size_t withProblems = 0;
  std::exception_ptr failure;
};

/// Runs the checklist of every slug, up to `options.jobs` sites at a time, and returns the results in
/// the order of `slugs`, whatever order they finish in. The calling thread keeps the progress line.
std::vector<SiteResult> checkSites(App& app, Client& admin, const std::vector<std::string>& slugs,
                                   const FleetOptions& options) {
  std::vector<SiteResult> results(slugs.size());
  const size_t workers = std::min(options.jobs, slugs.size());
  std::atomic<size_t> next{0};
  Tally tally;
  const auto fail = [&](std::exception_ptr failure) {
    const std::lock_guard lock(tally.mutex);
    if (!tally.failure) tally.failure = std::move(failure);
  };
  // The first worker takes over the admin client, idle from here on, and its open connection; each
  // other one makes a client of its own when it starts. One that cannot leaves its sites to the others,
  // and the first always can, so that every site is checked before the report fails.
  const auto work = [&](size_t worker) {
    std::unique_ptr<Client> own;
    try {
      if (worker > 0) own = workerClient(admin, app.platform);
    } catch (...) {
      return fail(std::current_exception());
    }
    Client& client = worker > 0 ? *own : admin;
    std::osyncstream trace(app.err);
    trace << std::emit_on_flush;  // each request's trace lines reach the stream whole
    client.transport().traceTo(trace);
    for (size_t i; (i = next.fetch_add(1)) < slugs.size();) {
      std::exception_ptr failure;
      try {
        results[i] = checkSite(client, slugs[i], options, app.platform.now, app.globals.jsonOut);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard lock(tally.mutex);
        ++tally.done;
        if (results[i].problems > 0) ++tally.withProblems;
        if (failure && !tally.failure) tally.failure = failure;
      }
      tally.changed.notify_one();
    }
  };
  {
    // Declared before the threads, so that it is erased only once they are joined.
    ProgressLine progress(app.err, app.platform);
    const auto showTally = [&] {
      progress.show(fmt::format("checking sites: {} of {} · {} {} so far", tally.done, slugs.size(), tally.withProblems,
                                tally.withProblems == 1 ? "problem" : "problems"));
    };
    showTally();  // before any worker can finish a site
    std::vector<std::jthread> threads;
    {
      const EndingSignalsHeld held;  // the workers start with them blocked, and keep them so
      for (size_t worker = 0; worker < workers; ++worker) threads.emplace_back(work, worker);
    }
    std::unique_lock lock(tally.mutex);
    for (size_t shown = 0; shown != slugs.size(); shown = tally.done) {
      tally.changed.wait(lock, [&] { return tally.done != shown; });
      showTally();
    }
  }
  admin.transport().traceTo(app.err);  // its worker's stream ends here
  if (tally.failure) std::rethrow_exception(tally.failure);
  return results;
}

/// "ok", "N warning(s)" or "N problem(s)".
std::string resultOf(const SiteResult& site) {
  if (site.problems > 0) return fmt::format("{} problem(s)", site.problems);
  if (site.warnings > 0) return fmt::format("{} warning(s)", site.warnings);
  return "ok";
}

void printText(App& app, const std::string& instance, const InstanceSurvey& survey,
               const std::vector<SiteResult>& sites) {
  printChecks(app.out, survey.rows, app.platform);
  if (!survey.slugs) {
    app.out << fmt::format("\nthe sites of {} could not be listed\n", instance);
    return;
  }
  std::vector<Row> rows;
  size_t withProblems = 0;
  for (const SiteResult& site : sites) {
    rows.push_back({site.slug, resultOf(site), site.problems > 0 ? clip(site.firstProblem, firstProblemWidth) : "-"});
    if (site.problems > 0) ++withProblems;
  }
  app.out << '\n';
  table(app.out, {"SLUG", "RESULT", "FIRST PROBLEM"}, rows, colouredColumn(app.platform, 1, statusColour));
  for (const SiteResult& site : sites) {
    if (site.problems == 0) continue;
    app.out << fmt::format("\n{}: {} problem(s)\n", oneLine(site.slug), site.problems);
    printChecks(app.out, site.rows, app.platform);
  }
  app.out << fmt::format("\n{} of {} sites have problems on {}\n", withProblems, sites.size(), instance);
}

void printJSONReport(App& app, const std::string& instance, const InstanceSurvey& survey,
                     const std::vector<SiteResult>& sites, int problems) {
  nlohmann::ordered_json siteObjects = nlohmann::ordered_json::array();
  for (const SiteResult& site : sites) {
    siteObjects.push_back({{"checks", checksJSON(site.rows)}, {"problems", site.problems}, {"slug", site.slug}});
  }
  printValue(app.out, {{"checks", checksJSON(survey.rows)},
                       {"instance", instance},
                       {"problems", problems},
                       {"sites", std::move(siteObjects)}});
}

/// The instance's rows and every listed site's result.
struct FleetReport {
  InstanceSurvey survey;
  std::vector<SiteResult> sites;
};

/// The instance surveyed and every site on its list checked.
FleetReport checkFleet(App& app, Client& admin, const FleetOptions& options) {
  FleetReport report;
  {
    ProgressLine progress(app.err, app.platform);
    progress.show("checking the instance");
    report.survey = surveyInstance(admin);
  }
  if (report.survey.slugs) report.sites = checkSites(app, admin, *report.survey.slugs, options);
  return report;
}

/// What still fails: the instance's failing rows, then the slugs of the sites with a problem.
std::vector<std::string> stillFailing(const FleetReport& report) {
  std::vector<std::string> failing = failingChecks(report.survey.rows);
  for (const SiteResult& site : report.sites) {
    if (site.problems > 0) failing.push_back(site.slug);
  }
  return failing;
}

/// Checks again what failed in `report`: the whole fleet when the instance's own rows failed or its
/// sites could not be listed, else only the sites with a problem, whose results it replaces.
void recheckFailing(App& app, Client& admin, const FleetOptions& options, FleetReport& report) {
  if (problemCount(report.survey.rows) > 0 || !report.survey.slugs) {
    report = checkFleet(app, admin, options);
    return;
  }
  std::vector<std::string> slugs;
  std::vector<size_t> places;
  for (size_t i = 0; i < report.sites.size(); ++i) {
    if (report.sites[i].problems == 0) continue;
    slugs.push_back(report.sites[i].slug);
    places.push_back(i);
  }
  std::vector<SiteResult> again = checkSites(app, admin, slugs, options);
  for (size_t i = 0; i < places.size(); ++i) report.sites[places[i]] = std::move(again[i]);
}

}  // namespace

void doctorAll(App& app, const FleetOptions& options) {
  Client& admin = app.client();
  FleetReport report = checkFleet(app, admin, options);
  if (options.wait) {
    bool first = true;
    waitUntilHealthy(app, *options.wait, [&] {
      if (!first) recheckFailing(app, admin, options, report);
      first = false;
      return stillFailing(report);
    });
  }
  int problems = problemCount(report.survey.rows);
  for (const SiteResult& site : report.sites) problems += site.problems;
  if (app.globals.jsonOut) {
    printJSONReport(app, redactURL(admin.BaseURL), report.survey, report.sites, problems);
  } else {
    printText(app, redactURL(admin.BaseURL), report.survey, report.sites);
  }
  if (problems > 0) throw DoctorFailed(problems);
}

}  // namespace quarnel
