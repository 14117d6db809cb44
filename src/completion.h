// Shell completion: the scripts that `quarnel completion` prints for bash, zsh and fish, and the
// hidden `quarnel __complete` that those scripts ask for the candidates of the word being typed.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace quarnel {

/// `completion bash|zsh|fish`: prints that shell's completion script.
void completion(App& app, const Args& args);

/// `__complete -- <word>… <current>`: prints the candidates for the last word, one a line, given the
/// words before it (without the program name). Never fails and writes nothing else.
void completeWords(App& app, const Args& args);

/// The completion script of `shell` ("bash", "zsh" or "fish"); empty for any other name.
std::string_view completionScript(std::string_view shell);

/// The candidates for `current` after `words`: the words of the commands of `table`, flags, field paths, context names
/// from the configuration file and site slugs from the instance (given up after 2 seconds).
/// Never throws; a candidate that cannot be had is left out.
std::vector<std::string> completionCandidates(std::span<const Command* const> table,
                                              const std::vector<std::string>& words, const std::string& current,
                                              const Platform& platform);

}  // namespace quarnel
