/*
 * Passes the command line to runInterpreter, which never returns: it exits the process.
 */
#include "modules/program.h"

int main(int argc, char** argv) { pelk::runInterpreter(argc, argv); }
