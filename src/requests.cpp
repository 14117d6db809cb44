#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "follow.h"
#include "log_commands.h"
#include "log_records.h"
#include "render.h"
#include "site_records.h"
#include "text.h"

namespace quarnel {

namespace {

/// The most entries the instance sends in one answer, which --follow asks for unless --limit is given.
constexpr size_t requestsCap = 5000;

const std::vector<std::string> requestHeaders = {"TS", "STATUS", "METHOD", "PATH", "IP", "WHO"};
/// The widths of the columns but the last when rows are printed as they arrive: a time, a status, the
/// longest common method, a clipped path, an IPv4 address.
const std::vector<size_t> requestWidths = {17, 6, 7, 34, 15};

/// The command's flag values.
struct RequestsOptions {
  int64_t limit = 200;
  Day from;
  Day to;
  std::string find;
  bool follow = false;
  Duration followFor;
};

/// The query string: `limit` always, from, q and to when given, keys in alphabetical order.
std::string requestsQuery(const RequestsOptions& options, int64_t limit) {
  std::vector<std::pair<std::string, std::string>> pairs{{"limit", std::to_string(limit)}};
  if (!options.from.text.empty()) pairs.emplace_back("from", options.from.text);
  if (!options.find.empty()) pairs.emplace_back("q", options.find);
  if (!options.to.text.empty()) pairs.emplace_back("to", options.to.text);
  return formEncode(std::move(pairs));
}

/// Adds the table row of `entry`; who made the request is "bot" for a bot, else the subject, else the
/// kind of access, "-" when blank.
void addRequestRow(Grid& table, const RequestEntry& entry) {
  table.startLine();
  table.addTime(entry.Ts)
      .addNumber(entry.Status)
      .addClean(entry.Method)
      .addClipped(entry.Path, 34, true)
      .addDashed(entry.Ip);
  if (entry.Bot) {
    table.add("bot");
  } else {
    table.addClipped(entry.Subject.empty() ? entry.Access : entry.Subject, 24, true);
  }
}

}  // namespace

void requests(App& app, const Parsed<RequestsOptions>& line) {
  const RequestsOptions& options = line.options;
  const int64_t limit = options.follow && !line.given.contains("limit") ? int64_t{requestsCap} : options.limit;
  const std::string path = fmt::format("{}/requests?{}", sitePath(line.operands[0]), requestsQuery(options, limit));
  if (options.follow) {
    return followLog(app, followOf(app, path, static_cast<size_t>(limit), requestsCap, requestHeaders, requestWidths,
                                   options.followFor, addRequestRow));
  }
  printLog(app, path, requestHeaders, requestListMembers(), addRequestRow);
}

constexpr FlagSpec requestsFlags[] = {
    flag<&RequestsOptions::limit>("limit", "how many entries, newest first (the instance caps it at 5000)").atLeast(1),
    flag<&RequestsOptions::from>("from", "day", "earliest UTC day, YYYY-MM-DD"),
    flag<&RequestsOptions::to>("to", "day", "latest UTC day, YYYY-MM-DD"),
    flag<&RequestsOptions::find>("find", "only entries containing this text — an IP, an email, a path"),
    flag<&RequestsOptions::follow>("follow", "print new entries as they arrive, until interrupted"),
    flag<&RequestsOptions::followFor>("for", "with --follow, stop after this long: 90s, 10m, 1h or 2d")
        .needs<&RequestsOptions::follow>("follow"),
};

constinit const Command requestsCommand = {
    .words = {"requests"},
    .aliases = {"request"},
    .section = "operations",
    .usage = {{"requests <slug> [--limit N] [--from …] [--to …] [--find …]",
               "the request log: who was here, if it is enabled"}},
    .synopsis = "requests <slug> [--limit N] [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--find text]",
    .flags = requestsFlags,
    .operands = {Operand::Slug},
    .handler = handle<requests>,
};

}  // namespace quarnel
