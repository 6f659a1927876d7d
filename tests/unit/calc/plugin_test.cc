// The built plug-in as the engine loads it: one exported symbol, and no
// library beyond the C++ runtime and the host's.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kPlugin = std::string(PGKSI_BINARY_DIR) + "/bin/libpgksi.so";

// The standard output of `command`, or nullopt-like failure reported to gtest.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run: " << command;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << command;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st;
    ASSERT_EQ(stat(kPlugin.c_str(), &st), 0) << kPlugin << " is not built";
  }
};

TEST_F(PluginTest, ExportsPgksiAlone) {
  // Each line: address, type, name (name@version where versioned).
  std::vector<std::string> names;
  for (const std::string& line : Lines(Output("nm -D --defined-only '" + kPlugin + "'"))) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    names.push_back(type + " " + name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"T PGKSI"}));
}

TEST_F(PluginTest, NeedsOnlyTheCxxRuntimeAndTheHostLibrary) {
  std::set<std::string> allowed = {"libstdc++.so.6", "libm.so.6", "libgcc_s.so.1",
                                   "libc.so.6", "ld-linux-x86-64.so.2", "libpgksi_host.so"};
#ifdef PGKSI_SANITIZED
  // A sanitizer build links every library against the sanitizers' runtime.
  allowed.insert({"libasan.so.8", "libubsan.so.1", "libtsan.so.2",
                  "libclang_rt.asan-x86_64.so", "libclang_rt.tsan-x86_64.so"});
#endif
  bool needs_host = false;
  std::string run_path;
  for (const std::string& line : Lines(Output("readelf -d '" + kPlugin + "'"))) {
    const std::size_t open = line.find('[');
    const std::size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string value = line.substr(open + 1, close - open - 1);
    if (line.find("(NEEDED)") != std::string::npos) {
      EXPECT_TRUE(allowed.count(value)) << "needs " << value;
      needs_host = needs_host || value == "libpgksi_host.so";
    } else if (line.find("(RUNPATH)") != std::string::npos ||
               line.find("(RPATH)") != std::string::npos) {
      run_path = value;
    }
  }
  EXPECT_TRUE(needs_host);
  // The host library is found beside the plug-in.
  EXPECT_NE(run_path.find("$ORIGIN"), std::string::npos) << run_path;
}

}  // namespace
