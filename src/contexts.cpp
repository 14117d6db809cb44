// The context commands: store, list, select and forget instances in the configuration file.
#include <fmt/format.h>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "config.h"
#include "errors.h"
#include "json.h"
#include "render.h"
#include "text.h"
#include "url.h"

namespace quarnel {

namespace {

// An empty prefix is stored as it is and only stands for the default, which `resolve` falls back
// to as well.
std::string shownPrefix(const Context& c) { return c.Prefix.empty() ? defaultPrefix : c.Prefix; }

/// The flags of `context add`.
struct ContextAddOptions {
  bool use = true;
};

}  // namespace

// Settles and checks the URL and token before taking the lock, so refused input never waits for
// another run or touches the file.
void contextAdd(App& app, const Parsed<ContextAddOptions>& line) {
  if (trim(line.operands[0]).empty()) throw UsageError(contextAddCommand.usageError());
  const std::string name(trim(line.operands[0]));
  // An empty flag value counts as absent here, so `--url ""` falls back to the environment.
  std::string url = app.globals.url.empty() ? app.platform.getenv("QUARNEL_URL") : app.globals.url;
  if (url.empty()) throw UsageError("context add needs --url (or QUARNEL_URL in the environment)");
  const std::string token = app.globals.token.empty() ? app.platform.getenv("QUARNEL_ADMIN_TOKEN") : app.globals.token;
  // What is stored is used by every later command: refused now, not at each use.
  checkBaseURL(url, app.globals.url.empty() ? "env QUARNEL_URL" : "flag --url");
  checkToken(token, app.globals.token.empty() ? "env QUARNEL_ADMIN_TOKEN" : "flag --token");
  while (!url.empty() && url.back() == '/') url.pop_back();

  // Taken before the load and held until return: two runs that both loaded first would each save
  // their own copy, and the later save would drop the earlier change. The lock sits on a separate
  // ".lock" file because `saveConfig` renames a new file over the configuration.
  ConfigLock lock(app.platform);
  LoadedConfig loaded = loadConfig(app.platform);
  Config& config = loaded.config;
  const Context updated{name, url, token, app.globals.prefix};
  // `find` ignores case, so adding "Prod" where "prod" exists overwrites that entry, spelling
  // included, instead of appending a second one that `find` would never reach.
  if (Context* existing = config.find(name)) {
    *existing = updated;
  } else {
    config.Contexts.push_back(updated);
  }
  // With `use` off, the context still becomes current when none is, since `resolve` picks no
  // context by itself while `Current` is empty.
  if (line.options.use || config.Current.empty()) config.Current = name;
  const std::string path = saveConfig(app.platform, config);
  app.out << fmt::format("saved context {} to {} (mode 0600)\n", quote(name), path);
  if (token.empty()) app.err << "note: no token stored — pass QUARNEL_ADMIN_TOKEN or --token per command\n";
}

// Needs no lock: `saveConfig` swaps the file in by rename, so a reader gets either the old content
// or the new, not a mix.
void contextList(App& app, const Args&) {
  LoadedConfig loaded = loadConfig(app.platform);
  const Config& config = loaded.config;
  const auto isCurrent = [&](const Context& c) { return equalFold(c.Name, config.Current); };
  if (app.globals.jsonOut) {
    OrderedJson rows = OrderedJson::array();
    for (const Context& c : config.Contexts) {
      // The token itself stays out of both output forms; they tell only whether one is stored.
      rows.push_back({{"name", c.Name},
                      {"url", redactURL(c.URL)},
                      {"prefix", shownPrefix(c)},
                      {"tokenStored", !c.Token.empty()},
                      {"current", isCurrent(c)}});
    }
    printValue(app.out, {{"contexts", std::move(rows)}, {"path", loaded.path}});
    return;
  }
  std::vector<Row> rows;
  for (const Context& c : config.Contexts) {
    rows.push_back({isCurrent(c) ? "*" : "", c.Name, redactURL(c.URL), shownPrefix(c), c.Token.empty() ? "no" : "yes"});
  }
  table(app.out, {"", "NAME", "URL", "PREFIX", "TOKEN"}, rows);
  if (!rows.empty()) app.out << "\n" << loaded.path << "\n";
}

void contextUse(App& app, const Args& args) {
  ConfigLock lock(app.platform);
  LoadedConfig loaded = loadConfig(app.platform);
  const Context* found = loaded.config.find(args[0]);
  if (!found) throw UsageError(fmt::format("no context named {} in {}", quote(args[0]), loaded.path));
  const Context chosen = *found;
  // Stores the entry's own spelling: `context use PROD` on an entry "prod" writes "prod".
  loaded.config.Current = chosen.Name;
  saveConfig(app.platform, loaded.config);
  app.out << fmt::format("using {} ({})\n", lineSafe(chosen.Name), lineSafe(redactURL(chosen.URL)));
}

void contextRm(App& app, const Args& args) {
  ConfigLock lock(app.platform);
  LoadedConfig loaded = loadConfig(app.platform);
  // A failed removal throws before the save, leaving the file as it was.
  if (!loaded.config.remove(args[0])) {
    throw UsageError(fmt::format("no context named {} in {}", quote(args[0]), loaded.path));
  }
  saveConfig(app.platform, loaded.config);
  app.out << fmt::format("removed {}\n", lineSafe(args[0]));
  // `remove` may have moved the selection: with a, b and c stored and b current, removing b prints
  // "using a". After the last context goes, `Current` is empty and the line is left out.
  if (!loaded.config.Current.empty()) app.out << fmt::format("using {}\n", lineSafe(loaded.config.Current));
}

constexpr FlagSpec contextAddFlags[] = {
    flag<&ContextAddOptions::use>("use", "make it the active context"),
};

// `constinit` makes the compiler reject an initialiser that would need to run at startup, so
// static objects in other source files can refer to this command whatever their initialisation
// order.
constinit const Command contextAddCommand = {
    .words = {"context", "add"},
    .section = "contexts",
    .usage = {{"context add <name> --url <base> --token <tok>",
               "store an instance in ~/.config/quarnel/config.json (0600)"}},
    .flags = contextAddFlags,
    .operands = {Operand::Name},
    .handler = handle<contextAdd>,
};

constinit const Command contextListCommand = {
    .words = {"context", "list"},
    .aliases = {"ls"},
    .section = "contexts",
    .usage = {{"context list", "list stored instances; the active one is starred"}},
    .handler = handle<contextList>,
};

constinit const Command contextUseCommand = {
    .words = {"context", "use"},
    .section = "contexts",
    .usage = {{"context use <name>", "make one active"}},
    .operands = {Operand::Context},
    .handler = handle<contextUse>,
};

// `contextRm` reads `args[0]` without checking the count, so the handler and the operand declared
// here must change together.
constinit const Command contextRmCommand = {
    .words = {"context", "rm"},
    .aliases = {"remove"},
    .section = "contexts",
    .usage = {{"context rm <name>", "forget one"}},
    .operands = {Operand::Context},
    .handler = handle<contextRm>,
};

}  // namespace quarnel
