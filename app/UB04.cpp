// The program: its main block (app/program/ProgramMain.h). The browser
// window is no link of the program: its library is loaded at the first
// page it shows.
#include "app/program/ProgramMain.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
