#include "support/cli.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app.h"
#include "platform.h"

namespace quarnel::testing {

Cli::Cli() : now(fromCivil(2026, 6, 1, 12, 0, 0)) {
  char pattern[] = "/tmp/quarnel-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  env["HOME"] = dir_;
  env["QUARNEL_CONFIG"] = dir_ + "/config.json";
}

Cli::~Cli() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

RunResult Cli::run(const std::vector<std::string>& args) const {
  const auto environment = env;
  const Timestamp fixed = now;
  Platform platform{[environment](const std::string& name) {
                      const auto it = environment.find(name);
                      return it == environment.end() ? std::string() : it->second;
                    },
                    [fixed] { return fixed; }, connectTo};
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.code = quarnel::run(args, out, err, platform);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace quarnel::testing
