// A scripted stand-in for a gateway instance: an HTTP or HTTPS server on 127.0.0.1, run in the
// test process, that answers (method, target) pairs as a test scripted them and records every
// request it receives, so a test can assert both what the program printed and what it sent. A
// scripted answer that no request ever fetched fails the test, so that a test cannot pass while the
// request it meant to check was never made.
#pragma once

#include "support/certs.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quarnel::testing {

/// HTTP header fields as (name, value) pairs.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// What the instance answers to a scripted request.
struct Reply {
  int status = 200;
  std::string body;
  /// Further answer headers, sent in this order.
  HeaderList headers;
  /// The Content-Type header; empty sends none for an empty body.
  std::string contentType = "application/json";
  /// Milliseconds to wait before answering; the wait ends early when the instance stops.
  int delayMs = 0;
  /// Whether the test fails when no request fetches this answer.
  bool required = true;

  /// A JSON answer.
  static Reply json(std::string body, int status = 200);
  /// A plain-text answer.
  static Reply text(std::string body, int status = 200);
  /// An HTML answer.
  static Reply html(std::string body, int status = 200);
  /// A redirect to `location`, without body.
  static Reply redirect(std::string location, int status = 302);

  /// This reply with one more header.
  Reply withHeader(std::string name, std::string value) const;
  /// This reply sent only after `milliseconds`.
  Reply delayed(int milliseconds) const;
  /// This reply, which the test may leave unrequested because `why` (a request that may or may not
  /// come on the test's path); a reply that is never requested on it belongs out of the script instead.
  Reply optional(std::string_view why) const;
};

/// One request as the instance received it.
struct Recorded {
  std::string method;
  /// The path and query exactly as the request line carried them, escapes undecoded.
  std::string target;
  std::string body;
  /// The request's headers with their names as sent, ordered by name regardless of case.
  HeaderList headers;
  /// The client's port, which tells the TCP connections apart.
  int remotePort = -1;

  /// The value of the first header called `name` (compared regardless of case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

/// A local server that answers scripted requests until it is destroyed.
class TestInstance {
 public:
  /// Starts a plain HTTP instance on a free port of 127.0.0.1.
  TestInstance();
  /// Starts an HTTPS instance whose certificate, shaped by `tls`, the test CA (caFile()) signs.
  explicit TestInstance(const TlsOptions& tls);
  /// Stops the server, cutting idle and delayed connections short, and joins its threads; then fails
  /// the running test for every required scripted answer that no request fetched.
  ~TestInstance();

  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  /// The base URL "<scheme>://<host>:<port>", by default with host 127.0.0.1.
  std::string url(std::string_view host = "127.0.0.1") const;
  /// The port the instance listens on.
  int port() const;

  /// Answers every request for exactly `method` and `target` (path and query as sent) with
  /// `reply`, replacing an earlier script for the same pair; an answer replaced before any request
  /// fetched it counts as never requested.
  void on(std::string method, std::string target, Reply reply);
  /// Answers successive requests for `method` and `target` with successive `replies`; the last one
  /// answers every request after it. Each of them must be fetched at least once.
  void onSequence(std::string method, std::string target, std::vector<Reply> replies);
  /// Lets every answer scripted so far go unrequested: for a fixture that stands in for a whole
  /// instance, of which each test uses a part.
  void allowUnrequested();

  /// Every request received so far, scripted or not, in the order of arrival.
  std::vector<Recorded> requests() const;
  /// How many TCP connections the instance has accepted.
  size_t connections() const;

 private:
  /// The replies scripted for one (method, target) pair and how many of them were used.
  struct Script {
    std::vector<Reply> replies;
    size_t answered = 0;
  };
  using Route = std::pair<std::string, std::string>;

  TestInstance(std::unique_ptr<httplib::Server> server, std::string scheme);
  void serve(const httplib::Request& request, httplib::Response& response);
  Reply recordAndChooseReply(const httplib::Request& request);
  void waitUnlessStopping(int milliseconds);
  void stop();
  void noteUnrequested(const Route& route, const Script& script, const char* note);
  void reportUnrequested();

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = -1;
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::map<Route, Script> scripts_;
  /// The required scripted answers no request fetched, as "METHOD target" with their place in a sequence.
  std::vector<std::string> unrequested_;
  std::vector<Recorded> requests_;
  std::atomic<bool> listenerEnded_{false};
  std::thread listener_;
};

}  // namespace quarnel::testing
