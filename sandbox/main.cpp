// quarnel-sandbox: a stand-in quarnel-gateway instance on 127.0.0.1, held in memory and seeded from
// a JSON file, to rehearse the quarnel client against. It prints where it listens and runs until
// SIGINT or SIGTERM.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "listener.h"
#include "live_traffic.h"
#include "public_side.h"
#include "routes.h"
#include "store.h"
#include "tls.h"

namespace quarnel::sandbox {
namespace {

constexpr int defaultPort = 8787;
constexpr int certificateDays = 30;
constexpr size_t connectionThreads = 128;

const char* const usageText = R"(usage: quarnel-sandbox [--port N] [--seed FILE] [--token TOKEN] [--prefix PATH]
                       [--tls [--cert-out FILE]] [--verbose]
                       [--traffic SLUG=N [--traffic-time now|same|none]] [--starting SLUG=SECONDS]

A stand-in quarnel-gateway instance on 127.0.0.1, held in memory, to rehearse the quarnel client
against. It serves the admin API under <prefix>/api/v1, /healthz, the gate page, and the sites on
their hostnames (chosen by the Host header). It stops on Ctrl-C.

  --port N         port to listen on; 0 picks a free one (default 8787)
  --seed FILE      JSON file of sites to start with (default: an empty instance)
  --token TOKEN    the admin bearer token (default: $SANDBOX_TOKEN, else "sandbox-token")
  --prefix PATH    the reserved prefix of the instance's own paths (default /_quarnel)
  --tls            serve HTTPS with a self-signed certificate made at start-up for localhost,
                   127.0.0.1 and the seeded hostnames
  --cert-out FILE  with --tls: write that certificate (PEM) to FILE, to trust it with SSL_CERT_FILE
  --verbose        log every request on standard error
  --traffic SLUG=N       add N request log entries a second to the site SLUG, and a refused PIN
                         to its audit log for every tenth of them (live traffic to follow)
  --traffic-time WHEN    the time of those entries: now, when each is added (default); same, the
                         moment the traffic began, for all; none, null
  --starting SLUG=SECONDS  the upstream of the site SLUG is still starting for SECONDS after
                         start-up: its hostnames answer 503 upstream-not-running until then
)";

/// A mistake on the command line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Options {
  int port = defaultPort;
  std::string seed;
  std::string token;
  std::string prefix = "/_quarnel";
  bool tls = false;
  std::string certOut;
  bool verbose = false;
  bool help = false;
  /// --traffic: the site and the entries a second.
  std::optional<std::pair<std::string, long long>> traffic;
  /// --traffic-time: the times of the traffic's entries.
  TrafficTime trafficTime = TrafficTime::now;
  /// --starting: each site and the seconds its upstream takes to start.
  std::vector<std::pair<std::string, long long>> starting;
};

/// The value of --traffic-time.
TrafficTime trafficTime(const std::string& text) {
  if (text == "now") return TrafficTime::now;
  if (text == "same") return TrafficTime::same;
  if (text == "none") return TrafficTime::none;
  throw UsageError("--traffic-time must be now, same or none");
}

/// A "SLUG=N" value of `flag` with N a whole number from 1 to `most`.
std::pair<std::string, long long> slugAndCount(const std::string& flag, const std::string& text, long long most) {
  const size_t equals = text.find('=');
  try {
    size_t used = 0;
    if (equals != std::string::npos && equals > 0) {
      const std::string count = text.substr(equals + 1);
      // stoll stops at the first character it cannot use, so used exposes trailing text: "5x"
      // gives 5 with used 1 of 2 and is refused. Text without digits or an overflow throws, and
      // the empty catch leads to the same message below.
      const long long value = std::stoll(count, &used);
      if (used == count.size() && value >= 1 && value <= most) return {text.substr(0, equals), value};
    }
  } catch (const std::exception&) {
  }
  throw UsageError(flag + " " + text + " is not SLUG=N with N from 1 to " + std::to_string(most));
}

// Leaves one leading slash and no trailing one, which the routes rely on when they append "/api/"
// or "/gate": "//a/b/" becomes "/a/b". Text without anything but slashes is refused.
std::string normalisedPrefix(const std::string& text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string::npos) throw UsageError("--prefix needs a path such as /_quarnel");
  return "/" + text.substr(first, text.find_last_not_of('/') - first + 1);
}

int portNumber(const std::string& text) {
  try {
    size_t used = 0;
    // Comparing used with the length refuses "80x", which stoi alone would read as 80.
    const int port = std::stoi(text, &used);
    if (used == text.size() && port >= 0 && port <= 65535) return port;
  } catch (const std::exception&) {
  }
  throw UsageError("--port " + text + " is not a port (0 to 65535)");
}

/// Reads "--name value" and "--name=value" forms.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

  // Moves to the next word and splits it at its first equals sign, so "--traffic=shop=5" has the
  // name "--traffic" and the inline value "shop=5". Returns false when the words run out.
  bool next() {
    if (position_ >= words_.size()) return false;
    const std::string word = words_[position_++];
    const size_t equals = word.find('=');
    name_ = word.substr(0, equals);
    inline_ = equals == std::string::npos ? std::nullopt : std::optional(word.substr(equals + 1));
    return true;
  }

  const std::string& name() const { return name_; }

  // Gives the inline value if there is one, even an empty one, and otherwise uses up the following
  // word, whatever it looks like. Call it once per flag: without an inline value a second call
  // would take another word.
  std::string value() {
    if (inline_) return *inline_;
    if (position_ >= words_.size()) throw UsageError(name_ + " needs a value");
    return words_[position_++];
  }

  // Flags without a value call this so that "--tls=no" is refused instead of switching TLS on.
  void noValue() const {
    if (inline_) throw UsageError(name_ + " takes no value");
  }

 private:
  std::vector<std::string> words_;
  size_t position_ = 0;
  std::string name_;
  std::optional<std::string> inline_;
};

// A repeated flag replaces its earlier value, except --starting, which adds to a list. The check
// that --cert-out comes with --tls waits until the loop ends, so the two may be given in either
// order.
Options parseOptions(std::vector<std::string> words) {
  Options options;
  const char* envToken = std::getenv("SANDBOX_TOKEN");
  // An empty SANDBOX_TOKEN counts as unset.
  options.token = envToken && *envToken ? envToken : "sandbox-token";
  Arguments arguments(std::move(words));
  while (arguments.next()) {
    const std::string& name = arguments.name();
    if (name == "--port") {
      options.port = portNumber(arguments.value());
    } else if (name == "--seed") {
      options.seed = arguments.value();
    } else if (name == "--token") {
      options.token = arguments.value();
    } else if (name == "--prefix") {
      options.prefix = normalisedPrefix(arguments.value());
    } else if (name == "--cert-out") {
      options.certOut = arguments.value();
    } else if (name == "--tls") {
      arguments.noValue();
      options.tls = true;
    } else if (name == "--verbose") {
      arguments.noValue();
      options.verbose = true;
    } else if (name == "--traffic") {
      options.traffic = slugAndCount(name, arguments.value(), 100000);
    } else if (name == "--traffic-time") {
      options.trafficTime = trafficTime(arguments.value());
    } else if (name == "--starting") {
      options.starting.push_back(slugAndCount(name, arguments.value(), 86400));
    } else if (name == "--help" || name == "-h") {
      options.help = true;
    } else {
      throw UsageError("unknown argument " + name);
    }
  }
  // "--token=" gets this far, since an empty inline value is still a value.
  if (options.token.empty()) throw UsageError("--token may not be empty");
  if (!options.certOut.empty() && !options.tls) throw UsageError("--cert-out needs --tls");
  return options;
}

json readSeed(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read the seed file " + path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const json::parse_error& error) {
    // Rethrown with the path, since the parser knows only the text.
    throw std::runtime_error("the seed file " + path + " is not JSON: " + error.what());
  }
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings a failed write, such as on a full disk, to light while it can still be
  // reported; the destructor would swallow it. A failed open ends here too.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Needs the store to be seeded already, because the certificate lists the hostnames it holds at
// this moment. The TLS server is returned as its base type, so the caller treats HTTP and HTTPS
// alike.
std::unique_ptr<httplib::Server> makeServer(const Options& options, const Store& store) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  std::vector<std::string> names = {"localhost"};
  for (const auto& host : store.hostnames()) names.push_back(host);
  const Certificate certificate = selfSignedCertificate(names, {"127.0.0.1"}, certificateDays);
  if (!options.certOut.empty()) writeFile(options.certOut, certificate.pem);
  auto server = std::make_unique<httplib::SSLServer>(certificate.certificate.get(), certificate.key.get());
  if (!server->is_valid()) throw std::runtime_error("the TLS server could not be set up");
  return server;
}

void logRequest(const httplib::Request& request, const httplib::Response& response) {
  std::fprintf(stderr, "%s %s %s -> %d\n", request.get_header_value("Host").c_str(), request.method.c_str(),
               request.target.c_str(), response.status);
}

/// What the system says of `error`, as a clause ("address already in use").
std::string reason(int error) {
  // bindLoopback clears errno first, so 0 here means that the failure left no system error.
  if (error == 0) return "the server library could not set up the socket";
  std::string text = std::strerror(error);
  // The inner cast keeps a negative char out of tolower, where it would be undefined.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// main blocks this set and serve waits for it; the two must stay the same, as sigwait needs its
// signals blocked.
sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// Sets everything up before the first request can be answered: seed, server, routes, socket,
// listener address, traffic, then the serving thread. The store is declared before the server and
// the traffic that refer to it, so it is destroyed after them. The calling thread then sleeps
// until a stop signal arrives.
int serve(const Options& options) {
  Store store(options.prefix);
  if (!options.seed.empty()) store.load(readSeed(options.seed));
  const std::unique_ptr<httplib::Server> server = makeServer(options, store);
  addAdminRoutes(*server, store, options.prefix, options.token);
  StartingSites starting;
  for (const auto& [slug, seconds] : options.starting) {
    store.site(slug);  // throws for a site the seed does not hold
    starting.add(slug, std::chrono::seconds(seconds));
  }
  addPublicSide(*server, store, options.prefix, options.tls,
                [&starting](const std::string& slug) { return starting.starting(slug); });
  server->set_keep_alive_timeout(2);
  // As many requests on one connection as a gateway's front server takes (nginx: 1000), not the
  // server library's 5, so that a client reconnects here as often as it would in a deployment.
  server->set_keep_alive_max_count(1000);
  // A connection kept alive holds a thread: enough of them for a client that checks many sites at once.
  server->new_task_queue = [] { return new httplib::ThreadPool(connectionThreads); };
  // The server library writes an answer's headers and body apart; with Nagle's algorithm the body
  // would wait for the client's delayed acknowledgement of the headers, about 40 ms per request on a
  // reused connection.
  server->set_tcp_nodelay(true);
  if (options.verbose) server->set_logger(logRequest);
  const int port = bindLoopback(*server, options.port);
  // Copied at once, before another library call can overwrite errno.
  const int bindError = errno;
  if (port <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + reason(bindError));
  }
  const std::string scheme = options.tls ? "https" : "http";
  // With --port 0 the port is known only now, after binding.
  store.setListener(scheme, port);
  std::optional<Traffic> traffic;
  if (options.traffic) {
    store.site(options.traffic->first);  // throws for a site the seed does not hold
    // This starts the traffic thread at once, so the store has its listener by then.
    traffic.emplace(store, options.traffic->first, options.traffic->second, options.trafficTime);
  }
  // The socket is already listening, so a script that waits for this line can connect right away;
  // endl flushes it through a pipe.
  std::cout << "quarnel-sandbox listening on " << scheme << "://127.0.0.1:" << port << " (prefix " << options.prefix
            << ")" << std::endl;
  std::thread serving([&server] {
    server->listen_after_bind();
    // If the server stops by itself, this wakes the sigwait below, which would otherwise go on
    // waiting. After an ordinary stop the signal is merely left pending, because main has blocked
    // it.
    kill(getpid(), SIGTERM);
  });
  const sigset_t signals = stopSignals();
  int received = 0;
  sigwait(&signals, &received);
  // stop makes listen_after_bind return; the join must follow, since destroying a joinable thread
  // ends the program.
  server->stop();
  serving.join();
  std::cerr << "quarnel-sandbox stopped" << std::endl;
  return 0;
}

}  // namespace
}  // namespace quarnel::sandbox

int main(int argc, char** argv) {
  using namespace quarnel::sandbox;
  const sigset_t signals = stopSignals();
  // Threads inherit this mask, so it must be set before the first one is started: an unblocked
  // SIGINT or SIGTERM would end the process instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  try {
    const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    // Checked after the whole command line has been read, so a wrong argument next to --help is
    // still an error.
    if (options.help) {
      std::cout << usageText;
      return 0;
    }
    return serve(options);
  } catch (const UsageError& error) {
    // UsageError is a std::exception too, so its handler has to come first to give status 2
    // instead of 1.
    std::cerr << "quarnel-sandbox: " << error.what() << "\n(quarnel-sandbox --help lists the flags)\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "quarnel-sandbox: " << error.what() << "\n";
    return 1;
  }
}
