#include "config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "errors.h"
#include "text.h"

namespace quarnel {

const RecordShape<Context>& Context::shape() {
  static const auto s = RecordShape<Context>()
                            .field("name", &Context::Name)
                            .field("url", &Context::URL)
                            .field("token", &Context::Token)
                            .field("prefix", &Context::Prefix);
  return s;
}

const RecordShape<Config>& Config::shape() {
  static const auto s = RecordShape<Config>().field("current", &Config::Current).field("contexts", &Config::Contexts);
  return s;
}

Context* Config::find(const std::string& name) {
  for (Context& c : Contexts) {
    if (equalFold(c.Name, name)) return &c;
  }
  return nullptr;
}

bool Config::remove(const std::string& name) {
  const Context* found = find(name);
  if (!found) return false;
  Contexts.erase(Contexts.begin() + (found - Contexts.data()));
  if (equalFold(Current, name)) Current = Contexts.empty() ? "" : Contexts.front().Name;
  return true;
}

namespace {

/// The operating system's reason for the last failure, in the lower case of our messages.
std::string osReason(int err = errno) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

/// Joins path elements with "/" and cleans the result lexically (no doubled separators, no "."
/// elements, ".." folded into its parent).
std::string joinPath(const std::vector<std::string>& parts) {
  const std::string joined = join(parts, "/");
  const bool rooted = startsWith(joined, "/");
  std::vector<std::string> kept;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t end = joined.find('/', pos);
    if (end == std::string::npos) end = joined.size();
    const std::string element = joined.substr(pos, end - pos);
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
    } else if (!element.empty() && element != ".") {
      kept.push_back(element);
    }
    pos = end + 1;
  }
  const std::string body = join(kept, "/");
  if (rooted) return "/" + body;
  return body.empty() ? "." : body;
}

std::string homeDirectory(const Platform& platform) {
  std::string home = platform.getenv("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) throw Failure("no home directory to keep the config in: $HOME is not defined");
  return home;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// Creates `dir` and its missing parents with mode 0700; existing directories are left alone.
void makeDirectories(const std::string& dir) {
  struct stat st {};
  if (dir.empty() || stat(dir.c_str(), &st) == 0) return;
  const std::string parent = directoryOf(dir);
  if (parent != dir) makeDirectories(parent);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw Failure(fmt::format("creating {}: {}", dir, osReason()));
}

/// Writes `text` to a new or truncated owner-only file and syncs it to disk.
void writeSynced(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw Failure(fmt::format("writing {}: {}", path, osReason()));
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      throw Failure(fmt::format("writing {}: {}", path, osReason(err)));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) throw Failure(fmt::format("writing {}: {}", path, osReason()));
}

}  // namespace

std::string configPath(const Platform& platform) {
  if (std::string explicitPath = platform.getenv("QUARNEL_CONFIG"); !explicitPath.empty()) return explicitPath;
  if (std::string xdg = platform.getenv("XDG_CONFIG_HOME"); !xdg.empty()) {
    return joinPath({xdg, "quarnel", "config.json"});
  }
  return joinPath({homeDirectory(platform), ".config", "quarnel", "config.json"});
}

LoadedConfig loadConfig(const Platform& platform) {
  LoadedConfig loaded{{}, configPath(platform)};
  std::ifstream in(loaded.path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return loaded;
    throw Failure(fmt::format("reading {}: {}", loaded.path, osReason()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Failure(fmt::format("reading {}: {}", loaded.path, osReason()));
  try {
    readValue(parseJSON(text.str()), loaded.config, "");
  } catch (const DecodeError& e) {
    throw Failure(fmt::format("{} is not valid JSON: {}", loaded.path, e.what()));
  }
  return loaded;
}

std::string encodeConfig(const Config& config) {
  OrderedJson file = OrderedJson::object();
  if (!config.Current.empty()) file["current"] = config.Current;
  OrderedJson contexts = OrderedJson::array();
  for (const Context& c : config.Contexts) {
    OrderedJson entry = {{"name", c.Name}, {"url", c.URL}};
    if (!c.Token.empty()) entry["token"] = c.Token;
    if (!c.Prefix.empty()) entry["prefix"] = c.Prefix;
    contexts.push_back(std::move(entry));
  }
  file["contexts"] = std::move(contexts);
  return toIndentedJSON(file) + "\n";
}

std::string saveConfig(const Platform& platform, const Config& config) {
  const std::string path = configPath(platform);
  makeDirectories(directoryOf(path));
  const std::string tmp = path + ".tmp";
  writeSynced(tmp, encodeConfig(config));
  if (rename(tmp.c_str(), path.c_str()) != 0) throw Failure(fmt::format("replacing {}: {}", path, osReason()));
  if (chmod(path.c_str(), 0600) != 0) throw Failure(fmt::format("chmod {}: {}", path, osReason()));
  return path;
}

ConfigLock::ConfigLock(const Platform& platform) {
  const std::string path = configPath(platform);
  makeDirectories(directoryOf(path));
  const std::string lockPath = path + ".lock";
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) throw Failure(fmt::format("locking {}: {}", lockPath, osReason()));
  while (flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      close(fd_);
      throw Failure(fmt::format("locking {}: {}", lockPath, osReason(err)));
    }
  }
}

ConfigLock::~ConfigLock() {
  if (fd_ >= 0) close(fd_);
}

Resolved resolve(const Globals& globals, const Platform& platform) {
  LoadedConfig loaded = loadConfig(platform);
  Resolved r;
  const Context* selected = nullptr;
  if (!globals.context.empty()) {
    selected = loaded.config.find(globals.context);
    if (!selected) {
      throw UsageError(fmt::format("no context named {} in {} — `quarnel context list` shows them",
                                   quote(globals.context), loaded.path));
    }
  } else if (!loaded.config.Current.empty()) {
    selected = loaded.config.find(loaded.config.Current);
    if (!selected) {
      throw UsageError(fmt::format("{} selects context {}, which is not in the file", loaded.path,
                                   quote(loaded.config.Current)));
    }
  }
  if (selected) {
    r.URL = selected->URL;
    r.Token = selected->Token;
    r.Prefix = selected->Prefix;
    r.URLSource = r.TokenSource = fmt::format("context {} in {}", quote(selected->Name), loaded.path);
    r.Context = selected->Name;
  }
  if (std::string v = platform.getenv("QUARNEL_URL"); !v.empty()) r.URL = v, r.URLSource = "env QUARNEL_URL";
  if (std::string v = platform.getenv("QUARNEL_ADMIN_TOKEN"); !v.empty()) {
    r.Token = v, r.TokenSource = "env QUARNEL_ADMIN_TOKEN";
  }
  if (std::string v = platform.getenv("QUARNEL_PREFIX"); !v.empty()) r.Prefix = v;
  if (globals.setURL) r.URL = globals.url, r.URLSource = "flag --url";
  if (globals.setToken) r.Token = globals.token, r.TokenSource = "flag --token";
  if (globals.setPrefix) r.Prefix = globals.prefix;

  if (r.URL.empty()) {
    throw UsageError(
        "no quarnel instance selected — `quarnel context add <name> --url <base> --token <tok>`, or pass --url / "
        "QUARNEL_URL");
  }
  if (r.Token.empty()) r.TokenSource = "none";
  if (r.Prefix.empty()) r.Prefix = "/_quarnel";
  while (!r.URL.empty() && r.URL.back() == '/') r.URL.pop_back();
  const size_t first = r.Prefix.find_first_not_of('/');
  r.Prefix = first == std::string::npos ? "" : r.Prefix.substr(first, r.Prefix.find_last_not_of('/') - first + 1);
  r.Prefix = "/" + r.Prefix;
  return r;
}

}  // namespace quarnel
