#include "app.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "client.h"
#include "commands.h"
#include "config.h"
#include "errors.h"
#include "json.h"
#include "render.h"
#include "text.h"

namespace quarnel {

const char* const usageText =
    R"(quarnel — the admin client for a quarnel-gateway instance

usage: quarnel <command> [arguments] [flags]

contexts
  context add <name> --url <base> --token <tok>   store an instance in ~/.config/quarnel/config.json (0600)
  context list                                   list stored instances; the active one is starred
  context use <name>                             make one active
  context rm <name>                              forget one

sites
  site list                                      every site on the instance
  site get <slug>                                one site's whole record
  site add <slug> --host <h> --upstream <a:port>  create it, or change an existing one (read-modify-write)
  site set <slug> <key=value>…                   change named fields, keeping everything else
  site rm <slug> --yes                           delete it — PINs, links, tickets AND the audit log

access
  pin list <slug>                                every PIN, with why it does or does not work
  pin create <slug> [--label …] [--expires …] [--max-uses N] [--code …]
  pin revoke <slug> <code>                       close the door, keep the audit record
  link list <slug>                               every share link (never their URLs)
  link create <slug> [--label …] [--expires …] [--single-use]
  link rm <slug> <id>                            revoke one

review
  ticket list <slug> [--status open]             change requests from the Vireo-12 widget
  ticket show <slug> <id>                        one ticket, with the page edits attached
  ticket patch <slug> <id> [--status …] [--title …] [--body …]

operations
  audit <slug> [--limit N]                       who was let in, when, how, from where
  requests <slug> [--limit N] [--from …] [--to …] [--find …]
                                                 the request log: who was here, if it is enabled
  stats <slug> [--days N] [--from …] [--to …] [--top N]
                                                 audience: views, sessions, visitors, top pages
  stats <slug> --cohorts [--weeks N]             weekly retention of consented devices
  doctor <slug> [--via-base] [--no-probe]        run the deployment checklist against one site
  version                                        this binary's version

global flags (accepted anywhere in the command line)
  --url <base>        instance base URL, e.g. https://gateway.example.com
  --token <tok>       admin bearer token
  --prefix <path>     reserved prefix, when the instance does not use /_quarnel
  --context <name>    use a stored context that is not the active one
  --json              machine-readable output on every read command
  --insecure          skip TLS verification (local rehearsal only)

precedence, per value: flag  >  environment  >  config file
  --url    > QUARNEL_URL          > the active context's url
  --token  > QUARNEL_ADMIN_TOKEN  > the active context's token
  --prefix > QUARNEL_PREFIX       > the active context's prefix > /_quarnel
QUARNEL_CONFIG overrides the config file's location.

exit codes: 0 ok · 1 usage or configuration · 2 API or transport error · 3 doctor found a problem
)";

namespace {

#if defined(__linux__)
constexpr const char* buildOS = "linux";
#elif defined(__APPLE__)
constexpr const char* buildOS = "darwin";
#elif defined(_WIN32)
constexpr const char* buildOS = "windows";
#else
constexpr const char* buildOS = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* buildArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* buildArch = "arm64";
#elif defined(__i386__)
constexpr const char* buildArch = "386";
#elif defined(__arm__)
constexpr const char* buildArch = "arm";
#else
constexpr const char* buildArch = "unknown";
#endif

void help(App& app, const Args&) { app.out << usageText; }

void version(App& app, const Args&) {
  const std::string platform = fmt::format("{}/{}", buildOS, buildArch);
  if (!app.globals.jsonOut) {
    app.out << fmt::format("quarnel {} ({})\n", clientVersion, platform);
    return;
  }
  printValue(app.out, {{"platform", platform}, {"toolchain", QUARNEL_COMPILER}, {"version", clientVersion}});
}

// Output that could not be written (a full disk, a closed pipe) fails the run, whatever the command
// found: a table, a label block or a report that never arrived is not a success, nor a verdict.
Failure unwrittenOutput() {
  const int error = errno;
  return Failure("writing the output: " + std::string(error != 0 ? std::strerror(error) : "stream error"));
}

int fail(std::ostream& err, const std::exception& e, int code) {
  // Messages quote outside text; whatever slipped through uncleaned still cannot drive the terminal.
  err << "quarnel: " << cleanBlock(e.what()) << '\n';
  err.flush();
  return code;
}

}  // namespace

constinit const Command helpCommand = {.words = {"help"}, .handler = help};
constinit const Command versionCommand = {.words = {"version"}, .handler = version};

App::App(Globals g, std::ostream& o, std::ostream& e, const Platform& p)
    : globals(std::move(g)), out(o), err(e), platform(p) {}

App::~App() = default;

Client& App::client() {
  if (!client_) {
    client_ = std::make_unique<Client>(resolve(globals, platform), globals.insecure, platform);
    client_->transport().traceTo(err);
  }
  return *client_;
}

int run(const Args& args, std::ostream& out, std::ostream& err) { return run(args, out, err, systemPlatform()); }

int run(const Args& args, std::ostream& out, std::ostream& err, const Platform& platform) {
  SplitArgs split;
  try {
    split = splitGlobals(args);
  } catch (const UsageError& e) {
    return fail(err, e, 1);
  }
  if (split.globals.help || split.rest.empty()) {
    out << usageText;
    out.flush();
    return split.globals.help ? 0 : 1;
  }
  App app(split.globals, out, err, platform);
  try {
    dispatch(app, split.rest);
    out.flush();
    if (!out) throw unwrittenOutput();
    return 0;
  } catch (const UsageError& e) {
    out.flush();
    return fail(err, e, 1);
  } catch (const DoctorFailed&) {
    out.flush();
    if (!out) return fail(err, unwrittenOutput(), 2);
    return 3;
  } catch (const std::exception& e) {
    out.flush();
    return fail(err, e, 2);
  }
}

Platform systemPlatform() {
  Platform platform{[](const std::string& name) {
                      const char* v = std::getenv(name.c_str());
                      return std::string(v ? v : "");
                    },
                    systemNow,
                    {}};
  platform.stdoutIsTerminal = isatty(STDOUT_FILENO) == 1;
  platform.stderrIsTerminal = isatty(STDERR_FILENO) == 1;
  platform.stderrColumns = [] {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<size_t>(size.ws_col) : size_t{0};
  };
  platform.ownsProcess = true;
  platform.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return platform;
}

}  // namespace quarnel
