/*
 * Passes the POSIX arguments, program name included, to the shared entry unchanged.
 */
#include <string>
#include <vector>

#include "host_main.h"

int main(int argc, char** argv) {
    return user_folders::hostMain(std::vector<std::string>(argv, argv + argc));
}
