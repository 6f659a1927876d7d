// golden_runner: runs `pgksi eval` on one golden case and compares the result
// with the case's expected file.
//
//   golden_runner [--stdin] PGKSI CASE.json
//
// CASE.json is handed to `pgksi eval` by path (with --stdin, as "-" on
// standard input). Beside it, CASE.expected.json holds
//
//   {"exit": N, "stdout": {...}}        a run: its output object
//   {"exit": 2, "stderr": "message"}    a refused case: its exact message
//
// Output objects compare as parsed JSON: layout is free, numbers compare by
// value, keys and array elements must match exactly. Without "stdout" the run
// must print nothing on standard output; without "stderr", nothing on
// standard error. Exit 0 when everything matches; otherwise the differences,
// one per line with their path, then what the run printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;  // diffs in document order

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// A temporary file, removed when the object goes.
struct TempFile {
  std::string path;
  int fd = -1;
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/pgksi-golden-XXXXXX";
    fd = mkstemp(path.data());
  }
  ~TempFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
};

// Runs `pgksi eval` on the case and collects its exit code and output.
bool RunEval(const std::string& pgksi, const std::string& case_path, bool via_stdin, Run& run,
             std::string& error) {
  TempFile out, err;
  if (out.fd < 0 || err.fd < 0) {
    error = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (via_stdin) posix_spawn_file_actions_addopen(&actions, 0, case_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd, 2);
  std::string arg_eval = "eval";
  std::string arg_case = via_stdin ? "-" : case_path;
  std::vector<char*> argv = {const_cast<char*>(pgksi.c_str()), arg_eval.data(), arg_case.data(),
                             nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, pgksi.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot run '" + pgksi + "': " + std::strerror(rc);
    return false;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) {
    error = std::string("waitpid: ") + std::strerror(errno);
    return false;
  }
  if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  } else {
    error = "pgksi ended by signal " + std::to_string(WTERMSIG(status));
    ReadFile(out.path, run.out);
    ReadFile(err.path, run.err);
    return false;
  }
  return ReadFile(out.path, run.out) && ReadFile(err.path, run.err);
}

// Appends to `diffs` every place where `actual` differs from `expected`.
void Compare(const Json& expected, const Json& actual, const std::string& path,
             std::vector<std::string>& diffs) {
  if (expected.is_object() && actual.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      auto it = actual.find(key);
      if (it == actual.end()) {
        diffs.push_back(path + "." + key + ": missing; expected " + value.dump());
      } else {
        Compare(value, *it, path + "." + key, diffs);
      }
    }
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key)) {
        diffs.push_back(path + "." + key + ": not expected; got " + value.dump());
      }
    }
    return;
  }
  if (expected.is_array() && actual.is_array()) {
    std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
      Compare(expected[i], actual[i], path + "[" + std::to_string(i) + "]", diffs);
    }
    for (std::size_t i = n; i < expected.size(); ++i) {
      diffs.push_back(path + "[" + std::to_string(i) + "]: missing; expected " +
                      expected[i].dump());
    }
    for (std::size_t i = n; i < actual.size(); ++i) {
      diffs.push_back(path + "[" + std::to_string(i) + "]: not expected; got " + actual[i].dump());
    }
    return;
  }
  // Leaves. nlohmann compares an integer and a float by value (50 == 50.0).
  if (expected != actual) diffs.push_back(path + ": expected " + expected.dump() + ", got " + actual.dump());
}

std::string WithoutFinalNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int Check(const std::string& pgksi, const std::string& case_path, bool via_stdin) {
  const std::string suffix = ".json";
  if (case_path.size() <= suffix.size() ||
      case_path.compare(case_path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    std::fprintf(stderr, "golden: %s: a case file ends in .json\n", case_path.c_str());
    return 1;
  }
  const std::string expected_path =
      case_path.substr(0, case_path.size() - suffix.size()) + ".expected.json";
  std::string text;
  if (!ReadFile(expected_path, text)) {
    std::fprintf(stderr, "golden: cannot read the expected result '%s'\n", expected_path.c_str());
    return 1;
  }
  Json expected = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!expected.is_object() || !expected.contains("exit") ||
      !expected["exit"].is_number_integer()) {
    std::fprintf(stderr, "golden: %s: expected an object with an integer \"exit\"\n",
                 expected_path.c_str());
    return 1;
  }
  for (const auto& [key, value] : expected.items()) {
    if (key != "exit" && key != "stdout" && key != "stderr") {
      std::fprintf(stderr, "golden: %s: unknown key \"%s\" (exit, stdout, stderr)\n",
                   expected_path.c_str(), key.c_str());
      return 1;
    }
  }

  Run run;
  std::string error;
  if (!RunEval(pgksi, case_path, via_stdin, run, error)) {
    std::fprintf(stderr, "golden: %s\n", error.c_str());
    return 1;
  }

  std::vector<std::string> diffs;
  if (run.exit_code != expected["exit"].get<int>()) {
    diffs.push_back("exit: expected " + expected["exit"].dump() + ", got " +
                    std::to_string(run.exit_code));
  }
  if (expected.contains("stdout")) {
    Json actual = Json::parse(run.out, nullptr, /*allow_exceptions=*/false);
    if (actual.is_discarded()) {
      diffs.push_back("stdout: not one JSON value");
    } else {
      Compare(expected["stdout"], actual, "stdout", diffs);
    }
  } else if (!run.out.empty()) {
    diffs.push_back("stdout: expected nothing");
  }
  const std::string err = WithoutFinalNewline(run.err);
  if (expected.contains("stderr")) {
    if (!expected["stderr"].is_string() || expected["stderr"].get<std::string>() != err) {
      diffs.push_back("stderr: expected " + expected["stderr"].dump() + ", got " + Json(err).dump());
    }
  } else if (!err.empty()) {
    diffs.push_back("stderr: expected nothing, got " + Json(err).dump());
  }

  if (diffs.empty()) return 0;
  std::fprintf(stderr, "golden: %s differs from %s\n", case_path.c_str(), expected_path.c_str());
  for (const std::string& d : diffs) std::fprintf(stderr, "  %s\n", d.c_str());
  std::fprintf(stderr, "--- exit %d; stdout:\n%s--- stderr:\n%s---\n", run.exit_code,
               run.out.c_str(), run.err.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool via_stdin = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stdin") == 0) {
      via_stdin = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: golden_runner [--stdin] PGKSI CASE.json\n");
    return 2;
  }
  return Check(args[0], args[1], via_stdin);
}
