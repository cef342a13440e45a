// libFuzzer target for the Device record parser. Under AddressSanitizer a read
// outside MsgRx is reported; under UndefinedBehaviorSanitizer so is a value
// that does not fit the field it is stored in.

#include "unit/unit.h"
#include "unit/recordnumber.h"
#include "unit/tq7xx.h"
#include "unit/comms.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

// The parser's globals: this executable links the parser alone.
ComMgr comMgr;
unsigned char MsgRx[MSG_RX_SIZE];

namespace {

[[noreturn]] void Fail(const char *what)
{
    std::fprintf(stderr, "record_fuzzer: %s\n", what);
    std::abort();
}

// RecordNumber must agree with strtod in the "C" locale on decimal text.
void CheckNumber(const uint8_t *data, size_t size)
{
    const size_t n = std::min<size_t>(size, 64);
    std::string text(reinterpret_cast<const char *>(data), n);
    if (text.find_first_of("xXiInN") != std::string::npos)
        return;   // hexadecimal, inf and nan are not numbers in a record
    const double mine = RecordNumber(text.data(), text.size());
    errno = 0;
    const double ref = std::strtod(text.c_str(), nullptr);
    const bool underflow = errno == ERANGE && std::fabs(ref) <= DBL_MIN;
    if (std::isnan(mine))
        Fail("RecordNumber gave NaN");
    if (underflow ? std::fabs(mine) > DBL_MIN
                  : std::memcmp(&mine, &ref, sizeof mine) != 0) {
        std::fprintf(stderr, "text \"%s\": %.17g, strtod %.17g\n", text.c_str(), mine, ref);
        Fail("RecordNumber differs from strtod");
    }
}

}  // namespace

// The conversions must be defined for values the scanner never gives, too;
// under the sanitizers an undefined one stops the run here.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {inf, -inf, nan, -nan}) {
        const int i = RecordInt(v);
        const float f = RecordFloat(v);
        const uint8_t u = RecordUnitByte(v);
        if (std::isnan(f) || (std::isnan(v) && (i != 0 || f != 0.0f)) || u != 0)
            Fail("a non-finite value converts to no defined field value");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CheckNumber(data, size);

    // The receive path fills the buffer before copying in at most 400 bytes;
    // the first input byte picks the fill the test uses.
    const unsigned char fill = (size > 0 && (data[0] & 1)) ? 0x00 : 0xFF;
    std::memset(MsgRx, fill, sizeof MsgRx);
    std::memcpy(MsgRx, data, std::min<size_t>(size, sizeof MsgRx));

    std::memset(static_cast<void *>(&comMgr), 0, sizeof comMgr);
    const int first = ProcessTQ750Data();
    if (first != RECORD_BAD && first != RECORD_OK && first != RECORD_PARTIAL)
        Fail("result is not a record code");
    if (std::isnan(comMgr.emissivity) || std::isinf(comMgr.emissivity))
        Fail("emissivity is not finite");

    // The parser keeps no state: the same buffer parses to the same result
    // and leaves the fields as they are.
    ComMgr before;
    std::memcpy(static_cast<void *>(&before), &comMgr, sizeof comMgr);
    if (ProcessTQ750Data() != first)
        Fail("second parse gave another result");
    if (std::memcmp(&before, &comMgr, sizeof comMgr) != 0)
        Fail("second parse changed the fields");
    return 0;
}
