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

}  // namespace

JqFilter::JqFilter(const std::string& expression, bool toTerminal) : jq_(jq_init()), toTerminal_(toTerminal) {
  if (!jq_) throw Failure("--jq: out of memory");
  jq_set_error_cb(jq_, keepMessage, &messages_);
  // Modules are looked for where jq looks first; without a search path, libjq aborts on an import.
  jq_set_attr(jq_, jv_string("JQ_LIBRARY_PATH"), jv_array_append(jv_array(), jv_string("~/.jq")));
  if (jq_compile(jq_, expression.c_str())) return;
  std::string message = "--jq: the expression does not compile";
  for (const std::string& reported : messages_) {
    // libjq pads the line that shows where an error is with spaces, and may leave an empty line.
    for (const std::string_view line : split(reported, '\n')) {
      const std::string_view shown = line.substr(0, line.find_last_not_of(' ') + 1);
      if (!shown.empty()) message += "\n  " + std::string(shown);
    }
  }
  jq_teardown(&jq_);
  throw UsageError(message);
}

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
