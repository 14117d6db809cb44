#include "completion.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>

#include "app.h"
#include "client.h"
#include "commands.h"
#include "config.h"
#include "errors.h"
#include "routes.h"
#include "schema.h"
#include "text.h"

namespace quarnel {

namespace {

/// How long completion waits for the instance's list of sites.
constexpr std::chrono::milliseconds instanceTimeLimit{2000};

constexpr std::string_view bashScript =
    R"script(# bash completion for quarnel                                   -*- shell-script -*-
# The candidates come from the program: quarnel __complete -- <words before> <current word>

_quarnel() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        read -ra words <<<"${COMP_LINE:0:COMP_POINT}"
        [[ ${COMP_LINE:0:COMP_POINT} == *[[:space:]] ]] && words+=("")
        cword=$((${#words[@]} - 1))
        cur=${words[cword]}
    fi
    local -a candidates
    mapfile -t candidates < <(quarnel __complete -- "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    # Bash replaces only what follows the last word-break character (such as "=") of the word.
    local i
    for ((i = ${#cur} - 1; i >= 0; i--)); do
        [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]] && break
    done
    COMPREPLY=("${candidates[@]#"${cur:0:i+1}"}")
    local candidate
    for candidate in "${COMPREPLY[@]}"; do
        if [[ $candidate == *= ]]; then
            compopt -o nospace 2>/dev/null
            break
        fi
    done
}
complete -F _quarnel quarnel
)script";

constexpr std::string_view zshScript = R"script(#compdef quarnel
# zsh completion for quarnel.
# The candidates come from the program: quarnel __complete -- <words before> <current word>

_quarnel() {
  local -a candidates spaced unspaced
  candidates=(${(f)"$(quarnel __complete -- "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)"})
  local candidate
  for candidate in $candidates; do
    if [[ $candidate == *= ]]; then
      unspaced+=("$candidate")
    else
      spaced+=("$candidate")
    fi
  done
  (( ${#unspaced} )) && compadd -S '' -a unspaced
  (( ${#spaced} )) && compadd -a spaced
}

if [[ $funcstack[1] == _quarnel ]]; then
  _quarnel "$@"
else
  compdef _quarnel quarnel
fi
)script";

constexpr std::string_view fishScript = R"script(# fish completion for quarnel.
# The candidates come from the program: quarnel __complete -- <words before> <current word>

function __quarnel_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l current (commandline -ct)
    quarnel __complete -- $words "$current" 2>/dev/null
end

complete -c quarnel -f -a '(__quarnel_complete)'
)script";

/// A stand-in for a value that nobody types.
constexpr std::string_view probeValue = "\x1f";

/// `splitGlobals` of `words`, or nothing when it refuses them.
std::optional<SplitArgs> trySplit(const std::vector<std::string>& words) {
  try {
    return splitGlobals(words);
  } catch (const UsageError&) {
    return std::nullopt;
  }
}

/// `splitGlobals` of `words` followed by `last`, or nothing when it refuses them.
std::optional<SplitArgs> splitWith(std::vector<std::string> words, std::string_view last) {
  words.emplace_back(last);
  return trySplit(words);
}

std::vector<std::string> contextNames(const Platform& platform) {
  std::vector<std::string> names;
  try {
    for (const Context& context : loadConfig(platform).config.Contexts) names.push_back(context.Name);
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

/// The part of a site record that completion reads.
struct SiteSlug {
  std::string Slug;
  static const RecordShape<SiteSlug>& shape() {
    static const auto s = RecordShape<SiteSlug>().field("slug", &SiteSlug::Slug);
    return s;
  }
};

/// The slugs of the instance that `globals` and the environment select; none when it cannot be
/// reached, refuses, or takes longer than the time limit.
std::vector<std::string> siteSlugs(const Globals& globals, const Platform& platform) {
  std::ostream discard(nullptr);
  App app(globals, discard, discard, platform, {});
  std::vector<std::string> slugs;
  try {
    Client& client = app.client();
    client.transport().capTimeouts(instanceTimeLimit);
    std::vector<SiteSlug> sites;
    client.getJSON("/sites", sites);
    for (const SiteSlug& site : sites) {
      if (!site.Slug.empty()) slugs.push_back(site.Slug);
    }
  } catch (const std::exception&) {
    slugs.clear();
  }
  return slugs;
}

std::vector<std::string> fieldAssignments() {
  std::vector<std::string> keys;
  for (const WritableField& field : writableFields()) keys.push_back(std::string(field.path) + "=");
  return keys;
}

std::vector<std::string> operandValues(const Operand* operand, const std::string& current, const Globals& globals,
                                       const Platform& platform) {
  if (!operand) return {};
  switch (*operand) {
    case Operand::Slug: return siteSlugs(globals, platform);
    case Operand::Field:
      return current.find('=') == std::string::npos ? fieldAssignments() : std::vector<std::string>{};
    case Operand::Context: return contextNames(platform);
    case Operand::Shell: return {"bash", "zsh", "fish"};
    case Operand::Name:
    case Operand::Id:
    case Operand::File: break;
  }
  return {};
}

/// The route whose words begin `words`, or null.
const Route* routeOf(const std::vector<Route>& routes, const std::vector<std::string>& words) {
  for (const Route& route : routes) {
    if (route.words.size() <= words.size() && std::equal(route.words.begin(), route.words.end(), words.begin())) {
      return &route;
    }
  }
  return nullptr;
}

/// The first words of the routes, or the second words of the routes that begin with `first`.
std::vector<std::string> commandWords(const std::vector<Route>& routes, const std::string* first) {
  std::vector<std::string> words;
  for (const Route& route : routes) {
    if (first && (route.words.size() < 2 || route.words[0] != *first)) continue;
    const std::string& word = route.words[first ? 1 : 0];
    if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
  }
  return words;
}

/// The flags of `command` (none when null), followed by the global flags when `withGlobals`.
std::vector<std::string> flagNames(const Command* command, bool withGlobals) {
  std::vector<std::string> names;
  if (command) {
    for (const FlagSpec& flag : command->flags) names.push_back("--" + std::string(flag.name));
  }
  if (!withGlobals) return names;
  // The one-letter -h is left out.
  for (const GlobalFlag& flag : globalFlags()) {
    if (startsWith(flag.name, "--")) names.emplace_back(flag.name);
  }
  return names;
}

/// The candidates for `current` after the command words and arguments of `split`; `globalsOpen`
/// tells whether a global flag would still be taken there (no "--" before it).
std::vector<std::string> commandCandidates(std::span<const Command* const> table, const SplitArgs& split,
                                           const std::string& current, bool globalsOpen, const Platform& platform) {
  const std::vector<Route> routes = routeList(table);
  const std::vector<std::string>& rest = split.rest;
  const bool typingFlag = startsWith(current, "-");
  const Route* route = routeOf(routes, rest);
  if (!route) {
    if (typingFlag) return flagNames(nullptr, globalsOpen);
    if (rest.size() > 1) return {};
    return commandWords(routes, rest.empty() ? nullptr : &rest[0]);
  }
  const Command& command = *route->command;
  const std::vector<std::string> args(rest.begin() + static_cast<long>(route->words.size()), rest.end());
  const ArgumentPosition position = positionAfter(command.flags, args);
  if (position.flagValue) return {};
  if (typingFlag && position.flagsOpen) return flagNames(&command, globalsOpen);
  return operandValues(command.operandAt(position.operands), current, split.globals, platform);
}

/// Context names for a `--context=` value being typed in `current`; nothing for any other word.
std::vector<std::string> contextAssignments(const std::vector<std::string>& words, const std::string& current,
                                            const Platform& platform) {
  const std::string head = current.substr(0, current.find('=') + 1);
  const std::optional<SplitArgs> probe = splitWith(words, head + std::string(probeValue));
  if (!probe || probe->globals.context != probeValue) return {};
  std::vector<std::string> assignments;
  for (const std::string& name : contextNames(platform)) assignments.push_back(head + name);
  return assignments;
}

/// The candidates for `current` given the words before it.
std::vector<std::string> allCandidates(std::span<const Command* const> table, const std::vector<std::string>& words,
                                       const std::string& current, const Platform& platform) {
  const std::optional<SplitArgs> split = trySplit(words);
  if (!split) {
    // Either a malformed global flag, or a global flag that takes the word being typed as its value.
    const std::optional<SplitArgs> probe = splitWith(words, probeValue);
    return probe && probe->globals.context == probeValue ? contextNames(platform) : std::vector<std::string>{};
  }
  // A global switch added after the words is taken as one unless a "--" has ended the global flags.
  const std::optional<SplitArgs> withSwitch = splitWith(words, "--json");
  const bool globalsOpen = withSwitch && withSwitch->rest.size() == split->rest.size();
  if (globalsOpen && startsWith(current, "-") && current.find('=') != std::string::npos) {
    return contextAssignments(words, current, platform);
  }
  return commandCandidates(table, *split, current, globalsOpen, platform);
}

}  // namespace

std::string_view completionScript(std::string_view shell) {
  if (shell == "bash") return bashScript;
  if (shell == "zsh") return zshScript;
  if (shell == "fish") return fishScript;
  return {};
}

std::vector<std::string> completionCandidates(std::span<const Command* const> table,
                                              const std::vector<std::string>& words, const std::string& current,
                                              const Platform& platform) {
  std::vector<std::string> matching;
  try {
    for (std::string& candidate : allCandidates(table, words, current, platform)) {
      if (startsWith(candidate, current)) matching.push_back(std::move(candidate));
    }
  } catch (const std::exception&) {
    matching.clear();
  }
  return matching;
}

void completion(App& app, const Args& args) {
  const std::string_view script = completionScript(args[0]);
  if (script.empty()) throw UsageError(completionCommand.usageError());
  app.out << script;
}

void completeWords(App& app, const Args& args) {
  const std::vector<std::string> words = args.empty() ? Args() : Args(args.begin(), args.end() - 1);
  const std::string current = args.empty() ? "" : args.back();
  for (const std::string& candidate : completionCandidates(app.commands, words, current, app.platform)) {
    app.out << candidate << '\n';
  }
}

constinit const Command completionCommand = {
    .words = {"completion"},
    .synopsis = "completion bash | zsh | fish",
    .operands = {Operand::Shell},
    .handler = handle<completion>,
};

constinit const Command completeWordsCommand = {
    .words = {"__complete"},
    .arity = Arity::Unchecked,
    .handler = handle<completeWords>,
};

}  // namespace quarnel
