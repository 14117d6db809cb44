#include "completion.h"
#include "commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "quarnel.h"
#include "support/build_paths.h"
#include "support/cli.h"
#include "support/processes.h"
#include "support/test_instance.h"
#include "support/usage.h"

namespace quarnel {
namespace {

using testing::Cli;
using testing::Reply;
using testing::TestInstance;
using testing::usageSynopses;
using testing::writeFile;

constexpr const char* sitesPath = "/_quarnel/api/v1/sites";

class Completion : public ::testing::Test {
 protected:
  Cli cli;

  void SetUp() override {
    writeFile(cli.configPath(), R"({"current": "prod", "contexts": [
      {"name": "prod", "url": "http://127.0.0.1:1"}, {"name": "staging", "url": "http://127.0.0.1:1"}]})");
  }

  /// What `__complete` prints for the word being typed after `words`; it must succeed silently.
  std::string complete(const std::vector<std::string>& words, const std::string& current) const {
    std::vector<std::string> args = {"__complete", "--"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back(current);
    const auto r = cli.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

struct Case {
  std::vector<std::string> words;
  std::string current;
  std::string expected;
};

TEST_F(Completion, CandidatesForEachPositionWithoutAnInstance) {
  const std::vector<Case> cases = {
      {{},
       "",
       "context\nsite\npin\nlink\nticket\naudit\nrequests\nrequest\nstats\ndoctor\nversion\nhelp\ncompletion\n"},
      {{}, "s", "site\nstats\n"},
      {{"--json"}, "re", "requests\nrequest\n"},
      {{}, "--in", "--insecure\n"},
      {{"pin"}, "", "list\nls\ncreate\nadd\nrevoke\nrm\n"},
      {{"site"}, "s", "show\nset\n"},
      {{"--json", "ticket"}, "", "list\nls\nshow\nget\npatch\nset\n"},
      {{"pin"}, "--j", "--json\n--jq\n"},
      {{"site", "list", "--jq"}, ".", ""},
      {{"pin", "create"},
       "--",
       "--label\n--expires\n--max-uses\n--code\n--url\n--token\n--prefix\n--context\n--json\n--jq\n--insecure\n--help\n"},
      {{"link", "add", "demo"}, "--s", "--single-use\n"},
      {{"doctor"},
       "--",
       "--via-base\n--no-probe\n--all\n--jobs\n--wait\n--url\n--token\n--prefix\n--context\n--json\n--jq\n--insecure\n"
       "--help\n"},
      {{"doctor", "--all"}, "--j", "--jobs\n--json\n--jq\n"},
      {{"doctor", "demo", "--wait"}, "", ""},
      {{"requests", "demo"}, "--f", "--from\n--find\n--follow\n--for\n"},
      {{"audit", "demo", "--follow"}, "--f", "--follow\n--for\n"},
      {{"doctor", "--all", "--jobs"}, "", ""},
      {{"stats", "--days", "7"}, "--c", "--cohorts\n--context\n"},
      {{"site", "put", "demo", "--host", "a.test"}, "--h", "--host\n--help\n"},
      {{"pin", "create", "--label"}, "", ""},
      {{"pin", "create", "--label"}, "--", ""},
      {{"ticket", "patch", "s", "--status", "done", "7"}, "--", ""},
      {{"pin", "create", "s", "--", "--label", "x"}, "--", "--label\n--expires\n--max-uses\n--code\n"},
      {{"pin", "create", "s", "--label", "x", "--", "--"}, "--", ""},
      {{"--", "site"}, "l", "list\nls\n"},
      {{"site", "set", "demo"}, "access.p", "access.public=\naccess.pinEnabled=\n"},
      {{"site", "set", "demo", "title=x"}, "widget.mcp.t", "widget.mcp.tokenDays=\n"},
      {{"site", "set", "demo"}, "access.public=", ""},
      {{"site", "--url", "http://127.0.0.1:1", "set", "demo"}, "sso.client", "sso.clientId=\nsso.clientSecret=\n"},
      {{"context", "use"}, "", "prod\nstaging\n"},
      {{"context", "rm"}, "st", "staging\n"},
      {{"context", "use", "prod"}, "", ""},
      {{"context", "add"}, "", ""},
      {{"--context"}, "", "prod\nstaging\n"},
      {{"site", "list", "-context"}, "p", "prod\n"},
      {{}, "--context=st", "--context=staging\n"},
      {{}, "-context=", "-context=prod\n-context=staging\n"},
      {{"--url"}, "", ""},
      {{}, "--url=http", ""},
      {{"completion"}, "", "bash\nzsh\nfish\n"},
      {{"completion"}, "f", "fish\n"},
      {{"version"}, "", ""},
      {{"--"}, "--", ""},
      {{"Site"}, "", ""},
      {{"--json=yes"}, "", ""},
      {{"__complete"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " + " + c.current);
    EXPECT_EQ(complete(c.words, c.current), c.expected);
  }
}

TEST_F(Completion, NoCandidatesAndNoErrorWithoutAConfigurationFile) {
  std::filesystem::remove(cli.configPath());
  EXPECT_EQ(complete({"context", "use"}, ""), "");
  writeFile(cli.configPath(), "{not json");
  EXPECT_EQ(complete({"--context"}, ""), "");
}

TEST_F(Completion, SlugsComeFromTheInstanceTheLineSelects) {
  TestInstance ti;
  ti.on("GET", sitesPath,
        Reply::json(R"([{"slug": "demo"}, {"slug": "docs", "hosts": ["d.test"]}, {"slug": "shop"}])"));
  EXPECT_EQ(complete({"--url", ti.url(), "--token", "tok", "pin", "list"}, "d"), "demo\ndocs\n");
  EXPECT_EQ(complete({"doctor", "--url=" + ti.url(), "--via-base"}, ""), "demo\ndocs\nshop\n");
  EXPECT_EQ(complete({"--url", ti.url(), "site", "set"}, "s"), "shop\n");
  ASSERT_EQ(ti.requests().size(), 3u);
  EXPECT_EQ(ti.requests()[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(ti.requests()[0].header("User-Agent"), "quarnel-cli/0.1.10");

  cli.env["QUARNEL_URL"] = ti.url();
  EXPECT_EQ(complete({"audit"}, "sh"), "shop\n");
  EXPECT_EQ(complete({"audit", "shop"}, ""), "");
  EXPECT_EQ(complete({"site", "list"}, ""), "");
  EXPECT_EQ(ti.requests().size(), 4u);
}

TEST_F(Completion, AnInstanceThatFailsGivesNoCandidatesAndNoError) {
  TestInstance ti;
  const std::vector<std::pair<std::string, Reply>> answers = {
      {"refusing", Reply::json(R"({"error": "unauthorized"})", 401)},
      {"not JSON", Reply::html("<p>gate</p>")},
      {"another shape", Reply::json(R"({"sites": []})")},
  };
  for (const auto& [what, reply] : answers) {
    SCOPED_TRACE(what);
    ti.on("GET", sitesPath, reply);
    EXPECT_EQ(complete({"--url", ti.url(), "pin", "list"}, ""), "");
  }
  EXPECT_EQ(complete({"--url", "http://127.0.0.1:1", "pin", "list"}, ""), "");
  EXPECT_EQ(complete({"--url", "not a url", "pin", "list"}, ""), "");
  EXPECT_EQ(complete({"--context", "nowhere", "pin", "list"}, ""), "");
}

TEST_F(Completion, GivesUpOnASlowInstanceAfterTwoSeconds) {
  TestInstance ti;
  ti.on("GET", sitesPath, Reply::json(R"([{"slug": "demo"}])").delayed(10000));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(complete({"--url", ti.url(), "pin", "list"}, ""), "");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
}

TEST_F(Completion, TheCompletionCommand) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"completion", "bash"}, 0, std::string(completionScript("bash")), ""},
      {{"completion", "--json", "zsh"}, 0, std::string(completionScript("zsh")), ""},
      {{"completion", "fish"}, 0, std::string(completionScript("fish")), ""},
      {{"completion"}, 1, "", "quarnel: completion bash | zsh | fish\n"},
      {{"completion", "tcsh"}, 1, "", "quarnel: completion bash | zsh | fish\n"},
      {{"completion", "bash", "zsh"}, 1, "", "quarnel: completion bash | zsh | fish\n"},
      {{"Completion"}, 1, "", "quarnel: unknown command \"Completion\" — `quarnel help` lists them\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = cli.run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(std::string(usageText()).find("completion"), std::string::npos);
}

/// The route that a usage line's first words name.
const Route* routeFor(const std::vector<Route>& routes, const std::vector<std::string>& synopsis) {
  for (const Route& route : routes) {
    if (std::equal(route.words.begin(), route.words.end(), synopsis.begin())) return &route;
  }
  return nullptr;
}

TEST(CompletionFlags, EveryOfferedFlagIsOneTheCommandAccepts) {
  Cli cli;
  for (const Route& route : routeList()) {
    const auto& flags = route.command->flags;
    if (flags.empty()) continue;
    SCOPED_TRACE(::testing::PrintToString(route.words));
    auto line = route.words;
    line.push_back("--zz-undefined");
    EXPECT_EQ(cli.run(line).err, "quarnel: flag provided but not defined: -zz-undefined\n");
    for (const FlagSpec& flag : flags) {
      SCOPED_TRACE(flag.name);
      line.back() = "--" + std::string(flag.name);
      const auto r = cli.run(line);
      EXPECT_EQ(r.code, 1);
      EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("not defined")));
      EXPECT_EQ(r.err == "quarnel: flag needs an argument: -" + std::string(flag.name) + "\n", takesValue(flag.kind))
          << r.err;
    }
  }
}

TEST(CompletionFlags, EveryOfferedGlobalFlagIsOneTheProgramTakes) {
  Cli cli;
  const auto offered = cli.run({"__complete", "--", "--"});
  EXPECT_EQ(offered.out, "--url\n--token\n--prefix\n--context\n--json\n--jq\n--insecure\n--help\n");
  std::istringstream flags(offered.out);
  for (std::string flag; std::getline(flags, flag);) {
    SCOPED_TRACE(flag);
    const auto r = cli.run({flag + "=1", "version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(cli.run({"--verbose=1", "version"}).code, 1);
}

TEST(CompletionFlags, EveryFlagOfTheUsageTextIsOffered) {
  Cli cli;
  const std::vector<Route> routes = routeList();
  for (const std::vector<std::string>& synopsis : usageSynopses()) {
    SCOPED_TRACE(::testing::PrintToString(synopsis));
    const Route* route = routeFor(routes, synopsis);
    ASSERT_NE(route, nullptr);
    std::vector<std::string> args = {"__complete", "--"};
    args.insert(args.end(), route->words.begin(), route->words.end());
    args.push_back("--");
    const std::string offered = cli.run(args).out;
    for (std::string word : synopsis) {
      if (word.starts_with("[")) word = word.substr(1);
      if (word.ends_with("]")) word.pop_back();
      if (word.starts_with("--")) {
        EXPECT_THAT(offered, ::testing::HasSubstr(word + "\n"));
      }
    }
  }
}

TEST(CompletionSlugs, EveryCommandDeclaredToTakeASlugCompletesOne) {
  TestInstance ti;
  ti.on("GET", sitesPath, Reply::json(R"([{"slug": "demo"}])"));
  Cli cli;
  cli.env["QUARNEL_URL"] = ti.url();
  const std::vector<Route> routes = routeList();
  for (const Route& route : routes) {
    SCOPED_TRACE(::testing::PrintToString(route.words));
    std::vector<std::string> args = {"__complete", "--"};
    args.insert(args.end(), route.words.begin(), route.words.end());
    args.push_back("");
    // No context is stored here, so `context use` and `context rm` have nothing to offer either.
    const Operand* first = route.command->operandAt(0);
    const std::string expected = first && *first == Operand::Slug ? "demo\n"
                                 : route.words[0] == "completion" ? "bash\nzsh\nfish\n"
                                                                  : "";
    EXPECT_EQ(cli.run(args).out, expected);
  }
}

/// Runs the file `script`, written into `dir`, with `shell`, and returns what it prints.
std::string runShell(const std::string& shell, const std::string& dir, const std::string& script) {
  const std::string path = dir + "/driver";
  writeFile(path, script);
  FILE* pipe = popen((shell + " " + path + " 2>&1").c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

/// The directory of the built program, for a shell's PATH.
std::string binaryDir() { return std::filesystem::path(testing::built::quarnelBinary).parent_path(); }

TEST_F(Completion, TheInstalledBashScriptCompletesThroughTheProgram) {
  const std::string script = std::string(testing::built::generatedDir) + "/bash/quarnel";
  const std::string out = runShell(
      "bash", cli.dir(),
      "export PATH='" + binaryDir() + "':\"$PATH\" QUARNEL_CONFIG='" + cli.configPath() + "'\nsource '" + script + R"('
show() { COMP_LINE=$1; COMP_POINT=${#1}; COMPREPLY=(); _quarnel; printf '%s|' "${COMPREPLY[@]}"; echo; }
show 'quarnel si'
show 'quarnel site set demo access.pin'
show 'quarnel --context=st'
show 'quarnel context use '
show 'quarnel pin create demo --label "x" --'
complete -p quarnel
)");
  EXPECT_EQ(out,
            "site|\n"
            "access.pinEnabled=|\n"
            "staging|\n"
            "prod|staging|\n"
            "--label|--expires|--max-uses|--code|--url|--token|--prefix|--context|--json|--jq|--insecure|--help|\n"
            "complete -F _quarnel quarnel\n");
}

TEST_F(Completion, TheInstalledFishScriptCompletesThroughTheProgram) {
  const std::string fish = testing::requireProgram("fish", "fish");
  TestInstance ti;
  ti.on("GET", sitesPath, Reply::json(R"([{"slug": "demo"}, {"slug": "docs"}, {"slug": "shop"}])"));
  const std::string script = std::string(testing::built::generatedDir) + "/fish/quarnel.fish";
  const std::string out =
      runShell(fish + " --no-config", cli.dir(),
               "set -x PATH '" + binaryDir() + "' $PATH\nset -x QUARNEL_CONFIG '" + cli.configPath() +
                   "'\nset -x QUARNEL_URL '" + ti.url() + "'\nsource '" + script + R"('
complete -C 'quarnel si'
complete -C 'quarnel site set demo access.pin'
complete -C 'quarnel --context=st'
complete -C 'quarnel context use '
complete -C 'quarnel pin create demo --label "x" --m'
complete -C 'quarnel pin list d'
)");
  EXPECT_EQ(out, "site\naccess.pinEnabled=\n--context=staging\nprod\nstaging\n--max-uses\ndemo\ndocs\n");
  EXPECT_EQ(ti.requests().size(), 1u);
}

TEST(CompletionScripts, TheInstalledZshScriptRegistersItself) {
  const std::string zsh = testing::requireProgram("zsh", "zsh");
  Cli cli;
  const std::string script = std::string(testing::built::generatedDir) + "/zsh/_quarnel";
  const std::string out = runShell(zsh + " -f", cli.dir(),
                                   "autoload -U compinit && compinit -u -D\nsource '" + script + R"('
print -r -- "$_comps[quarnel]"
fpath=(')" + std::string(testing::built::generatedDir) +
                                       R"(/zsh' $fpath)
unset '_comps[quarnel]'
compinit -u -D
print -r -- "$_comps[quarnel]"
)");
  EXPECT_EQ(out, "_quarnel\n_quarnel\n");
}

// The completion system hands the function the words of the line, the index of the one being typed
// and what of it is typed; the function adds the candidates with compadd, those that end in "=" with
// no space after them. compadd is stood in for here by a function that prints what it was given.
TEST_F(Completion, TheInstalledZshScriptCompletesThroughTheProgram) {
  const std::string zsh = testing::requireProgram("zsh", "zsh");
  TestInstance ti;
  ti.on("GET", sitesPath, Reply::json(R"([{"slug": "demo"}, {"slug": "docs"}, {"slug": "shop"}])"));
  const std::string script = std::string(testing::built::generatedDir) + "/zsh/_quarnel";
  const std::string out = runShell(zsh + " -f", cli.dir(),
                                   "export PATH='" + binaryDir() + "':\"$PATH\" QUARNEL_CONFIG='" + cli.configPath() +
                                       "' QUARNEL_URL='" + ti.url() + "'\ncompdef() { : }\nsource '" + script + R"('
compadd() {
  local how=spaced
  if [[ $1 == -S && $2 == '' ]]; then how=unspaced; shift 2; fi
  print -r -- "$how: ${(P)2}"
}
show() { words=("$@"); CURRENT=$#; PREFIX=$words[CURRENT]; print -r -- "> $*"; _quarnel; }
show quarnel si
show quarnel site set demo access.p
show quarnel --context=st
show quarnel context use ''
show quarnel pin create demo --label '"x y"' --m
show quarnel pin list d
)");
  EXPECT_EQ(out,
            "> quarnel si\nspaced: site\n"
            "> quarnel site set demo access.p\nunspaced: access.public= access.pinEnabled=\n"
            "> quarnel --context=st\nspaced: --context=staging\n"
            "> quarnel context use \nspaced: prod staging\n"
            "> quarnel pin create demo --label \"x y\" --m\nspaced: --max-uses\n"
            "> quarnel pin list d\nspaced: demo docs\n");
  EXPECT_EQ(ti.requests().size(), 1u);
}

TEST(CompletionScripts, TheBuildInstallsWhatTheProgramPrints) {
  const std::map<std::string, std::string> installed = {
      {"bash", "/bash/quarnel"}, {"zsh", "/zsh/_quarnel"}, {"fish", "/fish/quarnel.fish"}};
  for (const auto& [shell, file] : installed) {
    SCOPED_TRACE(shell);
    EXPECT_EQ(testing::readFile(testing::built::generatedDir + file), completionScript(shell));
  }
}

}  // namespace
}  // namespace quarnel
