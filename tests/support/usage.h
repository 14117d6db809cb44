// The command lines of the usage text, as the tests that hold other things against it read them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "quarnel.h"

namespace quarnel::testing {

/// The usage text's command lines, each split into its words.
inline std::vector<std::vector<std::string>> usageSynopses() {
  std::vector<std::vector<std::string>> synopses;
  std::istringstream lines(usageText());
  std::string line;
  while (std::getline(lines, line) && !line.starts_with("global flags")) {
    if (!line.starts_with("  ") || line[2] == ' ') continue;
    std::istringstream words(line.substr(0, line.find("  ", 2)));
    std::vector<std::string> synopsis;
    for (std::string word; words >> word;) synopsis.push_back(word);
    synopses.push_back(synopsis);
  }
  return synopses;
}

}  // namespace quarnel::testing
