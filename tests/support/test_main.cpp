// main() of every test executable: runs the tests, then prints a sentinel line that the
// Wine runner looks for (a crashed process must never pass as a green one).
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

static LONG WINAPI TerminateOnCrash(EXCEPTION_POINTERS*) {
  std::fprintf(stderr, "HIVORA-TEST-CRASHED\n");
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 97);
  return EXCEPTION_EXECUTE_HANDLER;
}
#endif

#ifdef _WIN32
// Windows executables link with -municode: the entry point is wmain.
int wmain(int argc, wchar_t** argv) {
  SetUnhandledExceptionFilter(TerminateOnCrash);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
int main(int argc, char** argv) {
#endif
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::printf("HIVORA-TESTS-DONE rc=%d\n", rc);
  std::fflush(stdout);
  return rc;
}
