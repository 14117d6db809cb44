/*
 * Turns the text of a sites file into checked FileSite values, and instance records back into such
 * a file. Reading goes from readSiteFileText to parseSiteFile, which cuts the text into one piece
 * per site where it can and otherwise parses it whole; either way FileReader walks the sites and
 * gathers problems instead of stopping at the first. The result counts only if no problem was
 * gathered, and parseSiteFile throws otherwise. Writing goes through fileSite, which applies the
 * same value checks as reading, and then writeSiteFile. Both directions take their fields from
 * writableFields().
 */
#include "site_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "errors.h"
#include "json_cursor.h"
#include "render.h"
#include "site_records.h"
#include "text.h"
#include "timestamp.h"

namespace quarnel {

namespace {

using enum FieldKind;

/// The most problems one message names; the rest are counted.
constexpr size_t problemsNamed = 20;

/// The fields the instance sets, which a file leaves out.
constexpr std::string_view instanceOwned[] = {"createdAt", "updatedAt", "sso.hasClientSecret"};

/// Every group of fields that the writable-field table nests ("upstream", "widget.mcp").
const std::set<std::string, std::less<>>& groups() {
  // Built once, on first use. Each dot ends one group, so a path "widget.mcp.x" would yield both
  // "widget" and "widget.mcp"; the full path is a field and is not added.
  static const auto all = [] {
    std::set<std::string, std::less<>> found;
    for (const WritableField& field : writableFields()) {
      for (size_t dot = field.path.find('.'); dot != std::string_view::npos; dot = field.path.find('.', dot + 1)) {
        found.emplace(field.path.substr(0, dot));
      }
    }
    return found;
  }();
  return all;
}

/// The writable field whose path is exactly `path`, or null.
const WritableField* exactField(std::string_view path) {
  // The lookup may return a field whose path differs from `path`, so the comparison is what makes
  // letter case count: "Upstream.Port" is refused here, and nearestPath then proposes
  // "upstream.port" at distance 0.
  const WritableField* field = writableByLower(path);
  return field && field->path == path ? field : nullptr;
}

/// The number of single-letter edits (insert, delete, replace, swap of two neighbours) from `a` to `b`.
size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i letters of `a` and the first j of `b`. Row and
  // column 0 stand for an empty prefix, reached by i deletions or j insertions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap case looks two rows and columns back, hence the guards. From "prot" to "port", i
      // = j = 3 finds "ro" against "or" and takes d[1][1] + 1 = 1, where two replacements would
      // cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

/// The field or group path nearest to the unknown `path`, when one is near enough to be a slip.
std::string nearestPath(std::string_view path) {
  const std::string typed = asciiLower(path);
  std::string best;
  // One more than the largest distance accepted, since consider() asks for strictly less. A path
  // of 8 letters allows max(2, 2) = 2 edits, one of 16 allows 4. If nothing comes that close,
  // `best` stays empty and unknown() makes no suggestion.
  size_t bestDistance = std::max<size_t>(2, typed.size() / 4) + 1;
  const auto consider = [&](std::string_view candidate) {
    const size_t distance = editDistance(typed, asciiLower(candidate));
    if (distance < bestDistance) bestDistance = distance, best = candidate;
  };
  // On a tie the first candidate stays, so fields win over groups and earlier table entries over
  // later ones.
  for (const WritableField& field : writableFields()) consider(field.path);
  for (const std::string& group : groups()) consider(group);
  return best;
}

/// `value` as a message shows it: its JSON text on one line, clipped.
std::string shown(const OrderedJson& value) {
  // dump() would write a binary value as an object listing its bytes as numbers, so the bytes are
  // shown as text instead.
  if (value.is_binary()) return std::string(value.get_binary().begin(), value.get_binary().end());
  return clip(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), 60);
}

bool isText(const OrderedJson& value) { return value.is_string(); }

// Accepts exactly what fits an int64_t: 9223372036854775807 passes, one more is parsed as unsigned
// and refused, and 3000.0 is refused as a float. The planner's sameNumber reads the value as
// int64_t and relies on this.
bool isWholeNumber(const OrderedJson& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() || value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX));
}

bool isTextList(const OrderedJson& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const OrderedJson& e) { return e.is_string(); });
}

bool isTimestamp(const OrderedJson& value) {
  return value.is_string() && parseRFC3339(value.get_ref<const std::string&>()).has_value();
}

/// Whether `name` can name an environment variable: a letter or "_", then letters, digits and "_".
bool isVariableName(std::string_view name) {
  // The casts matter: std::isalnum and std::isdigit are undefined for a negative char, which a
  // byte of a non-ASCII letter can be.
  const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  return !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
         std::all_of(name.begin(), name.end(), wordChar);
}

/// What is wrong with `value` for a field of `kind`, as `site set` words it; empty when nothing is.
std::string valueProblem(FieldKind kind, const OrderedJson& value) {
  // Serves both directions: FileReader reports the returned text as a problem of the file, and
  // fileSite turns it into a Failure. Secret fields give no problem here because secretProblem
  // checks them.
  switch (kind) {
    case String:
      if (!isText(value)) return shown(value) + " is not a text";
      return trim(value.get_ref<const std::string&>()).empty() ? "may not be empty" : "";
    case Nullable: return isText(value) || value.is_null() ? "" : shown(value) + " is not a text or null";
    case Bool: return value.is_boolean() ? "" : shown(value) + " is not a boolean (true/false)";
    case Int: return isWholeNumber(value) ? "" : shown(value) + " is not a whole number";
    case List: return isTextList(value) ? "" : shown(value) + " is not a JSON array of strings";
    case Time:
      return isTimestamp(value) || value.is_null() ? "" : shown(value) + " is not an RFC 3339 timestamp or null";
    case Secret: break;
  }
  return "";
}

/// The secret field of a file: {"fromEnv": NAME}, or null to clear it; never the secret itself.
std::string secretProblem(const OrderedJson& value, std::string& fromEnv) {
  if (value.is_null()) return "";
  // The size test refuses any member beside "fromEnv", so a secret written next to the name is
  // reported and not silently dropped.
  const bool named =
      value.is_object() && value.size() == 1 && value.contains("fromEnv") && value["fromEnv"].is_string();
  if (!named) return "give it as {\"fromEnv\": \"NAME\"}, or null to clear it; a secret is never kept in the file";
  // Set before the name is checked, so `fromEnv` may hold a bad name when a problem is returned;
  // field() discards its result in that case.
  fromEnv = value["fromEnv"].get<std::string>();
  return isVariableName(fromEnv) ? "" : quote(fromEnv) + " is not the name of an environment variable";
}

/// Reads and checks the sites of a file, gathering every problem with its place.
class FileReader {
 public:
  // An empty list is returned both for an unusable document and for one with no sites, so
  // problems() must be looked at before the result.
  std::vector<FileSite> read(const OrderedJson& document) {
    if (!document.is_object()) {
      problem(fmt::format("the file is a JSON {}, not an object holding \"sites\"", document.type_name()));
      return {};
    }
    for (const auto& [key, value] : document.items()) {
      // An unknown member is noted and reading goes on, so that problems within the sites show up
      // in the same run.
      if (key != "sites") problem(fmt::format("{}: unknown member; the file holds only \"sites\"", lineSafe(key)));
    }
    const auto sites = document.find("sites");
    if (sites == document.end() || !sites->is_array()) {
      problem("sites: a list of sites is missing");
      return {};
    }
    std::vector<FileSite> read;
    read.reserve(sites->size());
    for (size_t index = 0; index < sites->size(); ++index) read.push_back(site((*sites)[index], index));
    return sorted(std::move(read));
  }

  /// Reads the sites whose texts siteTexts found, holding one site's tree at a time.
  std::vector<FileSite> read(const std::vector<std::string_view>& texts) {
    std::vector<FileSite> read;
    read.reserve(texts.size());
    for (size_t index = 0; index < texts.size(); ++index) {
      // Caught per site, so a piece that does not parse costs only its own entry. It is left out
      // of the result, but the sites after it keep their true index.
      try {
        std::string inexact;
        read.push_back(site(parseOrderedJSON(texts[index], inexact), index));
      } catch (const DecodeError& e) {
        problem(fmt::format("sites[{}]: {}", index, e.what()));
      }
    }
    return sorted(std::move(read));
  }

  const std::vector<std::string>& problems() const { return problems_; }

 private:
  void problem(std::string text) { problems_.push_back(std::move(text)); }

  // Returns an entry even for a bad site, with an empty slug if none could be read; noSlugTwice
  // skips those, so two sites without a slug are not reported as twins.
  FileSite site(const OrderedJson& value, size_t index) {
    FileSite site{"", index, {}};
    if (!value.is_object()) {
      problem(fmt::format("sites[{}]: a site is an object, not a JSON {}", index, value.type_name()));
      return site;
    }
    site.slug = slug(value, index);
    group(value, "", site);
    // Comparing the pointers gives table order, because the entries lie in one table, whatever
    // order the file has them in.
    std::sort(site.fields.begin(), site.fields.end(),
              [](const FileField& a, const FileField& b) { return a.field < b.field; });
    return site;
  }

  std::string slug(const OrderedJson& site, size_t index) {
    const std::string place = fmt::format("sites[{}].slug", index);
    const auto found = site.find("slug");
    if (found == site.end() || !found->is_string()) {
      problem(place + ": every site needs its slug, a text");
      return "";
    }
    const std::string& slug = found->get_ref<const std::string&>();
    try {
      // Called only for its check; the path it returns is dropped.
      sitePath(slug);
    } catch (const UsageError& e) {
      problem(place + ": " + e.what());
      // The refused slug is still returned, so that its being given twice is reported too.
      return slug;
    }
    if (trim(slug) != slug) problem(fmt::format("{}: {} has blanks at its ends", place, quote(slug)));
    return slug;
  }

  /// Reads the members of the group at `prefix` ("" for the site itself) of `object` into `site`.
  void group(const OrderedJson& object, const std::string& prefix, FileSite& site) {
    // Calls itself for nested groups, extending the dotted path: "upstream" holding "port" arrives
    // as "upstream.port". A path is tried as a field, then as a group, then as something the
    // instance owns, and only then called unknown. "slug" is skipped at the top level alone, since
    // slug() has read it.
    for (const auto& [key, value] : object.items()) {
      if (prefix.empty() && key == "slug") continue;
      std::string path = prefix;
      if (!path.empty()) path += '.';
      path += key;
      const std::string place = fieldPlace(site.index, lineSafe(path));
      if (const WritableField* field = exactField(path)) {
        // `this->` is needed because the local variable `field` hides the method of that name.
        this->field(*field, value, place, site);
      } else if (groups().contains(path)) {
        if (value.is_object()) {
          group(value, path, site);
        } else {
          problem(fmt::format("{}: {} is not an object of fields", place, shown(value)));
        }
      } else if (std::find(std::begin(instanceOwned), std::end(instanceOwned), path) != std::end(instanceOwned)) {
        problem(place + ": the instance sets it; leave it out");
      } else {
        unknown(path, place);
      }
    }
  }

  void field(const WritableField& field, const OrderedJson& value, const std::string& place, FileSite& site) {
    FileField read{&field, value, ""};
    const std::string wrong =
        field.kind == Secret ? secretProblem(value, read.fromEnv) : valueProblem(field.kind, value);
    // A field with a problem is not added to the site.
    if (!wrong.empty()) return problem(place + ": " + wrong);
    // Until here the value is the whole {"fromEnv": NAME} object. Afterwards a null value with a
    // non-empty `fromEnv` means a secret from the environment, and a null with an empty one means
    // clear it.
    if (!read.fromEnv.empty()) read.value = nullptr;
    site.fields.push_back(std::move(read));
  }

  void unknown(const std::string& path, const std::string& place) {
    const std::string nearest = nearestPath(path);
    problem(nearest.empty() ? place + ": unknown field"
                            : fmt::format("{}: unknown field; did you mean {}?", place, nearest));
  }

  std::vector<FileSite> sorted(std::vector<FileSite> sites) {
    // The order by slug is a promise to others: noSlugTwice compares neighbours only, and the
    // planner's findSite does a binary search.
    std::sort(sites.begin(), sites.end(), [](const FileSite& a, const FileSite& b) { return a.slug < b.slug; });
    noSlugTwice(sites);
    return sites;
  }

  void noSlugTwice(const std::vector<FileSite>& sites) {
    for (size_t i = 1; i < sites.size(); ++i) {
      if (sites[i].slug.empty() || sites[i].slug != sites[i - 1].slug) continue;
      // std::sort may leave equal slugs in either order, so minmax puts the indices right: one
      // slug at 0 and 2 is reported at sites[2] with "also sites[0]".
      const auto [first, second] = std::minmax(sites[i - 1].index, sites[i].index);
      problem(fmt::format("sites[{}].slug: {} is given twice (also sites[{}])", second, quote(sites[i].slug), first));
    }
  }

  std::vector<std::string> problems_;
};

/// The message of `problems`: the first on the first line, the others indented below it.
std::string problemsMessage(const std::vector<std::string>& problems) {
  // Needs at least one problem, which parseSiteFile makes sure of. With 25 problems, 20 are named
  // and the last line says "… and 5 more".
  std::string message = problems[0];
  for (size_t i = 1; i < std::min(problems.size(), problemsNamed); ++i) message += "\n  " + problems[i];
  if (problems.size() > problemsNamed) message += fmt::format("\n  … and {} more", problems.size() - problemsNamed);
  return message;
}

std::string readStream(std::istream& in, const std::string& name) {
  std::string text;
  char chunk[64 * 1024];
  // The last, short chunk makes read() fail although bytes arrived, so gcount() decides whether
  // they are still taken; the next round reads none and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an endless input is given up at most one chunk beyond the
    // limit.
    if (text.size() > maxSiteFileSize) throw UsageError(fmt::format("{}: larger than 64 MiB", name));
  }
  // The loop ends alike at the end of the input and on an error; bad() tells them apart, so that a
  // cut-off text is not taken for a whole one.
  if (in.bad()) throw UsageError(fmt::format("reading {}: the stream failed", name));
  return text;
}

std::string readPath(const std::string& path) {
  const auto failed = [&path](int error) {
    return UsageError(fmt::format("reading {}: {}", lineSafe(path), std::strerror(error)));
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw failed(errno);
  std::string text;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal took nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close() may overwrite errno.
      const int error = errno;
      close(fd);
      if (n < 0) throw failed(error);
      return text;
    }
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > maxSiteFileSize) {
      close(fd);
      throw UsageError(fmt::format("{}: larger than 64 MiB", lineSafe(path)));
    }
  }
}

/// Where each site of a file {"sites": [...]} stands in `text`, found without building a tree, so that
/// one site at a time is held as one; nothing for a file of another form, or not JSON, which the whole
/// tree then judges and words.
std::optional<std::vector<std::string_view>> siteTexts(std::string_view text) {
  std::vector<std::string_view> sites;
  bool listed = false;
  try {
    JsonCursor in(text);
    in.object([&](std::string_view key) {
      // GiveUp is thrown here for a member other than "sites" and for a second "sites"; the catch
      // below turns it into nullopt, and the whole-tree road takes over.
      if (key != "sites" || listed) throw JsonCursor::GiveUp{};
      listed = true;
      in.array([&] {
        const size_t start = in.offset();
        in.skip();
        // The pieces are views into `text`, which must outlive them; FileReader copies what it
        // keeps, so the sites themselves do not depend on it.
        sites.push_back(text.substr(start, in.offset() - start));
      });
    });
    in.finish();
  } catch (const JsonCursor::GiveUp&) {
    return std::nullopt;
  }
  // The object had no "sites" at all. An empty list is another matter: it yields a present but
  // empty vector, and so a file of no sites.
  if (!listed) return std::nullopt;
  return sites;
}

/// The whole file `text` as one tree. Throws UsageError when it is not JSON.
OrderedJson wholeFile(std::string_view text, std::string_view name) {
  try {
    std::string inexact;
    return parseOrderedJSON(text, inexact);
  } catch (const DecodeError& e) {
    throw UsageError(fmt::format("{} is not valid JSON: {}", lineSafe(name), e.what()));
  }
}

}  // namespace

std::string readSiteFileText(const std::string& name, const Platform& platform) {
  if (name != "-") return readPath(name);
  if (!platform.in) throw UsageError("no standard input to read the sites from");
  return readStream(*platform.in, "standard input");
}

// The two roads end in the same per-site checks. `name` appears only in the message for text that
// is not JSON.
std::vector<FileSite> parseSiteFile(std::string_view text, std::string_view name) {
  FileReader reader;
  std::vector<FileSite> sites;
  if (const std::optional<std::vector<std::string_view>> texts = siteTexts(text)) {
    sites = reader.read(*texts);
  } else {
    sites = reader.read(wholeFile(text, name));
  }
  if (!reader.problems().empty()) throw UsageError(problemsMessage(reader.problems()));
  return sites;
}

std::string fieldPlace(size_t index, std::string_view path) { return fmt::format("sites[{}].{}", index, path); }

// The pointer points into `record` and lives as long as it does. A field that is present but JSON
// null gives a pointer to that null, not a null pointer, so callers test for both.
const OrderedJson* valueAt(const OrderedJson& record, std::string_view path) {
  const OrderedJson* value = &record;
  for (const std::string_view key : split(path, '.')) {
    if (!value->is_object()) return nullptr;
    const auto found = value->find(key);
    if (found == value->end()) return nullptr;
    value = &*found;
  }
  return value;
}

OrderedJson fileSite(const OrderedJson& record) {
  const OrderedJson* slug = valueAt(record, "slug");
  if (!slug || !slug->is_string()) throw Failure("the instance holds a site record without a slug");
  OrderedJson site = {{"slug", *slug}};
  for (const WritableField& field : writableFields()) {
    if (field.kind == Secret) continue;
    const OrderedJson* value = valueAt(record, field.path);
    const bool clearable = field.kind == Nullable || field.kind == Time;
    if (!value || value->is_null()) {
      // A missing or null field that may be null is written as null, so the file states that it is
      // unset; for other kinds null would fail the check on reading, so the field is left out.
      if (clearable) setPath(site, field.path, nullptr);
      continue;
    }
    // Must come before valueProblem, which calls a blank text a problem and would make the whole
    // export fail.
    if (field.kind == String && value->is_string() && trim(value->get_ref<const std::string&>()).empty()) continue;
    if (const std::string wrong = valueProblem(field.kind, *value); !wrong.empty()) {
      throw Failure(fmt::format("the instance's site {} holds {}: {}, which a sites file cannot hold",
                                quote(slug->get_ref<const std::string&>()), field.path, wrong));
    }
    setPath(site, field.path, *value);
  }
  return site;
}

void writeSiteFile(std::ostream& out, const std::vector<OrderedJson>& sites) {
  // Cleared so that the message at the end does not quote an error left by some earlier call.
  errno = 0;
  out << (sites.empty() ? "{\n  \"sites\": []" : "{\n  \"sites\": [");
  for (size_t i = 0; i < sites.size(); ++i) {
    out << (i == 0 ? "" : ",");
    const std::string site = toIndentedJSON(sites[i]);
    // Four more spaces before each line put a site at its depth within the list.
    for (const std::string_view line : split(site, '\n')) out << "\n    " << line;
  }
  out << (sites.empty() ? "\n}\n" : "\n  ]\n}\n");
  // Flushed before the test, since a full disk may show only when the buffered bytes are written
  // out.
  out.flush();
  if (!out) throw Failure("writing the output: " + std::string(errno != 0 ? std::strerror(errno) : "stream error"));
}

}  // namespace quarnel
