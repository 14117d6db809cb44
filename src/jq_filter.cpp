#include "jq_filter.h"

#include <ios>
#include <limits>
#include <optional>

extern "C" {
#include <jq.h>
}

#include "errors.h"
#include "json_lexer.h"
#include "text.h"

namespace quarnel {

namespace {

/// The stream's slot that holds its JqFilter.
int filterSlot() {
  static const int slot = std::ios_base::xalloc();
  return slot;
}

/// The bytes of the jv string `text`, which stays owned by the caller.
std::string_view bytesOf(jv text) {
  return {jv_string_value(text), static_cast<size_t>(jv_string_length_bytes(jv_copy(text)))};
}

/// A message of libjq as text, freeing it: a string as it stands, anything else as JSON.
std::string messageText(jv message) {
  if (jv_get_kind(message) != JV_KIND_STRING) {
    const jv dumped = jv_dump_string(message, 0);
    std::string text = std::string(bytesOf(dumped)) + " (not a string)";
    jv_free(dumped);
    return text;
  }
  std::string text(bytesOf(message));
  jv_free(message);
  return text;
}

/// Keeps each message libjq reports in the vector `data` points at.
void keepMessage(void* data, jv message) {
  static_cast<std::vector<std::string>*>(data)->push_back(messageText(message));
}

/// Frees a message of libjq that its result reports as well.
void dropMessage(void*, jv message) { jv_free(message); }

/// Appends `result` and a newline to `line`, freeing it: a string raw (cleaned for a terminal), any
/// other value as compact JSON that is safe on a terminal.
void appendResult(std::string& line, jv result, bool toTerminal) {
  if (jv_get_kind(result) == JV_KIND_STRING) {
    line += toTerminal ? cleanBlock(bytesOf(result)) : std::string(bytesOf(result));
    jv_free(result);
  } else {
    const jv dumped = jv_dump_string(result, 0);
    jsonlex::appendTerminalSafe(line, bytesOf(dumped));
    jv_free(dumped);
  }
  line += '\n';
}

/// The message of a program stopped by halt_error, or nothing for one that ran to its end or halt.
std::optional<std::string> haltMessage(jq_state* jq) {
  if (!jq_halted(jq)) return std::nullopt;
  const jv code = jq_get_exit_code(jq);
  const bool failed = jv_is_valid(code) && !(jv_get_kind(code) == JV_KIND_NUMBER && jv_number_value(code) == 0);
  jv_free(code);
  if (!failed) return std::nullopt;
  return messageText(jq_get_error_message(jq));
}

/// Put before an expression, and ")" on a line after it, it hides the process's environment from
/// the expression: `env` and `$ENV` would hand out the admin token of QUARNEL_ADMIN_TOKEN, and
/// `stderr` would write to the terminal past the cleaning. On the expression's first line, so that
/// the lines libjq counts stay the expression's own.
constexpr std::string_view confinement = "def env: {}; def stderr: .; {} as $ENV | (";

/// A libjq state that reports what goes wrong into `messages`, or null when none could be made.
jq_state* newState(std::vector<std::string>& messages) {
  jq_state* jq = jq_init();
  if (!jq) return nullptr;
  jq_set_error_cb(jq, keepMessage, &messages);
  // Modules are looked for where jq looks first; without a search path, libjq aborts on an import.
  jq_set_attr(jq, jv_string("JQ_LIBRARY_PATH"), jv_array_append(jv_array(), jv_string("~/.jq")));
  return jq;
}

/// The messages of a compilation that failed, each line indented under the usage error's first.
std::string compileError(const std::vector<std::string>& messages) {
  std::string message = "--jq: the expression does not compile";
  for (const std::string& reported : messages) {
    // libjq pads the line that shows where an error is with spaces, and may leave an empty line.
    for (std::string_view line : split(reported, '\n')) {
      if (startsWith(line, confinement)) line.remove_prefix(confinement.size());
      const std::string_view shown = line.substr(0, line.find_last_not_of(' ') + 1);
      if (!shown.empty()) message += "\n  " + std::string(shown);
    }
  }
  return message;
}

/// `expression` compiled, confined. Throws UsageError when it does not compile: with libjq's messages
/// about the expression as written, or, when only its confined form fails (a module directive must
/// come first), about that.
jq_state* compiled(const std::string& expression) {
  std::vector<std::string> messages;
  jq_state* jq = newState(messages);
  if (!jq) throw Failure("--jq: out of memory");
  if (jq_compile(jq, (std::string(confinement) + expression + "\n)").c_str())) {
    // What it reports while running comes back from jq_next as well; the compiler's list goes out of scope.
    jq_set_error_cb(jq, dropMessage, nullptr);
    return jq;
  }
  jq_teardown(&jq);
  std::vector<std::string> asWritten;
  jq = newState(asWritten);
  const bool compilesAsWritten = jq && jq_compile(jq, expression.c_str());
  if (jq) jq_teardown(&jq);
  throw UsageError(compileError(compilesAsWritten ? messages : asWritten));
}

}  // namespace

JqFilter::JqFilter(const std::string& expression, bool toTerminal)
    : jq_(compiled(expression)), toTerminal_(toTerminal) {}

JqFilter::~JqFilter() { jq_teardown(&jq_); }

void JqFilter::run(std::ostream& out, std::string_view json) {
  if (json.size() > static_cast<size_t>(std::numeric_limits<int>::max())) throw JqError("--jq: the JSON is too large");
  const jv value = jv_parse_sized(json.data(), static_cast<int>(json.size()));
  if (!jv_is_valid(value)) throw JqError("--jq: the JSON does not parse: " + messageText(jv_invalid_get_msg(value)));
  jq_start(jq_, value, 0);
  std::string line;
  for (jv result = jq_next(jq_);; result = jq_next(jq_)) {
    if (jv_is_valid(result)) {
      line.clear();
      appendResult(line, result, toTerminal_);
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      continue;
    }
    if (jv_invalid_has_msg(jv_copy(result))) throw JqError("--jq: " + messageText(jv_invalid_get_msg(result)));
    jv_free(result);
    break;
  }
  if (const std::optional<std::string> halted = haltMessage(jq_)) throw JqError("--jq: " + *halted);
}

JqOutput::JqOutput(std::ostream& out, const std::string& expression, bool toTerminal) : out_(out) {
  if (expression.empty()) return;
  filter_ = std::make_unique<JqFilter>(expression, toTerminal);
  out_.pword(filterSlot()) = filter_.get();
}

JqOutput::~JqOutput() {
  if (filter_) out_.pword(filterSlot()) = nullptr;
}

JqFilter* jqFilterOf(std::ostream& out) { return static_cast<JqFilter*>(out.pword(filterSlot())); }

}  // namespace quarnel
