// What a shell command prints on its standard output, for tests that read
// their results with outside tools (pdftotext, pdfinfo).
#pragma once

#include <string>

namespace testsupport {

// Runs `command` through the shell and returns its standard output; empty
// when it cannot be started.
std::string commandOutput(const std::string &command);

}  // namespace testsupport
