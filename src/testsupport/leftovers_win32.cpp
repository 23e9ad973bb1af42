// Compiled into every Windows program that links zb_testsupport: the program and all it starts share a job that ends
// with the program. Wine hands every process it starts the test's error output, which ctest reads to its end, so a
// process left running (a child's console host, a service started on the way) would hold the test until its timeout.
#include <windows.h>

namespace {

[[maybe_unused]] const bool kLeftoversEndWithThisProgram = [] {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // The handle stays open for the program's life: its closing at exit is what ends the rest.
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
         AssignProcessToJobObject(job, GetCurrentProcess());
}();

}  // namespace
