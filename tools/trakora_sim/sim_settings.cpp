/*
 * Builds SimSettings from environment variables. Each field starts at its default, and
 * fromEnvironment passes each variable through readSetting to a parser for that setting. A parser
 * writes the field only when the whole text converts and lies within the limits from
 * sim_settings.h; otherwise the field keeps its default and the rejected text is printed to
 * standard error. The image folder is read on its own through platform::environmentPath, so it
 * keeps the system's encoding, and a rejected folder is reported by a placeholder rather than by
 * its text.
 */
#include "sim_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "eye_image.h"
#include "sim_platform.h"
#include "trakora_sim_control.h"

namespace trakora_sim {
namespace {

// The value is printed between quotes, so an empty or space-only value is still visible in the
// message.
void reportBadValue(const char* name, const char* value) {
    std::fprintf(stderr, "trakora_sim: ignoring %s=\"%s\"\n", name, value);
}

// Leaves `out` alone unless the variable is set and `parse` accepts its text, which it
// stores in `out`; a text that `parse` rejects is reported.
template <typename Value>
void readSetting(const char* name, Value& out, bool (*parse)(const char* text, Value& out)) {
    const char* text = std::getenv(name);
    if (text != nullptr && !parse(text, out)) {
        reportBadValue(name, text);
    }
}

// After errno = 0 and a strto* call: whether it converted the whole text without overflow.
bool convertedWhole(const char* text, const char* end) {
    // end != text rejects text with no number at all, such as "" or "abc"; *end == '\0' rejects
    // trailing characters, as in "12ms"; errno catches ERANGE overflow.
    return errno == 0 && end != text && *end == '\0';
}

bool parseRate(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // Written as a negated range test so that "nan", which strtod accepts, fails, because every
    // comparison with NaN is false; "0.05" fails for being under kMinRateHz.
    if (!convertedWhole(text, end) || !(value >= kMinRateHz && value <= kMaxRateHz)) {
        return false;
    }
    out = value;
    return true;
}

bool parseUnsigned(const char* text, uint64_t& out) {
    char* end = nullptr;
    errno = 0;
    // Base 0 also accepts hexadecimal and octal: "0x10" gives 16 and "010" gives 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    // strtoull accepts a leading minus and negates the result, so "-1" would otherwise become
    // 2^64-1.
    if (!convertedWhole(text, end) || text[0] == '-') {
        return false;
    }
    out = value;
    return true;
}

bool parseDelay(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    // Base 10 here, so "010" is ten milliseconds; the upper bound also keeps the cast to int below
    // in range.
    const long value = std::strtol(text, &end, 10);
    if (!convertedWhole(text, end) || value < 0 || value > kMaxPointDelayMs) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

// Exact, case-sensitive matches only: "Left" or "left " is rejected.
bool parseOrder(const char* text, int& out) {
    if (std::strcmp(text, "left") == 0) {
        out = TRAKORA_SIM_LEFT_FIRST;
    } else if (std::strcmp(text, "right") == 0) {
        out = TRAKORA_SIM_RIGHT_FIRST;
    } else if (std::strcmp(text, "before-wait") == 0) {
        out = TRAKORA_SIM_BEFORE_WAIT;
    } else {
        return false;
    }
    return true;
}

// Only the single characters "0" and "1" count; "yes" or "true" keeps the default.
bool parseSwitch(const char* text, bool& out) {
    if (std::strcmp(text, "0") == 0) {
        out = false;
    } else if (std::strcmp(text, "1") == 0) {
        out = true;
    } else {
        return false;
    }
    return true;
}

// A folder of 1 to kMaxImageDirLength characters of the system's encoding.
void readImageDir(std::filesystem::path& out) {
    const char* const name = "TRAKORA_SIM_IMAGE_DIR";
    std::filesystem::path value;
    // An unset variable keeps the default without a message; a variable set to the empty string is
    // reported below.
    if (!platform::environmentPath(name, value)) {
        return;
    }
    // native() counts code units of the system's encoding: UTF-16 units on Windows, bytes
    // elsewhere.
    const size_t length = value.native().size();
    if (length == 0 || length > kMaxImageDirLength) {
        reportBadValue(name, length == 0 ? "" : "(too long)");
        return;
    }
    out = std::move(value);
}

// One to four decimal digits at `text`, as a side in range; `end` is left after them.
bool parseSide(const char* text, const char*& end, int& out) {
    int value = 0;
    int digits = 0;
    // The loop stops after a fifth digit, so a longer run such as "123456" is caught as too many
    // digits and value cannot overflow int; at most it reaches 99999.
    for (end = text; *end >= '0' && *end <= '9' && digits < 5; ++end, ++digits) {
        value = value * 10 + (*end - '0');
    }
    // Four digits at most, then the range from eye_image.h; "20x20" and "1025x240" fail here.
    if (digits == 0 || digits > 4 || value < kMinImageSide || value > kMaxImageSide) {
        return false;
    }
    out = value;
    return true;
}

bool parseImageSize(const char* text, SimSettings::ImageSize& out) {
    SimSettings::ImageSize size;
    const char* end = nullptr;
    // For "64x48" the first side stops at 'x', the second starts after it and must end the text,
    // so "320x240x" and "320X240" fail; out is written only once both sides pass.
    if (!parseSide(text, end, size.width) || *end != 'x' || !parseSide(end + 1, end, size.height) ||
        *end != '\0') {
        return false;
    }
    out = size;
    return true;
}

}  // namespace

// The variables are independent: a rejected one keeps only its own default and the others are
// still read.
SimSettings SimSettings::fromEnvironment() {
    SimSettings settings;
    readSetting("TRAKORA_SIM_RATE_HZ", settings.rateHz, parseRate);
    readSetting("TRAKORA_SIM_SEED", settings.seed, parseUnsigned);
    readSetting("TRAKORA_SIM_POINT_DELAY_MS", settings.pointDelayMs, parseDelay);
    readSetting("TRAKORA_SIM_POINT_ORDER", settings.pointOrder, parseOrder);
    readSetting("TRAKORA_SIM_STREAMING", settings.streaming, parseSwitch);
    readSetting("TRAKORA_SIM_IMAGES", settings.images, parseSwitch);
    // Read apart from the others because the folder needs the platform's path encoding, not a char
    // string.
    readImageDir(settings.imageDir);
    readSetting("TRAKORA_SIM_IMAGE_SIZE", settings.imageSize, parseImageSize);
    return settings;
}

}  // namespace trakora_sim
