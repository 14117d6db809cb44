// The refusal of an admin API request: an HTTP status and the JSON error object the client reads
// ("error", and where they apply "errors" per field, or "host" and "slug" of a conflict).
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnel::sandbox {

using json = nlohmann::ordered_json;

/// Problems per field: field path → its problems.
using FieldProblems = std::map<std::string, std::vector<std::string>>;

/// Thrown by the store and the routes; the routes turn it into the answer.
class Problem : public std::runtime_error {
 public:
  Problem(int status, json body);
  int status() const { return status_; }
  const json& body() const { return body_; }

 private:
  int status_;
  json body_;
};

/// 400 with an explanation and, when there are any, the per-field problems.
Problem badRequest(const std::string& explanation, const FieldProblems& fields = {});

/// 404 naming what is missing.
Problem notFound(const std::string& explanation);

/// 409 with an explanation.
Problem conflict(const std::string& explanation);

/// `text` in double quotes, with quotes and backslashes escaped.
std::string inQuotes(const std::string& text);

}  // namespace quarnel::sandbox
