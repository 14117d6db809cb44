// parseCommand with a flag of every kind, on any argument list: a usage error, or positional arguments
// that all came from the list.
#include <algorithm>

#include "command.h"
#include "errors.h"
#include "flags.h"
#include "support.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzz::argumentsOf(fuzz::textOf(data, size));
  std::string label;
  int64_t maxUses = 0;
  bool yes = false;
  Repeatable hosts;
  OptionalString banner;
  static const Command command = {
      .words = {"fuzz"},
      .flags = {{"label", FlagKind::Text},
                {"max-uses", FlagKind::Integer},
                {"yes", FlagKind::Boolean},
                {"host", FlagKind::Repeatable},
                {"banner", FlagKind::Optional}},
  };
  FlagSet flags(command);
  flags.text("label", &label).integer("max-uses", &maxUses).boolean("yes", &yes).repeatable("host", &hosts).optional(
      "banner", &banner);
  try {
    for (const std::string& positional : parseCommand(flags, args)) {
      fuzz::require(std::find(args.begin(), args.end(), positional) != args.end(), "a positional argument not given");
    }
  } catch (const UsageError&) {
  }
  return 0;
}
