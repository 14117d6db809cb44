#include "manpage.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "command.h"
#include "errors.h"
#include "flags.h"
#include "text.h"

namespace quarnel {

namespace {

/// Where the page puts a section of prose.
enum class Place {
  BeforeCommands,  // a section of its own before COMMANDS
  UnderCommands,   // a subsection after the commands
  AfterFlags,      // a section of its own after GLOBAL FLAGS
};

/// A section of the page whose text is a piece of the README.
struct Prose {
  std::string_view heading;
  Place place;
};

/// Every section of prose, in the page's order; the README marks each of them once.
constexpr Prose proseSections[] = {
    {"DESCRIPTION", Place::BeforeCommands},
    {"SITES AS CODE", Place::UnderCommands},
    {"CHECKING EVERY SITE", Place::UnderCommands},
    {"WAITING AND FOLLOWING", Place::UnderCommands},
    {"FILTERING JSON", Place::AfterFlags},
    {"CONFIGURATION", Place::AfterFlags},
    {"ENVIRONMENT", Place::AfterFlags},
    {"FILES", Place::AfterFlags},
    {"EXIT STATUS", Place::AfterFlags},
    {"TERMINAL", Place::AfterFlags},
    {"SECURITY", Place::AfterFlags},
    {"SHELL COMPLETION", Place::AfterFlags},
    {"REQUEST TRACING", Place::AfterFlags},
};

constexpr std::string_view openMark = "<!-- man: ";
constexpr std::string_view closeMark = "<!-- /man -->";
constexpr std::string_view markEnd = " -->";

using Pieces = std::map<std::string, std::string, std::less<>>;

bool isProseHeading(std::string_view heading) {
  return std::ranges::any_of(proseSections, [&](const Prose& prose) { return prose.heading == heading; });
}

/// The pieces of `readme` marked for the page, by the heading each is marked with.
Pieces markedPieces(std::string_view readme) {
  Pieces pieces;
  std::string* open = nullptr;
  for (const std::string_view line : split(readme, '\n')) {
    const std::string_view text = trim(line);
    if (startsWith(text, openMark) && text.ends_with(markEnd) && !open) {
      const std::string_view heading = text.substr(openMark.size(), text.size() - openMark.size() - markEnd.size());
      if (!isProseHeading(heading))
        throw Failure(fmt::format("README.md marks {}, a section quarnel(1) does not have", quote(heading)));
      const auto [piece, added] = pieces.try_emplace(std::string(heading));
      if (!added) throw Failure(fmt::format("README.md marks {} twice for quarnel(1)", quote(heading)));
      open = &piece->second;
    } else if (text == closeMark && open) {
      open = nullptr;
    } else if (startsWith(text, "<!-- man") || startsWith(text, "<!-- /man")) {
      throw Failure(fmt::format("README.md has {} where it is not expected", quote(text)));
    } else if (open) {
      *open += std::string(line) + "\n";
    }
  }
  if (open) throw Failure("README.md does not close a section it marks for quarnel(1)");
  return pieces;
}

/// A tagged paragraph: `tag` in bold, then `text` when there is any.
std::string tagged(std::string_view tag, std::string_view text) {
  std::string out = fmt::format(".TP\n\\fB{}\\fR\n", roffEscape(tag));
  if (!text.empty()) out += roffEscape(text) + "\n";
  return out;
}

/// How the manual page writes the value `flag` takes: its placeholder, or the word of its kind.
std::string valueOf(const FlagSpec& flag) {
  const auto placeholder = [&](std::string_view word) {
    return fmt::format("\\fI{}\\fR", roffEscape(flag.placeholder.empty() ? word : flag.placeholder));
  };
  switch (flag.kind) {
    case FlagKind::Text: return " " + placeholder("text");
    case FlagKind::Integer: return " " + placeholder("N");
    case FlagKind::Repeatable: return " " + placeholder("list");
    case FlagKind::Duration: return " " + placeholder("duration");
    case FlagKind::Optional: return "[=" + placeholder("text") + "]";
    case FlagKind::Boolean: break;
  }
  return "";
}

/// The aliases and every flag of `command`, each flag with its help text and any default worth
/// telling, indented under the command's entry.
std::string flagList(const Command& command) {
  if (command.flags.empty() && command.aliases.empty()) return "";
  std::string out = ".RS\n";
  if (!command.aliases.empty()) {
    std::vector<std::string> aliases;
    for (const std::string_view alias : command.aliases) aliases.push_back("\\fB" + roffEscape(alias) + "\\fR");
    out += fmt::format(".PP\nAlso spelt {}.\n", join(aliases, ", "));
  }
  for (const FlagSpec& flag : command.flags) {
    out += fmt::format(".TP\n\\fB\\-\\-{}\\fR{}\n{}", roffEscape(flag.name), valueOf(flag), roffEscape(flag.help));
    const std::string byDefault = flag.defaultValue();
    out += byDefault.empty() ? "\n" : fmt::format(" (default: {})\n", roffEscape(byDefault));
  }
  return out + ".RE\n";
}

/// The commands the usage text leaves out that stand under the section `heading`: each one's synopsis,
/// aliases and flags, from its declaration.
std::string commandsBeyondUsage(std::span<const Command* const> commands, std::string_view heading) {
  std::string out;
  for (const Command* command : commands) {
    if (command->manualSection == heading) out += tagged(command->synopsis, "") + flagList(*command);
  }
  return out;
}

/// The sections of prose that the page puts at `place`, from `pieces`, each followed by the commands
/// beyond the usage text declared under it.
std::string proseAt(Place place, const Pieces& pieces, std::span<const Command* const> commands) {
  std::string out;
  for (const Prose& prose : proseSections) {
    if (prose.place != place) continue;
    const auto piece = pieces.find(prose.heading);
    if (piece == pieces.end()) {
      throw Failure(fmt::format("README.md marks no section {} for quarnel(1)", quote(prose.heading)));
    }
    out += (place == Place::UnderCommands ? ".SS " : ".SH ") + roffHeading(prose.heading) + "\n" +
           roffFromMarkdown(piece->second) + commandsBeyondUsage(commands, prose.heading);
  }
  return out;
}

/// The commands that the usage text lists, a subsection for each of their sections, each command's
/// usage lines followed by its aliases and flags.
std::string commandSections(std::span<const Command* const> commands) {
  std::string out = ".SH COMMANDS\n";
  std::string_view section;
  for (const Command* command : commands) {
    if (command->usage.empty()) continue;
    if (command->section != section) {
      section = command->section;
      out += ".SS " + roffHeading(section) + "\n";
    }
    for (const UsageLine& line : command->usage) out += tagged(line.synopsis, line.summary);
    out += flagList(*command);
  }
  return out;
}

std::string globalFlagSection() {
  std::string out = ".SH \"GLOBAL FLAGS\"\nAccepted anywhere in the command line.\n";
  for (const GlobalFlag& flag : globalFlags()) {
    if (flag.help.empty()) continue;
    out += tagged(flag.typed(), flag.help);
  }
  return out;
}

}  // namespace

std::string manPage(std::span<const Command* const> commands, std::string_view version, std::string_view readme) {
  const Pieces pieces = markedPieces(readme);
  const std::string header = fmt::format(
      ".\\\" quarnel(1), made from the command declarations and README.md of quarnel {0} at build time; edit "
      "those, not this file.\n.TH QUARNEL 1 \"\" \"quarnel {0}\" \"User Commands\"\n.nh\n.ad l\n",
      version);
  return header + fmt::format(".SH NAME\nquarnel \\- {}\n", roffEscape(programPurpose)) +
         fmt::format(".SH SYNOPSIS\n\\fBquarnel\\fR {}\n", roffEscape(commandLineForm)) +
         proseAt(Place::BeforeCommands, pieces, commands) + commandSections(commands) +
         proseAt(Place::UnderCommands, pieces, commands) + globalFlagSection() +
         proseAt(Place::AfterFlags, pieces, commands);
}

}  // namespace quarnel
