// Answer processing of the three cloud messages: the first byte picks the message, the rest is
// the response body as it would arrive from the service.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httpMsg/ClibCommMsg.h"
#include "httpMsg/GetOssInfoMsg.h"
#include "httpMsg/SendImgInfoMsg.h"

namespace {

// Gives the fuzzer the response body the transport would have stored.
template <typename Message>
class AnsweredMessage : public Message {
  public:
    template <typename Request>
    AnsweredMessage(Request* request, std::string body) : Message(request) {
        this->m_respBody = std::move(body);
    }
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// For the credentials and the calibration answer a zero result means a success record was made,
// so no pass goes on without what the answer must carry. (The image record may report a refusal
// with code 0; its caller reads the success flag.)
void checkOutcome(int result, const corvane::StCmnServerResult* record) {
    if (result == 0) {
        check(record != nullptr && record->success);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            corvane::StOssInfoRequest request;
            AnsweredMessage<corvane::CGetOssInfoMsg> message(&request, std::move(body));
            checkOutcome(message.ProcessMsg(), message.getResult());
            break;
        }
        case 1: {
            corvane::StImgInfoRequest request;
            AnsweredMessage<corvane::CSendImgInfoMsg> message(&request, std::move(body));
            message.ProcessMsg();
            break;
        }
        default: {
            corvane::StCalibCommRequest request;
            AnsweredMessage<corvane::CClibCommMsg> message(&request, std::move(body));
            const int result = message.ProcessMsg();
            checkOutcome(result, message.getResult());
            if (result == 0) {
                const auto* record =
                    static_cast<const corvane::StCalibCommResult*>(message.getResult());
                check(record->decodedLength >= 0);
                // Base64 decodes to at most three bytes per four characters.
                check(static_cast<std::size_t>(record->decodedLength) <=
                      record->result.size() / 4 * 3 + 3);
            }
            break;
        }
    }
    return 0;
}
