#include "config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "errors.h"
#include "text.h"
#include "url.h"

namespace quarnel {

const RecordShape<Context>& Context::shape() {
  static const auto s = RecordShape<Context>()
                            .field("name", &Context::Name)
                            .field("url", &Context::URL)
                            .field("token", &Context::Token)
                            .field("prefix", &Context::Prefix)
                            .field("maxAnswer", &Context::MaxAnswer);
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

/// A configuration file holds a few short records; anything larger is not one.
constexpr size_t maxConfigSize = size_t{1024} * 1024;

/// The operating system's reason for the last failure, in the lower case of our messages.
std::string osReason(int err = errno) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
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

/// Creates `dir` and its missing parents with mode 0700; existing directories are left alone. Something
/// other than a directory in the way (a dangling symbolic link, a file) is a failure naming `dir`.
void makeDirectories(const std::string& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw Failure(fmt::format("creating {}: {}", dir, osReason(ENOTDIR)));
  }
  const std::string parent = directoryOf(dir);
  if (parent != dir) makeDirectories(parent);
  if (mkdir(dir.c_str(), 0700) == 0) return;
  const int err = errno;
  if (err == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;  // made by a concurrent run
  throw Failure(fmt::format("creating {}: {}", dir, osReason(err)));
}

/// Writes all of `text` to `fd`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

/// Writes `text` to a file made fresh at `path`, owner-only from its creation, and syncs it to disk.
/// Whatever stood at `path` is removed first and never followed: a stale file from a killed run may
/// have another mode, and a planted link would send the token elsewhere. O_EXCL refuses anything that
/// appears in between.
void writeFresh(const std::string& path, const std::string& text) {
  const auto failed = [&path](int err) { return Failure(fmt::format("writing {}: {}", path, osReason(err))); };
  if (unlink(path.c_str()) != 0 && errno != ENOENT) throw failed(errno);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw failed(errno);
  // A umask such as 0277 would leave the owner without write; the mode is exact before any byte is written.
  const bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
  const int err = errno;
  if (close(fd) != 0 && ok) throw failed(errno);
  if (!ok) throw failed(err);
}

/// Makes a completed rename in `dir` durable.
void syncDirectory(const std::string& dir, const std::string& path) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    throw Failure(fmt::format("replacing {}: {}", path, osReason(err)));
  }
  close(fd);
}

/// The whole content of the regular file open at `fd`, refusing anything else and anything larger than
/// `maxConfigSize`; `path` names it in the errors.
std::string readBounded(int fd, const std::string& path) {
  const auto failed = [&path](const std::string& reason) {
    return Failure(fmt::format("reading {}: {}", path, reason));
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) throw failed(osReason());
  if (S_ISDIR(st.st_mode)) throw failed(osReason(EISDIR));
  if (!S_ISREG(st.st_mode)) throw failed("not a regular file");
  const std::string tooLarge = "larger than 1 MiB, which no configuration file is";
  if (static_cast<uint64_t>(st.st_size) > maxConfigSize) throw failed(tooLarge);
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed(osReason());
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > maxConfigSize) throw failed(tooLarge);  // it grew while being read
  }
}

}  // namespace

std::string configPath(const Platform& platform) {
  if (std::string explicitPath = platform.getenv("QUARNEL_CONFIG"); !explicitPath.empty()) return explicitPath;
  if (std::string xdg = platform.getenv("XDG_CONFIG_HOME"); !xdg.empty()) {
    return cleanPath(join({xdg, "quarnel", "config.json"}, "/"));
  }
  return cleanPath(join({homeDirectory(platform), ".config", "quarnel", "config.json"}, "/"));
}

LoadedConfig loadConfig(const Platform& platform) {
  LoadedConfig loaded{{}, configPath(platform)};
  // O_NONBLOCK: opening a FIFO planted at the path must not wait for a writer; the check below refuses it.
  const int fd = open(loaded.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return loaded;
    throw Failure(fmt::format("reading {}: {}", loaded.path, osReason()));
  }
  std::string text;
  try {
    text = readBounded(fd, loaded.path);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  try {
    readValue(parseJSON(text), loaded.config, "");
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
    if (!c.MaxAnswer.empty()) entry["maxAnswer"] = c.MaxAnswer;
    contexts.push_back(std::move(entry));
  }
  file["contexts"] = std::move(contexts);
  return toIndentedJSON(file) + "\n";
}

std::string saveConfig(const Platform& platform, const Config& config) {
  std::string path = configPath(platform);
  const std::string dir = directoryOf(path);
  makeDirectories(dir);
  const std::string tmp = path + ".tmp";
  writeFresh(tmp, encodeConfig(config));
  if (rename(tmp.c_str(), path.c_str()) != 0) throw Failure(fmt::format("replacing {}: {}", path, osReason()));
  syncDirectory(dir, path);
  return path;
}

ConfigLock::ConfigLock(const Platform& platform) {
  const std::string path = configPath(platform);
  makeDirectories(directoryOf(path));
  const std::string lockPath = path + ".lock";
  // Never through a link: a planted one would have us create or lock a file of the attacker's choosing.
  fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

namespace {

struct ByteUnit {
  std::string_view name;
  int shift;
};
constexpr ByteUnit byteUnits[] = {{"GiB", 30}, {"MiB", 20}, {"KiB", 10}, {"B", 0}, {"", 0}};
constexpr size_t largestAnswerLimit = size_t{4} << 30;

/// The answer limit `text` sets, from `source` ("env QUARNEL_MAX_ANSWER"). Throws UsageError when it is
/// not a size.
size_t answerLimit(const std::string& text, const std::string& source) {
  if (const std::optional<size_t> bytes = parseByteSize(text)) return *bytes;
  throw UsageError(fmt::format("{} from {} is not a size such as 32MiB (from 1 byte to 4GiB)", quote(text), source));
}

}  // namespace

std::optional<size_t> parseByteSize(std::string_view text) {
  text = trim(text);
  const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  if (digits == 0 || digits > 10) return std::nullopt;
  const std::string_view unit = trim(text.substr(digits));
  for (const ByteUnit& u : byteUnits) {
    if (unit != u.name) continue;
    const size_t count = std::stoull(std::string(text.substr(0, digits)));
    if (count == 0 || count > (largestAnswerLimit >> u.shift)) return std::nullopt;
    return count << u.shift;
  }
  return std::nullopt;
}

std::string byteSizeText(size_t bytes) {
  for (const ByteUnit& u : byteUnits) {
    if (u.shift > 0 && bytes % (size_t{1} << u.shift) == 0) return fmt::format("{}{}", bytes >> u.shift, u.name);
  }
  return fmt::format("{}B", bytes);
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
      throw UsageError(
          fmt::format("{} selects context {}, which is not in the file", loaded.path, quote(loaded.config.Current)));
    }
  }
  if (selected) {
    r.URL = selected->URL;
    r.Token = selected->Token;
    r.Prefix = selected->Prefix;
    r.URLSource = r.TokenSource = fmt::format("context {} in {}", quote(selected->Name), loaded.path);
    r.Context = selected->Name;
    if (!selected->MaxAnswer.empty()) {
      r.MaxAnswer =
          answerLimit(selected->MaxAnswer, fmt::format("context {} in {}", quote(selected->Name), loaded.path));
    }
  }
  if (std::string v = platform.getenv("QUARNEL_URL"); !v.empty()) r.URL = v, r.URLSource = "env QUARNEL_URL";
  if (std::string v = platform.getenv("QUARNEL_ADMIN_TOKEN"); !v.empty()) {
    r.Token = v, r.TokenSource = "env QUARNEL_ADMIN_TOKEN";
  }
  if (std::string v = platform.getenv("QUARNEL_PREFIX"); !v.empty()) r.Prefix = v;
  if (std::string v = platform.getenv("QUARNEL_MAX_ANSWER"); !v.empty()) {
    r.MaxAnswer = answerLimit(v, "env QUARNEL_MAX_ANSWER");
  }
  if (globals.setURL) r.URL = globals.url, r.URLSource = "flag --url";
  if (globals.setToken) r.Token = globals.token, r.TokenSource = "flag --token";
  if (globals.setPrefix) r.Prefix = globals.prefix;

  if (r.URL.empty()) {
    throw UsageError(
        "no quarnel instance selected — `quarnel context add <name> --url <base> --token <tok>`, or pass --url / "
        "QUARNEL_URL");
  }
  checkBaseURL(r.URL, r.URLSource);
  if (r.Token.empty()) r.TokenSource = "none";
  if (r.Prefix.empty()) r.Prefix = defaultPrefix;
  while (!r.URL.empty() && r.URL.back() == '/') r.URL.pop_back();
  const size_t first = r.Prefix.find_first_not_of('/');
  r.Prefix = first == std::string::npos ? "" : r.Prefix.substr(first, r.Prefix.find_last_not_of('/') - first + 1);
  r.Prefix = "/" + r.Prefix;
  return r;
}

}  // namespace quarnel
