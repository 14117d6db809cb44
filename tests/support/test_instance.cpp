/*
 * Runs an HTTP or HTTPS server on a listener thread and answers requests from the scripts a test
 * has set. Each connection has a thread of its own, on which serve() records the request and picks
 * the reply, waits out any delay and writes the answer. The scripts, the recorded requests and the
 * stopping flag are shared between these threads and the test under mutex_. Destruction stops the
 * server first and then reports the required replies that were left over.
 */
#include "support/test_instance.h"

#include "sandbox/listener.h"
#include "text.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>

namespace quarnel::testing {

Reply Reply::json(std::string body, int status) {
  return Reply{.status = status, .body = std::move(body), .headers = {}, .contentType = "application/json"};
}

Reply Reply::text(std::string body, int status) {
  return Reply{.status = status, .body = std::move(body), .headers = {}, .contentType = "text/plain; charset=utf-8"};
}

Reply Reply::html(std::string body, int status) {
  return Reply{.status = status, .body = std::move(body), .headers = {}, .contentType = "text/html; charset=utf-8"};
}

// The empty content type makes writeReply send no Content-Type header.
Reply Reply::redirect(std::string location, int status) {
  return Reply{.status = status, .body = "", .headers = {{"Location", std::move(location)}}, .contentType = ""};
}

// Works on a copy, as delayed() and optional() do, so calls can be chained and a shared reply
// stays unchanged.
Reply Reply::withHeader(std::string name, std::string value) const {
  Reply reply = *this;
  reply.headers.emplace_back(std::move(name), std::move(value));
  return reply;
}

Reply Reply::delayed(int milliseconds) const {
  Reply reply = *this;
  reply.delayMs = milliseconds;
  return reply;
}

Reply Reply::optional(std::string_view why) const {
  // The reason is demanded but not kept; it serves whoever reads the test.
  if (why.empty()) throw std::invalid_argument("test instance: say why an answer may go unrequested");
  Reply reply = *this;
  reply.required = false;
  return reply;
}

std::optional<std::string> Recorded::header(std::string_view name) const {
  std::string wanted = asciiLower(name);
  for (const auto& [key, value] : headers) {
    if (asciiLower(key) == wanted) return value;
  }
  return std::nullopt;
}

namespace {

constexpr const char* kUnscriptedBody = "unscripted request";
constexpr int kUnscriptedStatus = 599;

// Serves every accepted connection on a thread of its own, so that a connection a client keeps open
// never holds up another one, and counts the connections as they come.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  // The counter belongs to the TestInstance and must outlive this queue. It is atomic because a
  // test may read it while connections arrive.
  explicit ConnectionThreads(std::atomic<size_t>& accepted) : accepted_(accepted) {}

  void enqueue(std::function<void()> serveConnection) override {
    ++accepted_;
    threads_.emplace_back(std::move(serveConnection));
  }

  // Blocks until every connection has ended, so an idle or delayed one must be cut short for a
  // quick stop.
  void shutdown() override {
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<size_t>& accepted_;
  std::vector<std::thread> threads_;
};

// Headers that the server library adds to each request itself; the client never sent them.
bool addedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

Recorded recordOf(const httplib::Request& request) {
  Recorded recorded{.method = request.method,
                    .target = request.target,
                    .body = request.body,
                    .headers = {},
                    .remotePort = request.remote_port};
  for (const auto& [name, value] : request.headers) {
    if (!addedByServer(name)) recorded.headers.emplace_back(name, value);
  }
  return recorded;
}

void writeReply(const Reply& reply, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  if (!reply.contentType.empty()) response.set_header("Content-Type", reply.contentType);
  response.body = reply.body;
}

std::unique_ptr<httplib::Server> makeTlsServer(const TlsOptions& tls) {
  ServerCertificate identity = issueServerCertificate(tls);
  auto server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
  bool valid = server->is_valid();
  // The add1 call takes a reference of its own, so the chain in `identity` can be released when
  // this function returns. Checking `valid` first keeps an invalid server's context from being
  // used.
  for (X509* above : identity.chain) valid = valid && SSL_CTX_add1_chain_cert(server->ssl_context(), above) == 1;
  if (!valid) throw std::runtime_error("test instance: the TLS server could not be set up");
  return server;
}

// Shuts down every connection this process accepted on `port`, so that threads waiting on an idle
// keep-alive connection give up at once instead of after the keep-alive time-out. The server library
// does not hand out its connections' sockets, so they are found among the process's descriptors.
void shutDownAcceptedSockets(int port) {
  // With the error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int descriptor = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    // An accepted socket has the listening port as its local port. A client socket in this same
    // process has it as its peer's port, and so is left alone.
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
    length = sizeof peer;
    // The listening socket has no peer and is passed over. The others are shut down but not
    // closed, since the server library still owns their descriptors.
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      ::shutdown(descriptor, SHUT_RDWR);
    }
  }
}

}  // namespace

TestInstance::TestInstance() : TestInstance(std::make_unique<httplib::Server>(), "http") {}

TestInstance::TestInstance(const TlsOptions& tls) : TestInstance(makeTlsServer(tls), "https") {}

TestInstance::TestInstance(std::unique_ptr<httplib::Server> server, std::string scheme)
    : server_(std::move(server)), scheme_(std::move(scheme)) {
  // A client that hangs up while a TLS answer is being written would otherwise end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The server library takes ownership of the queue and deletes it.
  server_->new_task_queue = [this] { return new ConnectionThreads(connections_); };
  // A high limit keeps the server from closing a reused connection after a few requests, which
  // would make the client open more.
  server_->set_keep_alive_max_count(1000);
  // Without it small answers wait for the client's delayed acknowledgement (about 40 ms each).
  server_->set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) { serve(request, response); };
  // Matches any path, line breaks included, so unscripted requests also reach serve() and are
  // recorded.
  const std::string anyPath = "[\\s\\S]*";
  server_->Get(anyPath, handler).Post(anyPath, handler).Put(anyPath, handler);
  server_->Patch(anyPath, handler).Delete(anyPath, handler).Options(anyPath, handler);

  // Binding before the listener thread starts means port_ is settled before that thread can serve
  // anything.
  port_ = sandbox::bindLoopback(*server_, 0);
  if (port_ < 0) throw std::runtime_error("test instance: no free port on 127.0.0.1");
  // The flag ends the wait below when listening fails at once and the server never reports that it
  // runs.
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    listenerEnded_ = true;
  });
  // The server can only be stopped once it runs.
  while (!server_->is_running() && !listenerEnded_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The report must follow the stop: once the threads are joined, no request can still fetch a
// reply.
TestInstance::~TestInstance() {
  stop();
  reportUnrequested();
}

std::string TestInstance::url(std::string_view host) const {
  return scheme_ + "://" + std::string(host) + ":" + std::to_string(port_);
}

int TestInstance::port() const { return port_; }

void TestInstance::on(std::string method, std::string target, Reply reply) {
  onSequence(std::move(method), std::move(target), {std::move(reply)});
}

void TestInstance::onSequence(std::string method, std::string target, std::vector<Reply> replies) {
  if (replies.empty()) throw std::invalid_argument("test instance: a script needs at least one reply");
  std::lock_guard lock(mutex_);
  Route route{std::move(method), std::move(target)};
  // Leftovers are noted before the assignment below, which discards the old replies and their
  // count and starts again at zero.
  const auto earlier = scripts_.find(route);
  if (earlier != scripts_.end()) noteUnrequested(route, earlier->second, "replaced before it was requested");
  scripts_[std::move(route)] = Script{.replies = std::move(replies)};
}

std::vector<Recorded> TestInstance::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t TestInstance::connections() const { return connections_; }

// The request is recorded before the delay, so a test can see it in requests() while its answer is
// still held back.
void TestInstance::serve(const httplib::Request& request, httplib::Response& response) {
  Reply reply = recordAndChooseReply(request);
  if (reply.delayMs > 0) waitUnlessStopping(reply.delayMs);
  writeReply(reply, response);
}

Reply TestInstance::recordAndChooseReply(const httplib::Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(recordOf(request));
  auto found = scripts_.find({request.method, request.target});
  if (found == scripts_.end()) return Reply::text(kUnscriptedBody, kUnscriptedStatus);
  Script& script = found->second;
  // The count goes on past the last reply while the index stops there: with two replies, four
  // requests get indexes 0, 1, 1 and 1.
  size_t next = std::min(script.answered++, script.replies.size() - 1);
  return script.replies[next];
}

// Waiting releases mutex_, so other requests are served meanwhile. A delay that begins after
// stopping_ is set returns at once.
void TestInstance::waitUnlessStopping(int milliseconds) {
  std::unique_lock lock(mutex_);
  stopRequested_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

// Replies scripted after this call are required again unless marked otherwise.
void TestInstance::allowUnrequested() {
  std::lock_guard lock(mutex_);
  for (auto& [route, script] : scripts_) {
    for (Reply& reply : script.replies) reply.required = false;
  }
}

// The caller holds mutex_. Replies from index `answered` on were not fetched: with three replies
// and one request for "GET /a", the entries are "GET /a (answer 2 of 3)" and "GET /a (answer 3 of
// 3)". A single reply gets no place, only the note if there is one.
void TestInstance::noteUnrequested(const Route& route, const Script& script, const char* note) {
  const size_t count = script.replies.size();
  for (size_t i = script.answered; i < count; ++i) {
    if (!script.replies[i].required) continue;
    std::string entry = route.first + " " + route.second;
    std::string where = count > 1 ? "answer " + std::to_string(i + 1) + " of " + std::to_string(count) : "";
    if (*note) where += (where.empty() ? "" : ", ") + std::string(note);
    if (!where.empty()) entry += " (" + where + ")";
    unrequested_.push_back(std::move(entry));
  }
}

void TestInstance::reportUnrequested() {
  std::lock_guard lock(mutex_);
  for (const auto& [route, script] : scripts_) noteUnrequested(route, script, "");
  if (unrequested_.empty()) return;
  std::string list;
  for (const std::string& entry : unrequested_) list += "\n  " + entry;
  // ADD_FAILURE marks the test as failed without throwing or returning, so it can be used on the
  // way out of a destructor.
  ADD_FAILURE() << "the test instance was scripted to answer requests that never came:" << list;
}

// Setting the flag under the lock keeps a delayed answer from missing the notification between its
// check and its sleep. The sockets are shut down before the join, because the listener thread ends
// only after the connection threads have.
void TestInstance::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  server_->stop();
  shutDownAcceptedSockets(port_);
  listener_.join();
}

}  // namespace quarnel::testing
