// The screens and services of the whole program, registered in one place:
// the main block calls it before it makes the main window, and the tests
// that drive the main window call the same function, so the program they
// test is the program a clerk starts.
#pragma once

// Registers the client's Qt windows, the reference lists, the claim screens
// and the claim output (print dialog, ECH pages) with the module registry
// and the shell's hooks. Called once, after the engine's modules started.
void RegisterProgramModules();

// Sets what the whole process runs under, before anything else starts: a
// write beyond the file-size limit (RLIMIT_FSIZE) fails with EFBIG, which
// every writer reports as its error and cleans up after, instead of the
// signal SIGXFSZ ending the program half-way through a file with its new
// file left beside the name.
void PrepareProgramProcess();
