#include "manpage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "command.h"
#include "commands.h"
#include "errors.h"
#include "text.h"

namespace quarnel {

namespace {

/// One line of the usage text's two-column lists: what is typed, and what it does.
struct Entry {
  std::string synopsis;
  std::string description;
};

/// A paragraph of the usage text: its first line, and the list entries under it.
struct Block {
  std::string heading;
  std::vector<Entry> entries;
  /// The lines under the heading as they stand.
  std::vector<std::string> lines;
};

/// The paragraphs of `usage`, split at empty lines.
std::vector<Block> blocksOf(std::string_view usage) {
  std::vector<Block> blocks;
  bool open = false;
  for (const std::string_view line : split(usage, '\n')) {
    if (line.empty()) {
      open = false;
    } else if (!open) {
      blocks.push_back({std::string(line), {}, {}});
      open = true;
    } else {
      blocks.back().lines.emplace_back(line);
    }
  }
  return blocks;
}

/// Reads the indented lines of `block` as entries: the synopsis ends at the first run of two
/// spaces, and a line indented further continues the description of the entry before it.
void readEntries(Block& block) {
  for (const std::string& line : block.lines) {
    const std::string_view text = trim(line);
    if (line.starts_with("   ") && !block.entries.empty()) {
      Entry& last = block.entries.back();
      last.description += last.description.empty() ? std::string(text) : " " + std::string(text);
      continue;
    }
    const size_t gap = text.find("  ");
    if (gap == std::string_view::npos) {
      block.entries.push_back({std::string(text), ""});
    } else {
      block.entries.push_back({std::string(text.substr(0, gap)), std::string(trim(text.substr(gap)))});
    }
  }
}

/// `text` as a section heading: upper case, quoted when it holds a space.
std::string heading(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(' ') == std::string::npos ? upper : "\"" + upper + "\"";
}

/// `text` with its first letter in upper case and a full stop at the end.
std::string sentence(std::string_view text) {
  std::string s(text);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s.ends_with('.') ? s : s + ".";
}

std::string taggedList(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& e : entries) {
    out += fmt::format(".TP\n\\fB{}\\fR\n", roffEscape(e.synopsis));
    if (!e.description.empty()) out += roffEscape(e.description) + "\n";
  }
  return out;
}

/// The declaration whose words begin `synopsis`, or null for a line no command declares.
const Command* declarationOf(std::string_view synopsis) {
  for (const Command* command : commandTable()) {
    const std::string name = command->name();
    if (synopsis == name || startsWith(synopsis, name + " ")) return command;
  }
  return nullptr;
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

/// The entries of a section of commands, each command's flags after its last entry.
std::string commandList(const std::vector<Entry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    out += taggedList({entries[i]});
    const Command* command = declarationOf(entries[i].synopsis);
    const bool last = i + 1 == entries.size() || declarationOf(entries[i + 1].synopsis) != command;
    if (command && last) out += flagList(*command);
  }
  return out;
}

std::string preformatted(const std::vector<std::string>& lines) {
  std::string out = ".PP\n.nf\n";
  for (const std::string& line : lines) out += roffEscape(line) + "\n";
  return out + ".fi\n";
}

/// The part of `text` after `prefix`; throws Failure when `text` does not begin with it.
std::string_view after(std::string_view text, std::string_view prefix) {
  if (!startsWith(text, prefix))
    throw Failure(fmt::format("the usage text has {} where {} belongs", quote(text), quote(prefix)));
  return text.substr(prefix.size());
}

std::string nameSection(const Block& title) {
  return fmt::format(".SH NAME\nquarnel \\- {}\n", roffEscape(after(title.heading, "quarnel — ")));
}

std::string synopsisSection(const Block& usage) {
  return fmt::format(".SH SYNOPSIS\n\\fBquarnel\\fR {}\n", roffEscape(after(usage.heading, "usage: quarnel ")));
}

constexpr std::string_view description = R"(.SH DESCRIPTION
\fBquarnel\fR is the administration client for a quarnel\-gateway instance, a web gateway that
serves private previews of web sites and puts a gate in front of each.
It stores instances as contexts, inspects and changes sites, manages their PINs and share links,
reviews change\-request tickets, reads the audit log, the request log and audience statistics, and
runs the deployment checklist against one site.
.PP
Each run handles one command.
Data goes to standard output, as aligned tables and label/value blocks, or as the instance's JSON
with \fB\-\-json\fR; notes and errors go to standard error.
)";

/// The exit statuses of a line such as "exit codes: 0 ok · 1 usage".
std::string exitSection(const Block& codes) {
  std::vector<Entry> entries;
  std::string_view rest = after(codes.heading, "exit codes: ");
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(" · "), rest.size());
    const std::string_view item = rest.substr(0, end);
    const size_t space = std::min(item.find(' '), item.size());
    entries.push_back({std::string(item.substr(0, space)), std::string(trim(item.substr(space)))});
    rest = rest.substr(std::min(end + std::string_view(" · ").size(), rest.size()));
  }
  return ".SH \"EXIT STATUS\"\n" + taggedList(entries);
}

// `doctor --all` goes beyond the usage text, whose lines scripts compare.
constexpr std::string_view everySite = R"roff(.SS "CHECKING EVERY SITE"
.TP
\fBdoctor \-\-all [\-\-via\-base] [\-\-no\-probe] [\-\-jobs N]\fR
run the deployment checklist against every site on the instance's list, \fIN\fR sites at a time
(8 unless \fB\-\-jobs\fR says otherwise), each with connections of its own; every request keeps
its own time limit, so a site that does not answer costs only its own time\-outs.
The instance's own rows, \fBinstance reachable\fR and \fBadmin credential\fR, are checked once.
.IP
The report prints the instance's rows, then a table with a row per site in the instance's order:
the slug, the result (\fBok\fR, \fIN\fR \fBwarning(s)\fR or \fIN\fR \fBproblem(s)\fR) and the
first problem; then, under the line "\fIslug\fR: \fIN\fR problem(s)", the whole checklist of every
site with a problem, as \fBdoctor\fR \fIslug\fR prints it; and last the line
"\fIN\fR of \fIM\fR sites have problems on \fIbase URL\fR".
With \fB\-\-json\fR it prints one object: \fBchecks\fR (the instance's rows), \fBinstance\fR,
\fBproblems\fR (the failed rows of the whole report) and \fBsites\fR, each site with its
\fBchecks\fR, \fBproblems\fR and \fBslug\fR.
The exit status is 3 when any row failed.
A slug together with \fB\-\-all\fR, and \fB\-\-jobs\fR below 1, above 256 or without \fB\-\-all\fR,
are usage errors.
)roff";

// What a sites file holds, after the sites-as-code commands.
constexpr std::string_view siteFiles = R"roff(.PP
A site in the file names only the fields it manages; the others are left as they are.
Values take the JSON type of their field: \fBtrue\fR or \fBfalse\fR, whole numbers, lists of texts,
texts that are not blank, optional texts or \fBnull\fR; \fBexpiresAt\fR is an RFC 3339 timestamp
or \fBnull\fR.
The client secret is never kept in the file: \fB"sso": {"clientSecret": {"fromEnv": "NAME"}}\fR reads
it from the environment variable \fINAME\fR when applying, and sends it only to a site that holds
none yet; \fBnull\fR clears it.
The whole file is checked before anything is sent, and each problem is named by its place, as
\fBsites[3].upstream.prot: unknown field; did you mean upstream.port?\fR (exit status 1).
)roff";

// Waiting and following go beyond the usage text too.
constexpr std::string_view liveOperations = R"roff(.SS "WAITING AND FOLLOWING"
.TP
\fBdoctor <slug> \-\-wait DURATION\fR, \fBdoctor \-\-all \-\-wait DURATION\fR
run the checklist, and while a check fails, run it again after a pause, until every check passes
(exit status 0) or \fIDURATION\fR has passed (then the last report and exit status 3).
\fIDURATION\fR is a count and a unit: \fB90s\fR, \fB10m\fR, \fB1h\fR or \fB2d\fR.
Warnings do not hold the wait.
The pauses grow from 2 seconds by half up to 30 seconds and never run past the end of the
duration; the time the checks take counts against it.
With \fB\-\-all\fR, each round checks again only the sites that still have a problem (the whole
fleet when the instance's own rows failed), and the report is the whole fleet's.
Only the final report goes to standard output, as without \fB\-\-wait\fR, and with
\fB\-\-json\fR only the final report is printed.
Between rounds standard error shows what still fails and how long is left, as in
.IP
.nf
still failing: gate on demo.example.com \[u2014] 4m10s left
.fi
.IP
on one line that is erased before the report when standard error is a terminal, and as one line
per round otherwise, so that logs show the progress.
A duration that is not a positive count and unit is a usage error.
.TP
\fBrequests <slug> \-\-follow [\-\-for DURATION]\fR, \fBaudit <slug> \-\-follow [\-\-for DURATION]\fR
print the newest entries, oldest first, then every new entry once, in order, as it arrives, until
interrupted (Ctrl\-C; exit status 130) or, with \fB\-\-for\fR, until \fIDURATION\fR has passed
(exit status 0).
The other flags apply as without \fB\-\-follow\fR: \fB\-\-limit\fR is how many entries each
request asks for (without it, as many as the instance sends in one answer: 5000 for
\fBrequests\fR, 2000 for \fBaudit\fR), and the \fB\-\-find\fR, \fB\-\-from\fR and \fB\-\-to\fR
of \fBrequests\fR narrow every request.
An entry is new when the answer before did not hold it, compared by its own fields, never by its
place or its time: of identical entries, only as many as the answer before held are taken for old
ones.
New entries are printed oldest first in the order the instance lists them, whatever their
\fBts\fR, so late entries, entries without a time and a clock that steps back lose nothing; the
first time an entry is older than the one printed before it, standard error says so once.
Only the last answer is remembered, so memory stays flat however long the log is followed.
The instance is asked again after 1 second, sooner the more of an answer was new (at once when a
quarter of it or more was), and after pauses that grow by half up to 10 seconds while nothing new
arrives (the pauses of \fB\-\-wait\fR, from other bounds).
When a full answer holds none of the one before, entries may have been missed: standard error says
so at once and then at most once a minute, with how many answers were full and, below the
instance's cap, the \fB\-\-limit\fR that would hold more.
A request that gets no answer or a server error (5xx, or 429), the first one included, is retried
after at most 2 seconds, and said once on standard error; a refusal such as 401, 403 or 404 ends
the command as without \fB\-\-follow\fR.
\fB\-\-for\fR ends the run within a second of \fIDURATION\fR, abandoning a request in flight;
Ctrl\-C ends it between two lines, a request in flight abandoned too.
Rows are printed under one heading, laid out as the tables are (cleaned, clipped, padded by the
columns characters take on a terminal) in columns of fixed widths so that later rows line up with
earlier ones; with \fB\-\-json\fR each entry is one line of JSON (newline\-delimited JSON), as
the instance sent it but for the space between its tokens and with the characters a terminal must
not be given raw written as \fB\eu\fR escapes, as every \fB\-\-json\fR output writes them.
\fB\-\-for\fR without \fB\-\-follow\fR is a usage error.
)roff";

/// A command beyond the usage text, told of in a section of its own: its synopsis and flags from its
/// declaration, after what it does.
struct Beyond {
  const Command* command;
  std::string_view description;  // roff
};

/// The sites-as-code commands, which go beyond the usage text too.
std::string sitesAsCode() {
  const Beyond commands[] = {
      {&siteExportCommand,
       "write every site (or those named) as one JSON document, {\\(dqsites\\(dq: [...]}, sorted by slug, each "
       "site its slug and the fields \\fBsite set\\fR writes, in a fixed order and two\\-space indented; "
       "blank texts that \\fBsite set\\fR cannot write, the client secret and what the instance sets "
       "(\\fBcreatedAt\\fR, \\fBupdatedAt\\fR, \\fBsso.hasClientSecret\\fR) are left out."},
      {&siteDiffCommand,
       "say, site by site, what \\fBsite apply\\fR would do: the sites to add with their fields, the sites "
       "whose fields change (path, old value \\(-> new value), and the sites only on the instance, removed "
       "only with \\fB\\-\\-prune\\fR; with \\fB\\-\\-json\\fR, the plan as JSON (\\fBadd\\fR, "
       "\\fBchange\\fR, \\fBkeep\\fR, \\fBremove\\fR). The exit status is 3 when something would "
       "change, 0 when nothing would; \\fB\\-\\fR reads the file from standard input."},
      {&siteApplyCommand,
       "carry the plan out, printing each step as it is made: a new site as \\fBsite add\\fR creates it "
       "(it needs \\fBhosts\\fR and \\fBupstream.host\\fR), a changed site with one PUT of its record as "
       "read with only the changed fields altered, and with \\fB\\-\\-prune\\fR a removal as "
       "\\fBsite rm\\fR makes it, once \\fB\\-\\-yes\\fR or a \\fByes\\fR typed at the terminal "
       "confirms it. An unchanged site costs no request, so a second run prints \\(lqno changes\\(rq. The "
       "first failure stops the run, naming what was and was not done."},
  };
  std::string out = ".SS \"SITES AS CODE\"\n";
  for (const Beyond& beyond : commands) {
    out += fmt::format(".TP\n\\fB{}\\fR\n{}\n", roffEscape(beyond.command->synopsis), beyond.description);
    out += flagList(*beyond.command);
  }
  return out + std::string(siteFiles);
}

constexpr std::string_view environment = R"(.TP
.B QUARNEL_DEBUG
\fBapi\fR traces every request on standard error; \fBapi,headers\fR adds the headers
(see \fBREQUEST TRACING\fR).
.TP
.B NO_COLOR
when set and not empty, output is never coloured (see \fBTERMINAL\fR).
.TP
.B TERM
\fBdumb\fR turns colour and the progress line off.
.TP
.B XDG_CONFIG_HOME
the directory of the configuration file, when \fBQUARNEL_CONFIG\fR is not set.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
certificate authorities to trust instead of the system's.
.TP
.B QUARNEL_MAX_ANSWER
the most quarnel reads of one answer, such as \fB32MiB\fR (bytes, \fBKiB\fR, \fBMiB\fR or
\fBGiB\fR, up to \fB4GiB\fR; default \fB8MiB\fR); a context may keep its own as
\fBmaxAnswer\fR in the configuration file.
)";

constexpr std::string_view ownSections = R"(.SH TERMINAL
When standard output is a terminal, \fBNO_COLOR\fR is unset or empty and \fBTERM\fR is not
\fBdumb\fR, the status words of the doctor's reports (\fBok\fR green, \fBwarn\fR yellow, \fBfail\fR
red, \fBskip\fR grey) and the states in the site, PIN and link lists are coloured; columns stay
aligned.
When standard error is a terminal, \fBdoctor\fR shows the check it is waiting on, and
\fBdoctor \-\-all\fR how many sites it has checked, as in
.PP
.nf
.RS
checking sites: 37 of 200 \[u00B7] 2 problems so far
.RE
.fi
.PP
on one line that is rewritten in place, clipped to the terminal's width, and erased before the
report; \fBSIGINT\fR (Ctrl-C) or \fBSIGTERM\fR erases it too, then ends the run as the signal does.
Pipes, files and a \fBdumb\fR terminal get neither, and the progress line is left out while
\fBQUARNEL_DEBUG\fR traces requests.
Table columns line up by the width characters take on a terminal.
.SH FILES
.TP
.I ~/.config/quarnel/config.json
the stored contexts, readable by its owner only (mode 0600).
.SH "SHELL COMPLETION"
\fBquarnel completion\fR \fIbash\fR|\fIzsh\fR|\fIfish\fR prints a completion script for that shell.
It completes command words and their aliases, global and command flags, the writable field paths
after \fBsite set\fR \fI<slug>\fR, context names from the configuration file, and site slugs from the
instance, which it gives up on after two seconds.
The packaged scripts are installed where each shell finds them; to load one by hand:
.PP
.nf
.RS
source <(quarnel completion bash)
source <(quarnel completion zsh)
quarnel completion fish | source
.RE
.fi
.SH "REQUEST TRACING"
With \fBQUARNEL_DEBUG=api\fR in the environment, every request writes one line to standard error
when its answer arrives: the method, the URL, the status, the bytes of the answer's body, the
milliseconds it took, and whether the connection was \fBreused\fR or \fBnew\fR, as in
.PP
.nf
.RS
quarnel: api GET https://gateway.example.com/_quarnel/api/v1/sites 200 1834B 41ms new
.RE
.fi
.PP
A request that gets no answer writes \fBno answer\fR instead of the status and size.
With \fBQUARNEL_DEBUG=api,headers\fR the request line and the headers that were sent follow, each
after "quarnel: api > ", and then the answer's headers, each after "quarnel: api < ".
The values of Authorization, Proxy\-Authorization, Cookie and Set\-Cookie headers, a password in a
URL, and the query and fragment parameters sig, signature, token and access_token (however their
names are escaped) are shown as [redacted].
Bodies are never traced.
)";

}  // namespace

std::string roffEscape(std::string_view text) {
  std::string out;
  if (startsWith(text, ".") || startsWith(text, "'")) out += "\\&";
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    const long cp = decodeUTF8(text, pos);
    out += fmt::format("\\[u{:04X}]", cp < 0 ? 0xFFFD : cp);
  }
  return out;
}

std::string manPage(std::string_view usage, std::string_view version) {
  std::vector<Block> blocks = blocksOf(usage);
  if (blocks.size() < 2) throw Failure("the usage text has no name and usage lines");
  std::string commands = ".SH COMMANDS\n";
  std::string rest;
  for (size_t i = 2; i < blocks.size(); ++i) {
    Block& block = blocks[i];
    readEntries(block);
    if (startsWith(block.heading, "global flags")) {
      const size_t open = block.heading.find(" (");
      const std::string title = block.heading.substr(0, open);
      rest += ".SH " + heading(title) + "\n";
      if (open != std::string::npos) {
        rest += sentence(std::string_view(block.heading).substr(open + 2, block.heading.size() - open - 3)) + "\n";
      }
      rest += taggedList(block.entries);
    } else if (startsWith(block.heading, "precedence")) {
      rest += ".SH ENVIRONMENT\n" + sentence(roffEscape(block.heading)) + "\n";
      rest += preformatted(block.lines);
      rest += environment;
    } else if (startsWith(block.heading, "exit codes")) {
      rest += exitSection(block);
    } else {
      commands += ".SS " + heading(block.heading) + "\n" + commandList(block.entries);
    }
  }
  const std::string header = fmt::format(
      ".\\\" quarnel(1), made from the usage text and the command declarations of quarnel {0} at build "
      "time; edit those, not this file.\n.TH QUARNEL 1 \"\" \"quarnel {0}\" \"User Commands\"\n.nh\n.ad l\n",
      version);
  return header + nameSection(blocks[0]) + synopsisSection(blocks[1]) + std::string(description) + commands +
         std::string(everySite) + std::string(liveOperations) + sitesAsCode() + rest + std::string(ownSections);
}

}  // namespace quarnel
