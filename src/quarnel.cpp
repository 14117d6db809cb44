#include "quarnel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "app.h"
#include "command.h"
#include "commands.h"
#include "errors.h"
#include "jq_filter.h"
#include "json.h"
#include "render.h"
#include "terminal.h"
#include "text.h"
#include "version.h"

namespace quarnel {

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

constexpr std::string_view usageTail = R"(
precedence, per value: flag  >  environment  >  config file
  --url    > QUARNEL_URL          > the active context's url
  --token  > QUARNEL_ADMIN_TOKEN  > the active context's token
  --prefix > QUARNEL_PREFIX       > the active context's prefix > /_quarnel
QUARNEL_CONFIG overrides the config file's location.

exit codes: 0 ok · 1 usage or configuration · 2 API or transport error · 3 doctor found a problem
)";

/// Where a command's summary begins, counted from the end of the indent. The two longest
/// synopses that keep their summary on the same line take one more column, and a synopsis too
/// long for either has its summary on the next line.
constexpr size_t summaryColumn = 47;
constexpr size_t longSynopsis = 45;
constexpr size_t longestSharingItsLine = 46;
/// Where a global flag's help begins, counted from the end of the indent.
constexpr size_t globalHelpColumn = 20;

/// `text` followed by spaces up to `column` display columns.
std::string padded(std::string_view text, size_t column) {
  const size_t width = codePoints(text);
  return std::string(text) + std::string(column > width ? column - width : 0, ' ');
}

/// One command line of the usage text, and its summary.
std::string usageLine(const UsageLine& line) {
  const std::string indent = "  ";
  const size_t width = codePoints(line.synopsis);
  if (line.summary.empty()) return indent + std::string(line.synopsis) + "\n";
  if (width > longestSharingItsLine) {
    return indent + std::string(line.synopsis) + "\n" + std::string(indent.size() + summaryColumn, ' ') +
           std::string(line.summary) + "\n";
  }
  const size_t column = width < longSynopsis ? summaryColumn : summaryColumn + 1;
  return indent + padded(line.synopsis, std::max(column, width + 2)) + std::string(line.summary) + "\n";
}

/// The command sections of the usage text.
std::string commandSections() {
  std::string text;
  std::string_view section;
  for (const Command* command : commandTable()) {
    if (command->usage.empty()) continue;
    if (command->section != section) {
      section = command->section;
      text += "\n" + std::string(section) + "\n";
    }
    for (const UsageLine& line : command->usage) text += usageLine(line);
  }
  return text;
}

/// The global flags of the usage text.
std::string globalFlagLines() {
  std::string text = "\nglobal flags (accepted anywhere in the command line)\n";
  for (const GlobalFlag& flag : globalFlags()) {
    if (flag.help.empty()) continue;
    text += "  " + padded(flag.typed(), globalHelpColumn) + std::string(flag.help) + "\n";
  }
  return text;
}

void help(App& app, const Args&) { app.out << usageText(); }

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

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that the process was started without,
// so that no socket or file opened later takes its number and receives what is meant for the stream.
void occupyClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is the one just found closed.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
  }
}

}  // namespace

constinit const Command helpCommand = {.words = {"help"}, .arity = Arity::Unchecked, .handler = handle<help>};
constinit const Command versionCommand = {
    .words = {"version"},
    .section = "operations",
    .usage = {{"version", "this binary's version"}},
    .arity = Arity::Unchecked,
    .handler = handle<version>,
};

std::string usageText() {
  return fmt::format("quarnel — {}\n\nusage: quarnel {}\n", programPurpose, commandLineForm) + commandSections() +
         globalFlagLines() + std::string(usageTail);
}

int run(const Args& args, std::ostream& out, std::ostream& err) {
  occupyClosedStandardStreams();
  return run(args, out, err, systemPlatform());
}

int run(const Args& args, std::ostream& out, std::ostream& err, const Platform& platform) {
  SplitArgs split;
  try {
    split = splitGlobals(args);
  } catch (const UsageError& e) {
    return fail(err, e, 1);
  }
  if (split.globals.help || split.rest.empty()) {
    out << usageText();
    out.flush();
    return split.globals.help ? 0 : 1;
  }
  App app(split.globals, out, err, platform, commandTable());
  try {
    // Compiled before the command runs, so that an expression that does not compile sends nothing.
    const JqOutput jq(out, app.globals.jq, platform.stdoutIsTerminal);
    dispatch(app, commandTable(), split.rest);
    out.flush();
    if (!out) throw unwrittenOutput();
    return 0;
  } catch (const UsageError& e) {
    out.flush();
    return fail(err, e, 1);
  } catch (const FoundAndReported&) {
    out.flush();
    if (!out) return fail(err, unwrittenOutput(), 2);
    return 3;
  } catch (const Interrupted&) {
    out.flush();
    return interruptedExitCode;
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
  platform.in = &std::cin;
  platform.stdinIsTerminal = isatty(STDIN_FILENO) == 1;
  platform.stderrColumns = [] {
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<size_t>(size.ws_col) : size_t{0};
  };
  platform.ownsProcess = true;
  platform.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return platform;
}

}  // namespace quarnel
