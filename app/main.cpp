/*
 * Program entry: passes the raw arguments to clipcorpus::run and returns its exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return clipcorpus::run(argc, argv); }
