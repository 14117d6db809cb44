// parseCommand with a flag of every kind, on any argument list: a usage error, or positional arguments
// that all came from the list.
#include <algorithm>

#include "command.h"
#include "errors.h"
#include "flags.h"
#include "support.h"

using namespace quarnel;

namespace {

/// A flag of every kind.
struct FuzzOptions {
  std::string label;
  int64_t maxUses = 0;
  bool yes = false;
  Repeatable hosts;
  OptionalString banner;
};

constexpr FlagSpec flags[] = {
    flag<&FuzzOptions::label>("label", "a text"),
    flag<&FuzzOptions::maxUses>("max-uses", "an integer"),
    flag<&FuzzOptions::yes>("yes", "a switch"),
    flag<&FuzzOptions::hosts>("host", "a list"),
    flag<&FuzzOptions::banner>("banner", "a switch or a text"),
};

constinit const Command command = {
    .words = {"fuzz"},
    .flags = flags,
    .arity = Arity::Unchecked,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzz::argumentsOf(fuzz::textOf(data, size));
  try {
    for (const std::string& positional : parseCommand<FuzzOptions>(command, args).operands) {
      fuzz::require(std::find(args.begin(), args.end(), positional) != args.end(), "a positional argument not given");
    }
  } catch (const UsageError&) {
  }
  return 0;
}
