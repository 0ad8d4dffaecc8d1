/*
 * Turns the console's state into the JSON texts the page reads, and answers the page's requests.
 * The setters render device, calibration and queue state into snapshot kinds 0, 1 and 2. publish()
 * stores each under mutex_ and bumps its version, so a reader that remembers the last version it
 * sent can tell when a kind changed. gazeMessage() drains the gaze ring on the server thread and
 * keeps a rate. respond() routes Calibrate, images, stats and the compiled-in page files.
 */
#include "console_app.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "json_text.h"
#include "process_figures.h"

namespace console {

namespace {

// An eye image larger than this is not the tracker's.
constexpr long long kMaxImageBytes = 4 << 20;
// A BMP file header and an information header.
constexpr long long kMinImageBytes = 54;
// Inclusive upper bound, so parseScore accepts scores from 0 through 100.
constexpr float kMaxScore = 100.0f;

// Any phase not listed, which is kIdle, is named "idle".
const char* phaseName(CalibrationState::Phase phase) {
    switch (phase) {
        case CalibrationState::Phase::kRunning:
            return "running";
        case CalibrationState::Phase::kComputing:
            return "computing";
        case CalibrationState::Phase::kDone:
            return "done";
        default:
            return "idle";
    }
}

const char* pointStateName(CalibrationPoint::State state) {
    switch (state) {
        case CalibrationPoint::State::kActive:
            return "active";
        case CalibrationPoint::State::kDone:
            return "done";
        default:
            return "waiting";
    }
}

// Keeps what follows the last slash or backslash, so C:\cal\eye0.bmp gives "eye0.bmp". A name with
// neither comes back whole.
std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

HttpResponse plain(int status, const char* text) {
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text;
    return response;
}

// The value must be present, at most 16 characters and wholly consumed by strtod. "42.5" passes,
// "42x" stops early and fails, and "nan" or "inf" fail the finiteness test.
bool parseScore(const HttpRequest& request, const char* name, float& score) {
    std::string text;
    if (!request.queryValue(name, text) || text.empty() || text.size() > 16) {
        return false;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < 0 ||
        value > kMaxScore) {
        return false;
    }
    score = static_cast<float>(value);
    return true;
}

// Adds an eye as three bare array items (mask, openness, pupil diameter), leaving brackets and
// separators to the caller.
void appendEye(std::string& out, const EyeFacts& eye) {
    out += std::to_string(eye.mask);
    out += ',';
    out += jsonNumber(eye.openness, 3);
    out += ',';
    out += jsonNumber(eye.pupilDiameter, 4);
}

}  // namespace

// Kinds 1 and 2 start with empty snapshots at version 1, so the page has them before any news
// arrives. Kind 0 stays at version 0 with no text until setDevice.
ConsoleApp::ConsoleApp(GazeRing& ring, const GazeFeed& feed, const ServerFigures& figures)
    : ring_(ring), feed_(feed), figures_(figures) {
    publish(1, "{\"t\":\"calibration\",\"phase\":\"idle\",\"run\":0,\"points\":[]}");
    publish(2, "{\"t\":\"queue\",\"readable\":false,\"packs\":[],\"log\":[],\"images\":[]}");
}

// The whole message is replaced, not merged. The version only grows, by one per call.
void ConsoleApp::publish(size_t kind, std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_[kind] = std::move(message);
    ++versions_[kind];
}

uint64_t ConsoleApp::snapshotVersion(size_t kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return versions_[kind];
}

std::string ConsoleApp::snapshotMessage(size_t kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_[kind];
}

void ConsoleApp::setDevice(const DeviceFacts& facts) {
    std::string out = "{\"t\":\"device\",\"present\":";
    out += facts.present ? "true" : "false";
    out += ",\"firmware\":" + jsonString(facts.firmware);
    out += ",\"serial\":" + jsonString(facts.serial);
    out += ",\"tracker\":" + jsonString(facts.tracker);
    out += ",\"smoother\":" + jsonString(facts.smoother);
    out += ",\"cloud\":" + jsonString(facts.cloud);
    out += ",\"emulator\":";
    out += facts.emulator ? "true" : "false";
    out += ",\"workDir\":" + jsonString(facts.workDir);
    out += ",\"targetsKnown\":";
    out += facts.targetsKnown ? "true" : "false";
    out += ",\"pid\":" + std::to_string(processId());
    out += "}";
    publish(0, std::move(out));
}

void ConsoleApp::setCalibration(const CalibrationState& state) {
    std::string out = "{\"t\":\"calibration\",\"phase\":";
    out += jsonString(phaseName(state.phase));
    out += ",\"run\":" + std::to_string(state.run);
    out += ",\"points\":[";
    // x and y are written only for located points, so a point whose place is unknown carries just
    // its state.
    for (size_t i = 0; i < state.points.size(); ++i) {
        const CalibrationPoint& point = state.points[i];
        out += i == 0 ? "{" : ",{";
        out += "\"state\":" + jsonString(pointStateName(point.state));
        if (point.located) {
            out += ",\"x\":" + jsonNumber(point.x) + ",\"y\":" + jsonNumber(point.y);
        }
        out += "}";
    }
    out += "],\"seconds\":" + jsonNumber(state.seconds, 3);
    out += ",\"coefficientBytes\":" + std::to_string(state.coefficientBytes);
    out += ",\"leftScore\":" + jsonNumber(state.leftScore, 4);
    out += ",\"rightScore\":" + jsonNumber(state.rightScore, 4);
    out += ",\"reportResult\":" + std::to_string(state.reportResult);
    out += "}";
    publish(1, std::move(out));
}

void ConsoleApp::setQueue(const QueueObserver::Snapshot& snapshot) {
    std::string out = "{\"t\":\"queue\",\"readable\":";
    out += snapshot.queueReadable ? "true" : "false";
    out += ",\"packs\":[";
    for (size_t i = 0; i < snapshot.packs.size(); ++i) {
        const PackHistory& pack = snapshot.packs[i];
        out += i == 0 ? "{" : ",{";
        out += "\"id\":" + std::to_string(pack.fileId);
        // Only the file's base name is sent; its folder part is dropped.
        out += ",\"name\":" + jsonString(baseName(pack.fileName));
        out += ",\"size\":" + std::to_string(pack.size);
        out += ",\"uploadFlag\":" + std::to_string(pack.uploadFlag);
        out += ",\"toDelete\":";
        out += pack.toDelete ? "true" : "false";
        out += ",\"leftScore\":" + jsonString(pack.leftScore);
        out += ",\"rightScore\":" + jsonString(pack.rightScore);
        out += ",\"state\":" + jsonString(pack.state());
        out += ",\"queuedAt\":" + jsonNumber(pack.queuedAt, 15);
        out += ",\"uploadedAt\":" + jsonNumber(pack.uploadedAt, 15);
        out += ",\"removedAt\":" + jsonNumber(pack.removedAt, 15);
        out += ",\"uploadInferred\":";
        out += pack.uploadInferred ? "true" : "false";
        out += "}";
    }
    out += "],\"log\":[";
    for (size_t i = 0; i < snapshot.log.size(); ++i) {
        out += (i == 0 ? "" : ",") + jsonString(snapshot.log[i]);
    }
    out += "],\"images\":[";
    for (size_t i = 0; i < snapshot.images.size(); ++i) {
        out += (i == 0 ? "" : ",") + jsonString(baseName(snapshot.images[i]));
    }
    // The thumbnails' addresses change with the calibration folder, so the browser never shows
    // an older calibration's image under a newer one's name.
    const std::string folder = snapshot.images.empty()
                                   ? std::string()
                                   : baseName(snapshot.images.front().substr(
                                         0, snapshot.images.front().find_last_of("/\\")));
    // The folder is the base name of the first image's parent, so "/w/cal7/eye0.bmp" gives "cal7".
    // With no images it is empty.
    out += "],\"imageFolder\":" + jsonString(folder) + "}";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The full paths are kept so that image() can map a page's index back to a file. The page
        // only ever sees names and indices.
        images_ = snapshot.images;
    }
    publish(2, std::move(out));
}

void ConsoleApp::setCalibrationStarter(CalibrationStarter starter) {
    starter_ = std::move(starter);
}

std::string ConsoleApp::gazeMessage(bool anyoneListening) {
    // Samples are drained even when nobody listens, so the ring keeps emptying and the rate stays
    // current. At most 1024 come per call.
    const size_t count = ring_.pop(batch_.data(), batch_.size());
    const auto now = std::chrono::steady_clock::now();
    rateSamples_ += count;
    const double elapsed = std::chrono::duration<double>(now - rateStart_).count();
    // The rate is recomputed once at least a second has passed: 600 samples over 1.2 s gives 500
    // per second, and then the count restarts.
    if (elapsed >= 1.0) {
        rate_ = static_cast<double>(rateSamples_) / elapsed;
        rateSamples_ = 0;
        rateStart_ = now;
    }
    // An empty string means there is nothing to send.
    if (count == 0 || !anyoneListening) {
        return std::string();
    }
    std::string out = "{\"t\":\"gaze\",\"rate\":" + jsonNumber(rate_, 4) +
                      ",\"ringDropped\":" + std::to_string(ring_.dropped()) + ",\"s\":[";
    // Each sample is one array: frame, time in milliseconds, valid as 1 or 0, raw, windowed and
    // fixation x and y, then three items per eye.
    for (size_t i = 0; i < count; ++i) {
        const GazeSample& s = batch_[i];
        out += i == 0 ? "[" : ",[";
        out += std::to_string(s.frame);
        out += ',';
        // Microseconds become milliseconds: 1500000 becomes 1500.
        out += jsonNumber(static_cast<double>(s.epochMicros) / 1000.0, 16);
        out += s.valid ? ",1," : ",0,";
        out += jsonNumber(s.rawX, 5) + ',' + jsonNumber(s.rawY, 5) + ',';
        out += jsonNumber(s.windowedX, 5) + ',' + jsonNumber(s.windowedY, 5) + ',';
        out += jsonNumber(s.fixationX, 5) + ',' + jsonNumber(s.fixationY, 5) + ',';
        appendEye(out, s.left);
        out += ',';
        appendEye(out, s.right);
        out += ']';
    }
    out += "]}";
    return out;
}

HttpResponse ConsoleApp::respond(const HttpRequest& request, const std::string& path) {
    // Calibrate is matched before the method test, so it alone takes POST. Every other path must
    // be GET.
    if (path == "calibrate") {
        return request.method == "POST" ? calibrate(request) : plain(405, "POST only\n");
    }
    if (request.method != "GET") {
        return plain(405, "GET only\n");
    }
    // rfind at position 0 is a starts-with test; what follows "image/" is the index.
    if (path.rfind("image/", 0) == 0) {
        return image(path.substr(6));
    }
    if (path == "stats") {
        return stats();
    }
    // The bare token address serves index.html. Other names are looked up one by one among the
    // compiled-in assets.
    const std::string name = path.empty() ? "index.html" : path;
    for (size_t i = 0; i < kPageAssetCount; ++i) {
        if (name == kPageAssets[i].name) {
            HttpResponse response;
            response.contentType = kPageAssets[i].contentType;
            response.body.assign(reinterpret_cast<const char*>(kPageAssets[i].bytes),
                                 kPageAssets[i].size);
            return response;
        }
    }
    return plain(404, "not found\n");
}

HttpResponse ConsoleApp::calibrate(const HttpRequest& request) {
    float left = 0, right = 0;
    // The checks run in order: bad scores answer 400 before the header is looked at, then comes
    // 403, then 409.
    if (!parseScore(request, "left", left) || !parseScore(request, "right", right)) {
        return plain(400, "scores left and right, numbers from 0 to 100, are needed\n");
    }
    // A cross-site form cannot send this header, and the page always does.
    if (request.header("x-console-request") != "1") {
        return plain(403, "not from the console page\n");
    }
    // With no starter set, the answer is 409, the same as for a running calibration.
    if (!starter_ || !starter_(left, right)) {
        return plain(409, "a calibration is running\n");
    }
    HttpResponse response = plain(202, "started\n");
    return response;
}

HttpResponse ConsoleApp::image(const std::string& index) {
    // Only an index into the list the observer made: no path comes from the request.
    if (index.empty() || index.size() > 4 ||
        index.find_first_not_of("0123456789") != std::string::npos) {
        return plain(404, "not found\n");
    }
    std::string path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index has at most four digits, so stoul cannot throw or overflow here; the largest
        // index is 9999.
        const size_t i = static_cast<size_t>(std::stoul(index));
        if (i >= images_.size()) {
            return plain(404, "not found\n");
        }
        // The path is copied under the lock, and the file is read only after the lock is released.
        path = images_[i];
    }
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg the file's size. A file that failed to open gets -1 and so
    // fails the 54-byte lower bound.
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    // Sizes outside 54 to 4 << 20 (4194304) bytes are refused before any memory is taken for them.
    if (size < kMinImageBytes || size > kMaxImageBytes) {
        return plain(404, "not an eye image\n");
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    file.seekg(0);
    file.read(bytes.data(), size);
    // The buffer is cut to what was actually read, in case the file shrank after its size was
    // taken. Then the BMP signature "BM" is checked.
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() < kMinImageBytes || bytes.compare(0, 2, "BM") != 0) {
        return plain(404, "not an eye image\n");
    }
    HttpResponse response;
    response.contentType = "image/bmp";
    response.body = std::move(bytes);
    return response;
}

HttpResponse ConsoleApp::stats() {
    // The figures are loaded one by one, so together they are not taken at a single instant.
    std::string out = "{\"samples\":" + std::to_string(feed_.samples());
    out += ",\"gazePathAllocations\":" + std::to_string(feed_.allocations());
    out += ",\"gazeStartUpAllocations\":" + std::to_string(feed_.startUpAllocations());
    out += ",\"ringDropped\":" + std::to_string(ring_.dropped());
    out += ",\"connections\":" + std::to_string(figures_.connections.load());
    out += ",\"liveClients\":" + std::to_string(figures_.liveClients.load());
    out += ",\"droppedMessages\":" + std::to_string(figures_.droppedMessages.load());
    out += ",\"refused\":" + std::to_string(figures_.refused.load());
    out += ",\"descriptors\":" + std::to_string(openDescriptors());
    out += ",\"residentBytes\":" + std::to_string(residentBytes());
    out += ",\"pid\":" + std::to_string(processId());
    out += "}";
    HttpResponse response;
    response.contentType = "application/json";
    response.body = std::move(out);
    return response;
}

}  // namespace console
