// The program's command line, read before the engine starts.
#pragma once

// Reads the command line: answers --help and --version, and moves into the
// working folder that -C DIR (--directory DIR) names, or with --data-home
// into $XDG_DATA_HOME/<program> (~/.local/share/<program>), making the folder
// when it is missing. Qt's own options (-platform, -style, -display...) are
// accepted and left in argv for InitCVIRTE. `program` and `version` make the
// --version line ("tq7xx-access 1.11"); `summary` heads the --help text.
// Needs no display, so --help works where the program could not start.
// Files named on the line (FILE.csv) are kept, as absolute paths, for the
// program to open once it is up.
// Returns -1 when the program is to go on; otherwise the status to end with:
// 0 after --help or --version, 2 after a usage error or a working folder that
// cannot be made or entered (the reason on stderr).
int ReadCommandLine(int argc, char *argv[], const char *program, const char *version,
                    const char *summary);

// The desktop entry's name without ".desktop" (a reverse-DNS id), given
// before InitCVIRTE: the windows carry it, so a desktop shell matches them to
// their menu entry, and their icon is the icon theme's of that name.
void SetDesktopFileName(const char *id);

// The files named on the command line, in order (paths in the file system's
// encoding, absolute, made so before -C moved the working folder).
int CommandLineFileCount(void);
const char *CommandLineFile(int index);
