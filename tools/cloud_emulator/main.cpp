// The cloud service emulator as a program, for people integrating against the client:
//
//   cloud_emulator [--host 127.0.0.1] [--port N] [--ca-out bundle.pem] [--access-key KEY]
//                  [--cert server.pem --key server.key --ca-cert authority.pem]
//
// Serves until interrupted; point the client's "caBundle" setting at the --ca-out file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cloud_emulator/CloudEmulator.h"

namespace {

// Written only by the signal handler and read by main's loop; a volatile sig_atomic_t is the one
// kind of object a handler may safely set.
volatile std::sig_atomic_t g_stopRequested = 0;

// Handler for SIGINT and SIGTERM; it only records the request, so the emulator is stopped on the
// main thread.
void requestStop(int) {
    g_stopRequested = 1;
}

// Returns 2 so main can hand it back as the exit status for bad arguments.
int usage() {
    std::fprintf(stderr,
                 "usage: cloud_emulator [--host ADDRESS] [--port N] [--ca-out FILE] "
                 "[--access-key KEY] [--cert FILE --key FILE --ca-cert FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    cloud_emulator::EmulatorOptions options;
    options.caBundlePath = "cloud-emulator-ca.pem";
    // Every option takes a value, so arguments are read in pairs; a name with nothing after it
    // (say a trailing "--port") ends in usage.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            // atoi turns text that is not a number into 0 without complaint.
            options.port = std::atoi(value.c_str());
        } else if (name == "--ca-out") {
            options.caBundlePath = value;
        } else if (name == "--access-key") {
            options.accessKey = value;
        } else if (name == "--cert") {
            options.certificateFile = value;
        } else if (name == "--key") {
            options.privateKeyFile = value;
        } else if (name == "--ca-cert") {
            options.caCertificateFile = value;
        } else {
            return usage();
        }
    }
    cloud_emulator::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.start(&error)) {
        std::fprintf(stderr, "cloud_emulator: %s\n", error.c_str());
        return 1;
    }
    // Handlers go in only after start succeeds; a signal before that takes its default action and
    // ends the process.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    std::printf("cloud emulator listening on %s\n", emulator.baseUrl().c_str());
    std::printf("calibration exchange: %s\n", emulator.calibrationUrl().c_str());
    std::printf("certificate authority written to %s\n", options.caBundlePath.c_str());
    std::fflush(stdout);
    // The flag is checked every 100 ms, so a stop begins within about 100 ms of the signal.
    while (!g_stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    emulator.stop();
    std::printf("served %zu requests\n", emulator.requests().size());
    return 0;
}
