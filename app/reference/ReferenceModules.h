// Joins this library's screens and services to the program: module registry
// entries, popup lists and shell hooks. The program's main block calls it
// once, before the main window is created.
#pragma once

void RegisterReferenceModules();
