// A folder that does not answer, made by the test program itself: the
// programs that link KRVUnansweringOpen.cpp define the system's `openat`
// themselves, ahead of the C library's, and an open whose path ends in the
// name the test gives waits, as a call on a share whose server went away
// waits in the kernel, until the test lets it answer (then it goes to the
// system), or for as long as the process lives. Every other open goes to
// the system at once. This holds wherever no real share can be made to
// stop (KRVStoppedShare.h needs the right to mount).
//
// A child copy of the test program is given the name in its environment,
// UB04_TEST_UNANSWERING (read when the program starts): its opens of that
// name wait for good.
#pragma once

#include <string>

namespace krvtest {

inline constexpr char kUnansweringVariable[] = "UB04_TEST_UNANSWERING";

// From now on, an open of a path whose last part is `name` waits.
void MakeUnanswering(const std::string& name);
// The opens waiting go on to the system, and later ones are not held.
void LetAnswer();
// How many opens have begun waiting so far.
int UnansweredOpens();

}  // namespace krvtest
