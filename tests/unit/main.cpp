// The machine and the node are made of globals, so every test gets a process of its own: with a filter
// that names one test, as CTest gives it, that test runs here; otherwise each is started in turn.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool passes_alone(char* program, const std::string& test) {
  std::string filter = "--gtest_filter=" + test;
  std::string brief = "--gtest_brief=1";
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    char* arguments[] = {program, filter.data(), brief.data(), nullptr};
    execv("/proc/self/exe", arguments);
    _exit(127);
  }
  int status = 1;
  waitpid(child, &status, 0);
  return status == 0;
}

/// Takes over once GoogleTest has applied the filter.
struct Isolator : testing::EmptyTestEventListener {
  char* program = nullptr;

  void OnTestProgramStart(const testing::UnitTest& all) override {
    if (all.test_to_run_count() <= 1) return;
    std::vector<std::string> failed;
    for (int s = 0; s < all.total_test_suite_count(); ++s) {
      const auto& suite = *all.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
        if (suite.GetTestInfo(t)->should_run() && !passes_alone(program, name)) failed.push_back(name);
      }
    }
    for (const auto& name : failed) std::printf("FAILED %s\n", name.c_str());
    std::printf("%zu passed, %zu failed\n", all.test_to_run_count() - failed.size(), failed.size());
    std::fflush(stdout);
    _exit(failed.empty() ? 0 : 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  auto* isolator = new Isolator;
  isolator->program = argv[0];
  testing::UnitTest::GetInstance()->listeners().Append(isolator);
  const int result = RUN_ALL_TESTS();
  // As in the programs, no global is destroyed under the processes that still wait.
  std::fflush(nullptr);
  _exit(result);
}
