// How the database component settles a wrong password: it connects, and
// when the engine refuses the password (EKRVException 30445) it asks for
// another one (its OnPassword event, or the password dialog) and tries
// again. The asking is bounded: after kKRVMaxPasswordPrompts answers the
// refusal stands and the engine's 30445 reaches the caller, so a handler
// that keeps answering "try again" cannot hold the program forever. An
// answer that leaves the refused password as it was is asked again without
// a pointless connect.
#pragma once

#include <functional>
#include <string>

// Answers after which a still wrong password is refused for good.
inline constexpr int kKRVMaxPasswordPrompts = 10;

// The native code of a refused password (the disk engine's).
inline constexpr int kKRVIncorrectPasswordCode = 30445;

// Runs `connect` (password); on 30445 asks `askPassword` (password, may
// change it; true: try again, false: give up) and repeats within the bound
// above. Errors other than 30445 pass on at once; when the asking ends the
// last 30445 passes on. `password` holds the last answer.
void KRVConnectWithPasswordRetries(std::string& password,
                                   const std::function<void(const std::string& password)>& connect,
                                   const std::function<bool(std::string& password)>& askPassword);
