// Where the program's own files are, found from the executable's folder so
// that one tree works wherever it is put: /usr, /usr/local, /opt or an
// unpacked package. Nothing here is fixed when the program is built.
#pragma once

#include <QString>

namespace engine::detail {

// The folder of the running executable, also before the application object
// exists.
QString executableDir();

// The panel files, their images, the sounds and the user manual: beside the
// executable in the build tree; "../share/tq7xx-access" from an installed
// executable. The installed layout is the one chosen when that folder exists.
QString dataDir();

// The program's private modules (the web view, the sounds): beside the executable in
// the build tree; "../lib/tq7xx-access" in the installed layout.
QString moduleDir();

}  // namespace engine::detail
