// serve_load: a closed-loop load of N clients, each asking as soon as its
// last answer came, for a number of seconds; prints the requests per
// second and the latency percentiles. One of two kinds of request:
//
//   serve_load http PORT TOKEN PATH_TEMPLATE LOANS_FILE CLIENTS SECONDS
//     GET PATH_TEMPLATE on 127.0.0.1:PORT with the bearer TOKEN, {loan}
//     replaced by the loans of LOANS_FILE in turn (one a line); each client
//     keeps its connection open, as a service's clients do (opened before the
//     clock starts, with GET /healthz).
//   serve_load spawn PROGRAM LOANS_FILE CLIENTS SECONDS -- ARGS...
//     runs PROGRAM ARGS (with {loan} replaced in them) as a process per
//     request, its output read to the end and dropped.
//
// Any answer but 200 (or exit 0) counts as an error; the line ends
// "errors=N". Loopback only.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string Replaced(std::string text, const std::string& loan) {
  for (std::size_t at = text.find("{loan}"); at != std::string::npos; at = text.find("{loan}")) {
    text.replace(at, 6, loan);
  }
  return text;
}

// Runs `argv` with its output to /dev/null; true when it exits 0.
bool RunProcess(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  std::vector<std::string> copy = words;
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
  return sorted[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: see bench/serve_load.cc\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::string> loans;
  int clients = 0;
  double seconds = 0;
  std::function<bool(std::size_t client, const std::string& loan)> ask;
  std::vector<std::unique_ptr<httplib::Client>> connections;
  std::string port, token, path_template;
  std::vector<std::string> command;
  int first_arg = 0;
  if (mode == "http" && argc == 8) {
    port = argv[2];
    token = argv[3];
    path_template = argv[4];
    first_arg = 5;
  } else if (mode == "spawn" && argc >= 7 && std::string(argv[6]) == "--") {
    command.push_back(argv[2]);
    for (int i = 7; i < argc; ++i) command.push_back(argv[i]);
    first_arg = 3;
  } else {
    std::fprintf(stderr, "usage: see bench/serve_load.cc\n");
    return 2;
  }
  {
    std::ifstream in(argv[first_arg]);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) loans.push_back(line);
    }
  }
  clients = std::stoi(argv[first_arg + 1]);
  seconds = std::stod(argv[first_arg + 2]);
  if (loans.empty() || clients < 1 || seconds <= 0) {
    std::fprintf(stderr, "serve_load: no loans, clients or seconds\n");
    return 2;
  }
  if (mode == "http") {
    for (int i = 0; i < clients; ++i) {
      auto client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(port));
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);  // as browsers and curl: no wait for a delayed ACK
      client->set_read_timeout(60, 0);
      connections.push_back(std::move(client));
    }
    // Each connection is opened before the clock starts, one after the
    // other: a measure of answers, not of connecting (sixteen connections
    // at once can overflow the server's short listen queue, and a dropped
    // SYN is retried a second later).
    for (const auto& client : connections) {
      const httplib::Result r = client->Get("/healthz");
      if (!r || r->status != 200) {
        std::fprintf(stderr, "serve_load: GET /healthz on port %s failed\n", port.c_str());
        return 1;
      }
    }
    const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
    ask = [&, headers](std::size_t c, const std::string& loan) {
      const httplib::Result r = connections[c]->Get(Replaced(path_template, loan).c_str(), headers);
      return r && r->status == 200;
    };
  } else {
    ask = [&](std::size_t, const std::string& loan) {
      std::vector<std::string> words;
      for (const std::string& w : command) words.push_back(Replaced(w, loan));
      return RunProcess(words);
    };
  }

  std::atomic<std::uint64_t> errors{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::size_t me = static_cast<std::size_t>(c);
      for (std::size_t i = me; Clock::now() < until; i += static_cast<std::size_t>(clients)) {
        const Clock::time_point t0 = Clock::now();
        if (!ask(me, loans[i % loans.size()])) ++errors;
        latencies[me].push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  std::printf("requests=%zu seconds=%.2f rps=%.1f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f errors=%llu\n",
              all.size(), elapsed, static_cast<double>(all.size()) / elapsed,
              Percentile(all, 0.50) * 1000, Percentile(all, 0.99) * 1000,
              all.empty() ? 0 : all.back() * 1000, static_cast<unsigned long long>(errors.load()));
  return errors == 0 ? 0 : 1;
}
