#pragma once

// Builds the window and carries out one run; gives the program's exit code.
int RunSetup();
