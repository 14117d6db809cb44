/*
 * Builds the exceptions that carry an HTTP status and a JSON error body to the routes.
 */
#include "problem.h"

namespace quarnel::sandbox {

// The base class is initialised before the members, so the message is read from body before body_
// takes it over.
Problem::Problem(int status, json body)
    : std::runtime_error(body.value("error", std::string("refused"))), status_(status), body_(std::move(body)) {}

Problem badRequest(const std::string& explanation, const FieldProblems& fields) {
  json body = {{"error", explanation}};
  if (!fields.empty()) body["errors"] = fields;
  return Problem(400, std::move(body));
}

Problem notFound(const std::string& explanation) { return Problem(404, {{"error", explanation}}); }

Problem conflict(const std::string& explanation) { return Problem(409, {{"error", explanation}}); }

std::string inQuotes(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace quarnel::sandbox
