// Every test that forks says so in its suite's name, which ends in
// "ForkTest": the i386 run under qemu-user cannot run a forked child and
// leaves those suites to the processor itself by that name
// (scripts/cross_test.sh). Linked into each test program that run emulates,
// so that a test that forks under another name fails here, natively, instead
// of hanging there.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string_view>

namespace {

constexpr std::string_view FORKING_SUITE = "ForkTest";

void check_the_name() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test == nullptr || std::string_view(test->test_suite_name()).ends_with(FORKING_SUITE)) return;
  ADD_FAILURE() << "this test forks, so its suite's name must end in \"" << FORKING_SUITE
                << "\": the emulated i386 run, which cannot run a forked child, leaves out the "
                   "suites so named";
}

[[maybe_unused]] const int registered = pthread_atfork(check_the_name, nullptr, nullptr);

}  // namespace
