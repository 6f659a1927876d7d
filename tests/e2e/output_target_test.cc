// `export -o PATH` and `run --csv PATH` on what PATH may be: a regular
// file is replaced whole (written as PATH.tmp and renamed); a character
// device or a FIFO is written into and stays what it is; a symbolic link
// stays a link, and the file it names is the one replaced, in its own
// folder; /dev/stdout and /dev/stderr are written into whatever the
// descriptor is open on.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/engine_fixture.h"

namespace pgksi::payroll {
namespace {

using testing::Exit;

class OutputTargetTest : public testing::EngineTest {};

bool IsKind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Runs bin/pgksi with `args`, its standard output (`which` 1) or standard
// error (2) on the descriptor `fd` and the other one on /dev/null; returns
// its exit code.
int PgksiOnto(const std::vector<std::string>& args, int which, int fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, which);
  posix_spawn_file_actions_addopen(&actions, 3 - which, "/dev/null", O_WRONLY, 0);
  const std::string program = testing::BinaryPath("pgksi");
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OutputTargetTest, DevicesFifosAndLinksAreWrittenNotReplaced) {
  const std::string db = NewFixture();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  const Exit results = Pgksi({"export", "--db", db, "results", "--period", "P1"});
  ASSERT_EQ(results.code, 0) << results.err;
  ASSERT_FALSE(results.out.empty());

  using Command = std::vector<std::string> (*)(const std::string& db, const std::string& out);
  const std::vector<std::pair<const char*, Command>> commands = {
      {"export -o",
       [](const std::string& d, const std::string& out) {
         return std::vector<std::string>{"export", "--db", d, "results", "--period", "P1", "-o",
                                         out};
       }},
      {"run --csv",
       [](const std::string& d, const std::string& out) {
         return std::vector<std::string>{"run", "--db", d, "--period", "P1", "--dry-run", "--csv",
                                         out};
       }},
  };
  std::filesystem::create_directory(PathOf("real"));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& [name, command] = commands[i];
    SCOPED_TRACE(name);
    const std::string n = std::to_string(i);

    // The null device: written into, still the null device.
    Exit null = Pgksi(command(db, "/dev/null"));
    EXPECT_EQ(null.code, 0) << null.err;
    EXPECT_TRUE(IsKind("/dev/null", S_IFCHR));
    EXPECT_FALSE(std::filesystem::exists("/dev/null.tmp"));

    // A FIFO: its reader gets the whole output; it stays a FIFO.
    const std::string fifo = PathOf("out" + n + ".fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Both ends opened here first, so that the reader sees the end of the
    // input once pgksi and this test have closed theirs, whatever pgksi
    // did to the path.
    const int read_end = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(read_end, 0);
    const int write_end = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(write_end, 0);
    fcntl(read_end, F_SETFL, 0);
    std::string read;
    std::thread reader([&] {
      char buf[4096];
      ssize_t got;
      while ((got = ::read(read_end, buf, sizeof buf)) > 0) read.append(buf, got);
    });
    Exit piped = Pgksi(command(db, fifo));
    close(write_end);
    reader.join();
    close(read_end);
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(read, results.out);
    EXPECT_TRUE(IsKind(fifo, S_IFIFO));
    EXPECT_FALSE(std::filesystem::exists(fifo + ".tmp"));

    // A relative link to a file in another folder: the link stays, the
    // file it names is replaced there.
    const std::string target = WriteFile("real/out" + n + ".csv", "old contents\n");
    const std::string link = PathOf("link" + n + ".csv");
    std::filesystem::create_symlink("real/out" + n + ".csv", link);
    Exit linked = Pgksi(command(db, link));
    EXPECT_EQ(linked.code, 0) << linked.err;
    EXPECT_TRUE(IsKind(link, S_IFLNK));
    EXPECT_EQ(ReadFile(target), results.out);
    EXPECT_EQ(ReadFile(link), results.out);
    EXPECT_FALSE(std::filesystem::exists(link + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(target + ".tmp"));

    // A link to a file not yet there (through a second link): created
    // where the last link points.
    const std::string fresh = PathOf("real/new" + n + ".csv");
    const std::string hop = PathOf("hop" + n);
    std::filesystem::create_symlink(fresh, hop);
    std::filesystem::create_symlink(hop, PathOf("dangling" + n + ".csv"));
    Exit dangling = Pgksi(command(db, PathOf("dangling" + n + ".csv")));
    EXPECT_EQ(dangling.code, 0) << dangling.err;
    EXPECT_TRUE(IsKind(hop, S_IFLNK));
    EXPECT_TRUE(IsKind(fresh, S_IFREG));
    EXPECT_EQ(ReadFile(fresh), results.out);

    // A regular file: replaced whole, as ever.
    const std::string plain = WriteFile("plain" + n + ".csv", "old contents\n");
    Exit replaced = Pgksi(command(db, plain));
    EXPECT_EQ(replaced.code, 0) << replaced.err;
    EXPECT_EQ(ReadFile(plain), results.out);
    EXPECT_FALSE(std::filesystem::exists(plain + ".tmp"));

    // A folder is no output.
    Exit folder = Pgksi(command(db, PathOf("real")));
    EXPECT_EQ(folder.code, 1);
    EXPECT_NE(folder.err.find(PathOf("real") + " is a folder"), std::string::npos) << folder.err;
  }
}

// /dev/stdout and /dev/stderr name the descriptor, not a file to replace:
// into a pipe the output goes down the pipe (there is no name beside a pipe
// to write a .tmp at); into a file it is appended to what the file holds,
// as the shell's `>>` asks. A named regular file is still replaced whole.
TEST_F(OutputTargetTest, StandardOutputAndErrorAreWrittenIntoTheirDescriptor) {
  const std::string db = NewFixture();
  ASSERT_EQ(Pgksi({"run", "--db", db, "--period", "P1"}).code, 0);
  const Exit results = Pgksi({"export", "--db", db, "results", "--period", "P1"});
  ASSERT_EQ(results.code, 0) << results.err;
  ASSERT_FALSE(results.out.empty());

  const std::vector<std::string> export_to = {"export", "--db", db,      "results",
                                               "--period", "P1", "-o"};
  const std::vector<std::string> run_to = {"run", "--db", db, "--period", "P1", "--dry-run",
                                           "--csv"};
  // The run prints its summary on standard output: its CSV goes to stderr.
  const struct {
    const std::vector<std::string>& command;
    int which;
  } cases[] = {{export_to, 1}, {export_to, 2}, {run_to, 2}};
  for (const auto& c : cases) {
    std::vector<std::string> command = c.command;
    command.push_back(c.which == 1 ? "/dev/stdout" : "/dev/stderr");
    SCOPED_TRACE(command[0] + " " + command.back());

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string read;
    std::thread reader([&] {
      char buf[4096];
      ssize_t got;
      while ((got = ::read(ends[0], buf, sizeof buf)) > 0) read.append(buf, got);
    });
    const int code = PgksiOnto(command, c.which, ends[1]);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_EQ(code, 0) << read;
    EXPECT_EQ(read, results.out);

    // A file opened for appending keeps what it held.
    const std::string file = WriteFile("appended.csv", "held before\n");
    const int fd = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(PgksiOnto(command, c.which, fd), 0);
    close(fd);
    EXPECT_EQ(ReadFile(file), "held before\n" + results.out);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
  }
}

}  // namespace
}  // namespace pgksi::payroll
