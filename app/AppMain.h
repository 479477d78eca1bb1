#pragma once

// The program's composition root: start-up, event loop and shut-down.
int runApp(int argc, char** argv);
