// The shell's own screens in the module registry: the settings screen
// (module 9). The main window registers them when they are missing.
#pragma once

void RegisterShellModules();
