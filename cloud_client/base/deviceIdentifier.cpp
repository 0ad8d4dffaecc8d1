#include "base/deviceIdentifier.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/sha.h>

#include <cstddef>
#include <mutex>

#include "base/boundedFile.h"
#include "base/resultCodes.h"

namespace corvane {

namespace {

// Keying the hash keeps the machine's own identifier out of every request: another application
// hashing the same machine identifier gets a different text. Not a secret.
constexpr char kIdentifierKey[] = "Corvane device identifier v1";

// An identifier is a short line; more than this is not one.
constexpr std::size_t kMaxIdentifierBytes = 256;

// The "machineIdFile" setting: set by the caller's thread at initialisation, read by the caller's
// and the upload worker's.
std::mutex machineIdFileLock;
std::string machineIdFile;

bool readMachineId(std::string& machineId) {
    std::string file;
    {
        std::lock_guard<std::mutex> guard(machineIdFileLock);
        file = machineIdFile;
    }
    return file.empty() ? readSystemMachineId(machineId) : readIdentifierFile(file, machineId);
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

void useMachineIdFile(const std::string& path) {
    std::lock_guard<std::mutex> guard(machineIdFileLock);
    machineIdFile = path;
}

bool readIdentifierFile(const std::string& path, std::string& machineId) {
    // Bounded and never blocking: the path may come from the settings file, and a pipe or a
    // device there must not hold the caller or the upload worker.
    return readBoundedRegularFile(path, kMaxIdentifierBytes, machineId) == BoundedFileRead::kRead;
}

int getDeviceIdentifier(std::string& identifier) {
    std::string machineId;
    if (!readMachineId(machineId)) {
        return kDeviceIdentifierUnavailable;
    }
    machineId = trimmed(machineId);
    if (machineId.empty()) {
        return kDeviceIdentifierUnavailable;
    }
    // The keyed hash is the costly part and a pure function of the machine identifier: remember
    // the last one. The identifier itself is still read at every call, so a machine whose
    // identifier goes missing fails at once.
    static std::mutex memoLock;
    static std::string memoMachineId;
    static std::string memoIdentifier;
    {
        std::lock_guard<std::mutex> guard(memoLock);
        if (!memoIdentifier.empty() && memoMachineId == machineId) {
            identifier = memoIdentifier;
            return 0;
        }
    }
    try {
        std::string hex;
        CryptoPP::HMAC<CryptoPP::SHA256> hmac(
            reinterpret_cast<const CryptoPP::byte*>(kIdentifierKey), sizeof kIdentifierKey - 1);
        // Crypto++ filters take ownership of the objects attached to them.
        CryptoPP::StringSource source(
            machineId, true,
            new CryptoPP::HashFilter(
                hmac, new CryptoPP::HexEncoder(new CryptoPP::StringSink(hex), false)));
        identifier = hex;
        std::lock_guard<std::mutex> guard(memoLock);
        memoMachineId = machineId;
        memoIdentifier = hex;
        return 0;
    } catch (...) {
        return kDeviceIdentifierUnavailable;
    }
}

}  // namespace corvane
