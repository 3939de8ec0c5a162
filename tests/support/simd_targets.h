// Runs a check once for every SIMD target that this build compiled and the
// running CPU supports, with Highway's dispatch pinned to that target.
#ifndef ORV_TESTS_SUPPORT_SIMD_TARGETS_H
#define ORV_TESTS_SUPPORT_SIMD_TARGETS_H

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace orv::test {

// Calls check(targetName) once per target, the scalar emulation included,
// then restores normal dispatch. Failures are traced with the target's name.
template <class Check>
void forEachSimdTarget(Check&& check) {
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    const std::string name = hwy::TargetName(target);
    SCOPED_TRACE("SIMD target " + name);
    check(name);
  }
  hwy::SetSupportedTargetsForTest(0);
}

// The names of the targets forEachSimdTarget visits, for test output.
inline std::string simdTargetNames() {
  std::string names;
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    if (!names.empty()) names += ", ";
    names += hwy::TargetName(target);
  }
  return names;
}

}  // namespace orv::test

#endif  // ORV_TESTS_SUPPORT_SIMD_TARGETS_H
