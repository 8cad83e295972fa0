// The main() of every test program (cmake/Library.cmake). It runs the tests
// as GoogleTest's own main() does, and ends with the skip status, 77, when
// every test it ran was skipped and none failed: ctest takes that status,
// and nothing else, for a skip (SKIP_RETURN_CODE). ctest's usual way, a
// skip line anywhere in the output, would count as skipped a test that
// printed a child's skip line and then failed, or a skipped test whose
// program the leak check at exit then failed.
#include <gtest/gtest.h>

namespace {

constexpr int kSkipStatus = 77;

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0 && run.failed_test_count() == 0)
    return kSkipStatus;
  return status;
}
