// Corvane quick start: initialise the client in a working directory, try a calibration exchange,
// report a finished calibration, release. Runs without a network: with no corvane.json the access
// key is empty, so the exchange is refused locally (531) before anything is sent.
// Usage: corvane_session [working directory]   (default: a new folder under /tmp)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CertMgr/CertMgr.h"

namespace {

void report(const char* what, int code) {
    std::printf("%s: %d (%s)\n", what, code,
                corvane::isClientCode(code) ? "the client's own code" : "the service's refusal");
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory;
    if (argc > 1) {
        directory = argv[1];
    } else {
        char pattern[] = "/tmp/corvane-example-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return 1;
        }
        directory = pattern;
    }

    // Opens Corvane.log in the directory and reads corvane.json there.
    const int initialised = corvane_init(directory.c_str());
    report("corvane_init", initialised);

    StCalibData record{};  // the caller owns the record
    std::snprintf(record.prodCode, sizeof record.prodCode, "%s", "PRODUCT");
    // Any owner will do behind the pointer: here a vector, shared through the aliasing
    // constructor.
    auto bytes = std::make_shared<std::vector<unsigned char>>(16, 0x5a);
    record.data = std::shared_ptr<unsigned char>(bytes, bytes->data());
    record.dataLength = static_cast<int32_t>(bytes->size());
    const int sent = corvane_Send_Calibration_Data("https://cloud.example/calibration", &record, 1);
    report("corvane_Send_Calibration_Data", sent);
    if (sent == corvane::kOk) {
        std::printf("answer: %d bytes\n", record.respDataLength);
    }

    CalibInfo info{};  // after a user calibration
    std::snprintf(info.sdkVersion, sizeof info.sdkVersion, "%s", "1.0.0");
    info.calibrationPoints = 5;
    info.leftScore = 0.9f;
    info.rightScore = 0.9f;
    report("corvane_Calibration_Complete_Notify", corvane_Calibration_Complete_Notify(&info));

    corvane_release();
    return initialised == corvane::kOk && sent == corvane::kAccessKeyEmpty ? 0 : 1;
}
