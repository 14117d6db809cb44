#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config.h"
#include "errors.h"
#include "support/cli.h"

namespace quarnel {
namespace {

using testing::readFile;
using testing::writeFile;

/// A platform whose environment is exactly `env`.
Platform withEnv(std::map<std::string, std::string> env) {
  return {[env](const std::string& name) {
            const auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
          },
          systemNow,
          {}};
}

TEST(ConfigPath, FollowsTheFirstRuleThatApplies) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{{"QUARNEL_CONFIG", "rel/c.json"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "rel/c.json"},
      {{{"QUARNEL_CONFIG", ""}, {"XDG_CONFIG_HOME", "/x//y/"}, {"HOME", "/h"}}, "/x/y/quarnel/config.json"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/op/"}}, "/home/op/.config/quarnel/config.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configPath(withEnv(c.env)), c.path);
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  testing::Cli cli;
  std::string path = cli.dir() + "/sub/dir/config.json";
  Platform platform = withEnv({{"QUARNEL_CONFIG", path}});
};

TEST_F(ConfigFile, MissingFileIsAnEmptyConfigurationAndIsNotCreated) {
  const LoadedConfig loaded = loadConfig(platform);
  EXPECT_EQ(loaded.path, path);
  EXPECT_TRUE(loaded.config.Contexts.empty());
  EXPECT_TRUE(loaded.config.Current.empty());
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(ConfigFile, ReadsEmptyObjectsAndRefusesAnEmptyFile) {
  saveConfig(platform, Config{});
  for (const std::string text : {"{}", "{\"contexts\": []}", "{\"CONTEXTS\": [{\"Name\": \"a\", \"URL\": \"u\"}]}"}) {
    writeFile(path, text);
    EXPECT_TRUE(loadConfig(platform).config.Current.empty());
  }
  EXPECT_EQ(loadConfig(platform).config.Contexts.at(0).URL, "u");

  writeFile(path, "");
  try {
    loadConfig(platform);
    FAIL() << "an empty file loaded";
  } catch (const UsageError&) {
    FAIL() << "a file error is not a usage error";
  } catch (const Failure& e) {
    EXPECT_EQ(std::string(e.what()).rfind(path + " is not valid JSON: ", 0), 0u) << e.what();
  }
}

TEST_F(ConfigFile, SavesTheExactTextOwnerOnly) {
  Config config{"prod", {{"prod", "https://p.test", "", ""}, {"s<&>", "https://s.test", "tok", "/_p"}}};
  EXPECT_EQ(saveConfig(platform, config), path);
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"current\": \"prod\",\n"
            "  \"contexts\": [\n"
            "    {\n"
            "      \"name\": \"prod\",\n"
            "      \"url\": \"https://p.test\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"s\\u003c\\u0026\\u003e\",\n"
            "      \"url\": \"https://s.test\",\n"
            "      \"token\": \"tok\",\n"
            "      \"prefix\": \"/_p\"\n"
            "    }\n"
            "  ]\n"
            "}\n");
  struct stat file {
  }, dir{};
  ASSERT_EQ(stat(path.c_str(), &file), 0);
  ASSERT_EQ(stat((cli.dir() + "/sub/dir").c_str(), &dir), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(loadConfig(platform).config.Contexts.at(1).Name, "s<&>");

  saveConfig(platform, Config{});
  EXPECT_EQ(readFile(path), "{\n  \"contexts\": []\n}\n");
}

TEST_F(ConfigFile, TheSavedFileIsOwnerOnlyWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0377}, mode_t{0277}, mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    saveConfig(platform, Config{"prod", {{"prod", "https://p.test", "tok", ""}}});
    umask(before);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST(ConfigRecord, RemoveIgnoresCaseAndMovesTheCurrentContext) {
  Config config{"prod", {{"prod", "u1", "", ""}, {"staging", "u2", "", ""}, {"dev", "u3", "", ""}}};
  EXPECT_FALSE(config.remove("nope"));
  EXPECT_TRUE(config.remove("PROD"));
  EXPECT_EQ(config.Current, "staging");
  EXPECT_TRUE(config.remove("dev"));
  EXPECT_EQ(config.Current, "staging");
  EXPECT_TRUE(config.remove("Staging"));
  EXPECT_EQ(config.Current, "");
  EXPECT_TRUE(config.Contexts.empty());
}

TEST(ConfigRecord, FindFoldsUnicodeCase) {
  Config config{"", {{"Ärger", "u", "", ""}}};
  EXPECT_NE(config.find("äRGER"), nullptr);
  EXPECT_EQ(config.find("arger"), nullptr);
}

class ConfigResolve : public ConfigFile {
 protected:
  void SetUp() override {
    saveConfig(platform,
               Config{"prod", {{"prod", "https://p.test", "ctx-tok", "_ctx/"}, {"Other", "https://o.test", "", ""}}});
  }
  Resolved resolveWith(const Globals& g, std::map<std::string, std::string> env) {
    env["QUARNEL_CONFIG"] = path;
    return resolve(g, withEnv(env));
  }
  std::string source(const std::string& name) { return "context \"" + name + "\" in " + path; }
};

TEST_F(ConfigResolve, FlagBeatsEnvironmentBeatsContext) {
  const Resolved fromContext = resolveWith({}, {});
  EXPECT_EQ(fromContext.URL, "https://p.test");
  EXPECT_EQ(fromContext.Token, "ctx-tok");
  EXPECT_EQ(fromContext.Prefix, "/_ctx");
  EXPECT_EQ(fromContext.URLSource, source("prod"));
  EXPECT_EQ(fromContext.TokenSource, source("prod"));
  EXPECT_EQ(fromContext.Context, "prod");

  const Resolved envToken = resolveWith({}, {{"QUARNEL_ADMIN_TOKEN", "env-tok"}, {"QUARNEL_PREFIX", "//_e//"}});
  EXPECT_EQ(envToken.Token, "env-tok");
  EXPECT_EQ(envToken.TokenSource, "env QUARNEL_ADMIN_TOKEN");
  EXPECT_EQ(envToken.URLSource, source("prod"));
  EXPECT_EQ(envToken.Prefix, "/_e");

  Globals flags;
  flags.setURL = flags.setToken = flags.setPrefix = true;
  flags.url = "https://f.test///";
  const Resolved emptyFlags =
      resolveWith(flags, {{"QUARNEL_URL", "https://e.test"}, {"QUARNEL_ADMIN_TOKEN", "e"}, {"QUARNEL_PREFIX", "/_e"}});
  EXPECT_EQ(emptyFlags.URL, "https://f.test");
  EXPECT_EQ(emptyFlags.URLSource, "flag --url");
  EXPECT_EQ(emptyFlags.Token, "");
  EXPECT_EQ(emptyFlags.TokenSource, "none");
  EXPECT_EQ(emptyFlags.Prefix, "/_quarnel");
}

TEST_F(ConfigResolve, PrefixNormalisation) {
  Globals g;
  g.setPrefix = true;
  for (const auto& [given, want] : std::vector<std::pair<std::string, std::string>>{
           {"_p/", "/_p"}, {"/_p/", "/_p"}, {"//_p//", "/_p"}, {"///", "/"}, {"a/b", "/a/b"}}) {
    g.prefix = given;
    EXPECT_EQ(resolveWith(g, {}).Prefix, want) << given;
  }
}

TEST_F(ConfigResolve, ContextSelectionAndItsErrors) {
  Globals g;
  g.context = "OTHER";
  const Resolved other = resolveWith(g, {});
  EXPECT_EQ(other.URLSource, source("Other"));
  EXPECT_EQ(other.TokenSource, "none");

  g.context = "missing";
  try {
    resolveWith(g, {});
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "no context named \"missing\" in " + path + " — `quarnel context list` shows them");
  }

  saveConfig(platform, Config{"gone", {{"prod", "https://p.test", "", ""}}});
  Globals withURL;
  withURL.setURL = true;
  withURL.url = "https://f.test";
  try {
    resolveWith(withURL, {});
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()), path + " selects context \"gone\", which is not in the file");
  }
  withURL.context = "prod";
  EXPECT_EQ(resolveWith(withURL, {}).URL, "https://f.test");
}

TEST_F(ConfigResolve, TheAnswerLimitComesFromTheEnvironmentElseTheContext) {
  EXPECT_EQ(resolveWith({}, {}).MaxAnswer, size_t{8} << 20);
  saveConfig(platform, Config{"big", {{"big", "https://b.test", "", "", "32MiB"}}});
  EXPECT_EQ(resolveWith({}, {}).MaxAnswer, size_t{32} << 20);
  EXPECT_EQ(resolveWith({}, {{"QUARNEL_MAX_ANSWER", "512KiB"}}).MaxAnswer, size_t{512} << 10);
  EXPECT_EQ(encodeConfig(loadConfig(withEnv({{"QUARNEL_CONFIG", path}})).config),
            "{\n  \"current\": \"big\",\n  \"contexts\": [\n    {\n      \"name\": \"big\",\n      \"url\": "
            "\"https://b.test\",\n      \"maxAnswer\": \"32MiB\"\n    }\n  ]\n}\n");

  try {
    resolveWith({}, {{"QUARNEL_MAX_ANSWER", "32 MB"}});
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()),
              "\"32 MB\" from env QUARNEL_MAX_ANSWER is not a size such as 32MiB (from 1 byte to 4GiB)");
  }
  saveConfig(platform, Config{"big", {{"big", "https://b.test", "", "", "lots"}}});
  EXPECT_THROW(resolveWith({}, {}), UsageError);
}

TEST(ConfigByteSize, ReadsWholeUnitsUpToFourGibibytesAndWritesThemBack) {
  struct Case {
    std::string text;
    std::optional<size_t> bytes;
    std::string written;
  };
  const Case cases[] = {
      {"32MiB", size_t{32} << 20, "32MiB"},
      {" 8 MiB ", size_t{8} << 20, "8MiB"},
      {"1536KiB", size_t{1536} << 10, "1536KiB"},
      {"2048KiB", size_t{2} << 20, "2MiB"},
      {"4GiB", size_t{4} << 30, "4GiB"},
      {"1000", 1000, "1000B"},
      {"7B", 7, "7B"},
      {"0", std::nullopt, ""},
      {"5GiB", std::nullopt, ""},
      {"4294967297", std::nullopt, ""},
      {"32MB", std::nullopt, ""},
      {"32mib", std::nullopt, ""},
      {"-1", std::nullopt, ""},
      {"MiB", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"99999999999999999999GiB", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseByteSize(c.text), c.bytes);
    if (c.bytes) {
      EXPECT_EQ(byteSizeText(*c.bytes), c.written);
    }
  }
}

TEST(ConfigResolveWithoutFile, NeedsAURL) {
  testing::Cli cli;
  const Platform platform = withEnv({{"QUARNEL_CONFIG", cli.dir() + "/none.json"}});
  EXPECT_THROW(resolve({}, platform), UsageError);
  Globals g;
  g.setURL = true;
  g.url = "http://x.test";
  const Resolved r = resolve(g, platform);
  EXPECT_EQ(r.URLSource, "flag --url");
  EXPECT_EQ(r.TokenSource, "none");
  EXPECT_EQ(r.Prefix, "/_quarnel");
}

}  // namespace
}  // namespace quarnel
