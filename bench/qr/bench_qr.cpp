// Time per symbol of QrCodeEncoder against libqrencode at level M and the same version.

#include "printing/qrcodeencoder.h"

#include <qrencode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Encodes four texts of growing length with both encoders and compares the time per call. A first,
// untimed encodeText fixes the version, which is then asked of libqrencode so that both build
// symbols of equal size. Each side gets its own call count from calibrate, then seven timed
// rounds, and the medians give the ratio. The volatile sink takes one module from every timed
// call, so the compiler cannot drop the work as unused.
volatile int sink;

// Cut at a character boundary so that both encoders see valid UTF-8.
std::string utf8Text(int length)
{
    const std::string pattern = "Аттестат об основном общем образовании 07 АА 0123456, выдан 28.06.2024 "
                                "Иванову Ивану Ивановичу; SCHOOL N 15, REG. 15/7-2024; grade 9b; ";
    std::string text;
    while (int(text.size()) < length)
        text += pattern;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the start of one.
    // For 250, that byte is the second half of a two-byte letter and the text ends at 249 bytes.
    int cut = length;
    while (cut > 0 && (static_cast<unsigned char>(text[size_t(cut)]) & 0xC0) == 0x80)
        --cut;
    text.resize(size_t(cut));
    return text;
}

template<class F> double secondsPerCall(F &&call, long iterations)
{
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i)
        call();
    return std::chrono::duration<double>(Clock::now() - start).count() / double(iterations);
}

template<class F> long calibrate(F &&call)
{
    // Doubles the batch until it takes over 0.05 s, then returns four times that count. At 20 us a
    // call, 2048 calls take 41 ms and 4096 take 82 ms, so the result is 16384.
    long iterations = 1;
    for (;;) {
        const auto start = Clock::now();
        for (long i = 0; i < iterations; ++i)
            call();
        if (std::chrono::duration<double>(Clock::now() - start).count() > 0.05)
            return std::max(1L, iterations * 4);
        iterations *= 2;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The middle value for an odd count, such as index 3 of the seven rounds; the series must not
    // be empty.
    return values[values.size() / 2];
}

} // namespace

int main()
{
    struct Case
    {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        { "short", "12345" },
        { "full name, document number", "Иванов Иван Иванович, аттестат 07 АА 0123456" },
        { "about 250 bytes", utf8Text(250) },
        { "about 1500 bytes", utf8Text(1500) },
    };

    auto encoder = std::make_unique<QrCodeEncoder>();
    std::printf(
        "%-28s %6s %8s %14s %14s %8s\n", "text", "bytes", "version", "ours us", "libqrencode us", "ratio");
    bool allFaster = true;
    for (const Case &c : cases) {
        const char *bytes = c.text.c_str();
        const int length = int(c.text.size());
        if (!encoder->encodeText(1, 12, true, -1, bytes, length)) {
            std::printf("%s: not encoded\n", c.name);
            return 1;
        }
        const int version = encoder->version;

        // libqrencode treats the version as a minimum and may choose a larger one if the text does
        // not fit, hence the comparison below.
        QRcode *code = QRcode_encodeString(bytes, version, QR_ECLEVEL_M, QR_MODE_8, 1);
        if (!code || code->version != version) {
            std::printf("%s: libqrencode did not make version %d\n", c.name, version);
            return 1;
        }
        QRcode_free(code);

        auto ours = [&] {
            encoder->encodeText(1, 12, true, -1, bytes, length);
            sink = encoder->modules[8][8];
        };
        auto theirs = [&] {
            QRcode *symbol = QRcode_encodeString(bytes, version, QR_ECLEVEL_M, QR_MODE_8, 1);
            // The symbol is stored row by row, so this is row 8, column 8, the module read from
            // the other encoder too.
            sink = symbol->data[8 * symbol->width + 8];
            // Every call allocates a symbol, so freeing it belongs to the measured cost.
            QRcode_free(symbol);
        };

        const long ourIterations = calibrate(ours);
        const long theirIterations = calibrate(theirs);
        std::vector<double> ourTimes;
        std::vector<double> theirTimes;
        // The two sides alternate, so a slow spell of the machine falls on both.
        for (int round = 0; round < 7; ++round) {
            ourTimes.push_back(secondsPerCall(ours, ourIterations));
            theirTimes.push_back(secondsPerCall(theirs, theirIterations));
        }
        const double ourTime = median(ourTimes) * 1e6;
        const double theirTime = median(theirTimes) * 1e6;
        const double ratio = ourTime / theirTime;
        // One slower text makes this false for good, yet the remaining texts are still measured.
        allFaster = allFaster && ratio <= 1.0;
        std::printf(
            "%-28s %6d %8d %14.2f %14.2f %8.3f\n", c.name, length, version, ourTime, theirTime, ratio);
    }
    std::printf("ratio = ours / libqrencode (below 1: ours is faster); %s\n",
        allFaster ? "target met: no slower than libqrencode" : "TARGET MISSED: slower than libqrencode");
    return allFaster ? 0 : 2;
}
