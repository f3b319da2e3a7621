// filterhost as a function of its arguments and streams, so the tests run
// every command in-process exactly as the program does.
#ifndef RLFILTER_CLI_FILTERHOST_H
#define RLFILTER_CLI_FILTERHOST_H

#include <string>
#include <vector>

#include "filterhost/Messages.h"

// args: the arguments after the program name, UTF-8. Returns the exit
// status: 0 success, 1 a file failed, 2 usage error.
int runFilterhost(const std::vector<std::string>& args, Console& console);

#endif
