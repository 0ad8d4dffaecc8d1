#include "sim_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "trakora_sim_control.h"

namespace trakora_sim {
namespace {

void reportBadValue(const char* name, const char* value) {
    std::fprintf(stderr, "trakora_sim: ignoring %s=\"%s\"\n", name, value);
}

// Each reader leaves `out` alone unless the variable is set and valid.
void readRate(const char* name, double& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' ||
        !(value >= kMinRateHz && value <= kMaxRateHz)) {
        reportBadValue(name, text);
        return;
    }
    out = value;
}

void readUnsigned(const char* name, uint64_t& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
        reportBadValue(name, text);
        return;
    }
    out = value;
}

void readDelay(const char* name, int& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > kMaxPointDelayMs) {
        reportBadValue(name, text);
        return;
    }
    out = static_cast<int>(value);
}

void readOrder(const char* name, int& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return;
    }
    if (std::strcmp(text, "left") == 0) {
        out = TRAKORA_SIM_LEFT_FIRST;
    } else if (std::strcmp(text, "right") == 0) {
        out = TRAKORA_SIM_RIGHT_FIRST;
    } else if (std::strcmp(text, "before-wait") == 0) {
        out = TRAKORA_SIM_BEFORE_WAIT;
    } else {
        reportBadValue(name, text);
    }
}

void readSwitch(const char* name, bool& out) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return;
    }
    if (std::strcmp(text, "0") == 0) {
        out = false;
    } else if (std::strcmp(text, "1") == 0) {
        out = true;
    } else {
        reportBadValue(name, text);
    }
}

}  // namespace

SimSettings SimSettings::fromEnvironment() {
    SimSettings settings;
    readRate("TRAKORA_SIM_RATE_HZ", settings.rateHz);
    readUnsigned("TRAKORA_SIM_SEED", settings.seed);
    readDelay("TRAKORA_SIM_POINT_DELAY_MS", settings.pointDelayMs);
    readOrder("TRAKORA_SIM_POINT_ORDER", settings.pointOrder);
    readSwitch("TRAKORA_SIM_STREAMING", settings.streaming);
    return settings;
}

}  // namespace trakora_sim
