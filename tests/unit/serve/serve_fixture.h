// The service's tests: a `pgksi serve` child on a free loopback port,
// asked with cpp-httplib's client, over a payroll on SQLite or on the
// PostgreSQL test server.
#ifndef PGKSI_TESTS_UNIT_SERVE_SERVE_FIXTURE_H_
#define PGKSI_TESTS_UNIT_SERVE_SERVE_FIXTURE_H_

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tests/e2e/backends.h"

extern char** environ;

namespace pgksi::serve::testing {

using payroll::testing::BinaryPath;
using payroll::testing::Exit;

// A running `pgksi serve --db DB --listen 127.0.0.1:0 ARGS...`, its
// standard error into `log_path`; stopped with SIGTERM when it goes away.
class ServeProcess {
 public:
  ServeProcess(const std::string& db, const std::string& log_path,
               const std::vector<std::string>& args = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string program = BinaryPath("pgksi");
    std::vector<std::string> words{program, "serve", "--db", db, "--listen", "127.0.0.1:0"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    // The first line says where it listens.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    first_line_ = line.substr(0, line.find('\n'));
    const std::string prefix = "listening on ";
    if (!first_line_.starts_with(prefix)) {
      Stop();
      throw std::runtime_error("pgksi serve did not listen: '" + first_line_ + "'");
    }
    url_ = first_line_.substr(prefix.size());
    port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
  }
  ~ServeProcess() { Stop(); }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // Sends `signal` and returns the exit code (-1 when a signal ended it).
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return exit_code_;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    close(out_);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int exit_code_ = -1;
  std::string first_line_;
  std::string url_;
  int port_ = 0;
};

// What a request was answered.
struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Where PGKSI_SERVE_RESPONSES names a folder, appends the answer to
// `method` `path` to this process's file of answers there, one JSON line
// each, for the check of every answer against the OpenAPI document
// (tests/openapi/check_responses.mjs).
inline void SaveAnswer(const std::string& method, const std::string& path, const Answer& answer) {
  const char* folder = std::getenv("PGKSI_SERVE_RESPONSES");
  if (folder == nullptr || *folder == '\0') return;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const nlohmann::json line = {{"method", method},
                               {"path", path},
                               {"status", answer.status},
                               {"content_type", answer.content_type},
                               {"body", answer.body}};
  std::ofstream out(std::string(folder) + "/" + std::to_string(getpid()) + ".jsonl",
                    std::ios::app | std::ios::binary);
  out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// One request to the service on 127.0.0.1:`port`, with `token` as the
// bearer when not empty, and a POST's body of `content_type`.
inline Answer Ask(int port, const std::string& method, const std::string& path,
                  const std::string& token = "", const std::string& body = "",
                  const std::string& content_type = "application/json") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  httplib::Result result = method == "POST"
                               ? client.Post(path.c_str(), headers, body, content_type)
                               : client.Get(path.c_str(), headers);
  Answer answer;
  if (result) {
    answer.status = result->status;
    answer.body = result->body;
    answer.content_type = result->get_header_value("Content-Type");
    answer.headers = result->headers;
  }
  SaveAnswer(method, path, answer);
  return answer;
}

// The name of the user that runs the tests, as pgksi records it.
inline std::string OsUser() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(getuid());
}

// A payroll test over SQLite ("sqlite") or the PostgreSQL test server
// ("postgres"), skipped without one.
class ServeTest : public payroll::testing::BackendsTest,
                  public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    BackendsTest::SetUp();
    if (GetParam() == "postgres") PGKSI_SKIP_WITHOUT_POSTGRES();
  }

  bool postgres() const { return GetParam() == "postgres"; }

  // A payroll holding the fixture of the engine's tests: the file `name`,
  // or (on PostgreSQL) the test's server database, filled from such a file.
  std::string Payroll(const std::string& name = "payroll.db") const {
    const std::string file = NewFixture(name);
    if (!postgres()) return file;
    CopyPayroll(file, server_db());
    return server_db();
  }

  // Adds the user `name` with `role` and returns their token.
  std::string AddToken(const std::string& db, const std::string& name,
                       const std::string& role) const {
    const Exit e = Ok({"token", "add", "--db", db, name, "--role", role});
    const std::string out = e.out.substr(0, e.out.size() - 1);  // without the last newline
    return out.substr(out.rfind('\n') + 1);
  }

  // The hash that API_TOKEN keeps of the token of `name`.
  std::string TokenHashOf(const std::string& db, const std::string& name) const {
    const std::vector<std::string> rows =
        payroll::testing::Rows(db, "SELECT HASH FROM API_TOKEN WHERE NAME = '" + name + "'");
    return rows.empty() ? "" : rows.front();
  }

  // The service on `db`, logging into serve.log.
  std::unique_ptr<ServeProcess> Serve(const std::string& db,
                                      const std::vector<std::string>& args = {}) const {
    return std::make_unique<ServeProcess>(db, PathOf("serve.log"), args);
  }
};

}  // namespace pgksi::serve::testing

#endif  // PGKSI_TESTS_UNIT_SERVE_SERVE_FIXTURE_H_
