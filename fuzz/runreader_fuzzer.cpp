// The run-file reader's fuzz target: any bytes as a run's CSV file (written
// to a scratch file, as the reader takes a path) and as its sidecar. Reading
// must end without a sanitizer report, every row given must lie in time
// order, and the bytes read never pass the file's size.
#include "unit/runreader.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    runreader::Facts facts;
    runreader::ParseFacts(text, &facts);
    time_t t;
    runreader::ParseTime(text, &t);

    static const std::string path = [] {
        char name[] = "/tmp/runreader_fuzz.XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    if (std::FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    runreader::RunFile file;
    if (file.Open(path)) {
        runreader::Summary summary;
        runreader::Sample s;
        double last = -1e300;
        long long rows = 0;
        while (file.Next(&s)) {
            if (!(s.seconds >= last) || !std::isfinite(s.seconds))
                std::abort();
            last = s.seconds;
            summary.Add(s);
            ++rows;
        }
        if (rows != file.report().rows || file.bytesRead() > file.size())
            std::abort();
        file.report().Note();
    }
    return 0;
}
