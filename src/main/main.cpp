/*
 * Passes the command line on and exits with engine_main's status.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) { return tembrix::engine_main(argc, argv); }
