// Stand-in for the rendering library: its call handle records each request's fields in
// "<target>.args" (pdf, target, password or "(null)", 0, then the numbers of the 13-argument
// call: dpi, dpi, bits, compression, quality, grey, all-in-one, first, last) and writes the
// target file. The PDF it is given is a text file that may say
//   fail=N       set errno to N and return -1 without writing anything (N = 0: errno left 0)
//   gate=PATH    read this FIFO to its end before answering, so a test can hold the call
#include "conversion/callentries.h"
#include "conversion/callrequest.h"
#include "gate.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct PxCall {
    pxraster::Request request;
};

FAKE_EXPORT PxCall* PxCallOpen(const char* bytes, size_t length) {
    auto* call = new PxCall;
    if (!pxraster::decodeRequest(std::string_view(bytes, length), call->request)) {
        delete call;
        errno = EINVAL;
        return nullptr;
    }
    return call;
}

FAKE_EXPORT int PxCallRun(PxCall* call) {
    const pxraster::Request& r = call->request;
    int failure = -1;
    std::ifstream in(r.pdfPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("fail=", 0) == 0)
            failure = std::stoi(line.substr(5));
        else if (line.rfind("gate=", 0) == 0)
            WaitForGate(line.substr(5));
    }
    if (failure >= 0) {
        errno = failure;
        return -1;
    }
    std::ofstream args(r.targetPath + ".args");
    args << r.pdfPath << '\n'
         << r.targetPath << '\n'
         << (r.hasPassword ? r.password : "(null)") << '\n'
         << 0 << '\n'
         << r.xDpi << '\n'
         << r.yDpi << '\n'
         << r.bitsPerPixel << '\n'
         << r.tiffCompression << '\n'
         << r.jpegQuality << '\n'
         << r.grayscale << '\n'
         << r.allInOne << '\n'
         << r.firstPage << '\n'
         << r.lastPage << '\n'
         << r.format << '\n';
    std::ofstream image(r.targetPath);
    image << "image";
    return args && image ? 0 : (errno = EIO, -1);
}

FAKE_EXPORT void PxCallCancel(PxCall*) {}

FAKE_EXPORT int PxCallProgress(PxCall*, PxCallFigures* figures) {
    if (figures)
        *figures = {};
    return 0;
}

FAKE_EXPORT void PxCallClose(PxCall* call) {
    delete call;
}
