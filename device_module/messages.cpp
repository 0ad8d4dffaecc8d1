#include "messages.h"

#include <array>

#include "tesvion.h"

namespace tesvion {

namespace {

struct Message {
    int code;
    const char* text;
};

// The module reports no errors, so no code has a message.
constexpr std::array<Message, 0> kMessages = {};

}  // namespace

std::string firmwareVersionText() {
    return "123456789 (fake firmware version)";
}

std::string serialNumberText() {
    return "123456789 (fake serial number)";
}

}  // namespace tesvion

std::string GetErrorMessage(int code) {
    try {
        for (const auto& message : tesvion::kMessages) {
            if (message.code == code) {
                return message.text;
            }
        }
    } catch (...) {
    }
    return std::string();
}
