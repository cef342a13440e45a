/*
 * Runs a shell command and gathers its whole standard output into one string.
 */
#include "support/command.h"

#include <array>
#include <cstdio>
#include <memory>

std::string testsupport::commandOutput(const std::string &command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> chunk;
    size_t n;
    // fread returns 0 at end of output or on error, which ends the loop.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
        out.append(chunk.data(), n);
    return out;
}
