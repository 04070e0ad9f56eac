#pragma once
/// The whole run: command line, folders, intake, corpus lists, exit status.

namespace clipcorpus {

/// Carries out the run for the command line `argv` and returns the exit status.
int run(int argc, char** argv);

}  // namespace clipcorpus
