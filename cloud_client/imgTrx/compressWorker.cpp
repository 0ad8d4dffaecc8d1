#include "imgTrx/compressWorker.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <list>
#include <set>
#include <system_error>

#include "CertMgr/CertMgr.h"
#include "base/calibFacts.h"
#include "base/fileContents.h"
#include "base/pathText.h"
#include "imgTrx/folderListing.h"
#include "imgTrx/packNames.h"
#include "imgTrx/pipelineProbe.h"
#include "imgTrx/pizFormat.h"
#include "imgTrx/uploadWorker.h"
#include "log/LogFile.h"

namespace corvane {

namespace {

constexpr char kCollectionFolder[] = "armeabi";

void removeQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(toFsPath(path), ignored);
}

// Writes header, table and data to a temporary name in the pack's folder and renames it into
// place only when all three writes succeeded, so no reader ever sees half a pack; a failed write
// leaves nothing behind.
bool writePack(const std::string& path, const unsigned char (&header)[kPizHeaderSize],
               const std::vector<unsigned char>& table, const unsigned char* data,
               std::size_t dataSize) {
    const std::string partial = path + ".part";
    bool written = putBinaryFileContents(partial, header, kPizHeaderSize);
    if (written) {
        detail::probePipeline("compress.partial");
    }
    written = written && appendBinaryFileContents(partial, table.data(), table.size()) &&
              appendBinaryFileContents(partial, data, dataSize);
    if (written) {
        std::error_code error;
        std::filesystem::rename(toFsPath(partial), toFsPath(path), error);
        if (error) {
            LOG_TRACE("Inside function CCompressWorker::doWork(): renaming %s failed, errno = %d",
                      escapeForLog(partial).c_str(), error.value());
            written = false;
        }
    }
    if (!written) {
        removeQuietly(partial);
    }
    return written;
}

// Depth first; nested is false for the collection folder itself, which may well be missing,
// while a folder just listed inside it that cannot be listed would otherwise drop its images
// without a word.
void collectFiles(const std::string& folder, bool nested, std::vector<std::string>& files) {
    std::vector<FolderEntry> entries;
    if (!listFolder(folder, entries)) {
        if (nested) {
            LOG_TRACE(
                "Inside function CCompressWorker::doWork(): folder %s cannot be listed, its files "
                "skipped",
                escapeForLog(folder).c_str());
        }
        return;
    }
    for (const FolderEntry& entry : entries) {
        const std::string path = folder + "/" + entry.name;
        if (entry.kind == FolderEntryKind::kFolder) {
            collectFiles(path, true, files);
        } else if (entry.kind == FolderEntryKind::kFile) {
            files.push_back(path);
        }
    }
}

}  // namespace

void getFiles(const std::string& folder, std::vector<std::string>& files) {
    collectFiles(folder, false, files);
}

CCompressWorker::~CCompressWorker() {
    stopThread();
}

void CCompressWorker::setUploadWorker(std::shared_ptr<CUploadWorker> uploadWorker) {
    m_uploadWorker = std::move(uploadWorker);
}

void CCompressWorker::onStart() {
    {
        const auto lock = lockState();
        m_status = kReady;
        m_action = kGoOn;
    }
    recoverFileId();
}

bool CCompressWorker::recoverFileId() {
    // Numbers go on after the rows an earlier run left behind.
    std::list<StFileToUpload> rows;
    m_fileIdRecovered = CDBTools::getAllFileToUploadTbl(rows) == 0;
    for (const StFileToUpload& row : rows) {
        m_fileId = std::max(m_fileId, row.file_id);
    }
    return m_fileIdRecovered;
}

void CCompressWorker::setCalibInfo(const CalibInfo& info) {
    StEyeImageInfo record;
    record.AccessKey = m_context.settings.accessKey;
    record.SN = m_context.settings.sn;
    copyCalibFacts(info, record);
    const auto lock = lockState();
    m_eyeImageInfo = std::move(record);
}

int CCompressWorker::notify() {
    LOG_TRACE("Enter into function CCompressWorker::notify()");
    {
        // The log has its own lock and calls nothing back: writing under the worker's lock keeps
        // the lines in the order of the state changes.
        const auto lock = lockState();
        if (m_status == kReady) {
            LOG_TRACE(
                "Inside function  CCompressWorker::notify():  compress worker is ready, will start "
                "the new compress job!;");
            wakeLocked(lock);
        } else {
            m_action = kRestart;
            LOG_TRACE(
                "Inside function  CCompressWorker::notify():  compress worker is compressing, will "
                "abandon the previous work, restart!;");
        }
    }
    LOG_TRACE("Exit function  CCompressWorker::notify()");
    return 0;
}

int CCompressWorker::stop() {
    LOG_TRACE("Enter into  function   CCompressWorker::stop()");
    stopThread();
    return 0;
}

void CCompressWorker::onWake() {
    // In the same critical section as taking the request: from here on a notification reaches
    // the running job instead of starting a second one.
    m_status = kCompressing;
    m_action = kGoOn;
}

bool CCompressWorker::finishPass() {
    const auto lock = lockState();
    if (m_action == kRestart) {
        m_action = kGoOn;
        return true;
    }
    m_status = kReady;
    return false;
}

int CCompressWorker::doWork() {
    LOG_TRACE("Enter into  function  CCompressWorker::doWork()");
    try {
        const std::string folder = m_context.workingDir + kCollectionFolder;
        do {
            runPass(folder);
        } while (finishPass());
    } catch (...) {
        // The worker must become ready again, or no notification would ever wake it.
        LOG_TRACE("Inside function  CCompressWorker::doWork(): the job ended with an exception");
        const auto lock = lockState();
        m_status = kReady;
        m_action = kGoOn;
    }
    LOG_TRACE("Exit function  CCompressWorker::doWork()");
    return 0;
}

void CCompressWorker::runPass(const std::string& collectionFolder) {
    // A pack no queue row names would never be sent nor removed: none is made while the queue
    // could not be opened or set up (at the next calibration, CImgTrxMgr::transferImage opens a
    // closed one again). Once it is ready, the file numbers go on after its rows, so no row of an
    // earlier run is replaced. Asked without touching the database, which another connection
    // may hold locked for a while.
    const bool queueReady =
        m_context.queueReady ? m_context.queueReady->load() : CDBTools::getInstance().isOpen();
    if (!queueReady || (!m_fileIdRecovered && !recoverFileId())) {
        LOG_TRACE(
            "Inside function  CCompressWorker::doWork(): the upload queue is not usable, no pack "
            "is "
            "made");
        return;
    }
    std::vector<std::string> listed;
    getFiles(collectionFolder, listed);
    // Each file's path relative to the folder names its entry; a name the pack cannot hold
    // leaves the file out, and the rest is packed.
    std::vector<std::pair<std::string, std::string>> files;  // full path, entry name
    for (const std::string& path : listed) {
        std::string name = path.substr(collectionFolder.size() + 1);
        if (!pizNameAcceptable(name)) {
            LOG_TRACE(
                "Inside function CCompressWorker::doWork(): file %s skipped, the pack cannot hold "
                "its name",
                escapeForLog(path).c_str());
            continue;
        }
        files.emplace_back(path, std::move(name));
    }
    if (files.empty()) {
        LOG_TRACE("Inside function  CCompressWorker::doWork(): no file need to be compressed!");
        return;
    }
    LOG_TRACE("Inside function  CCompressWorker::doWork(): total file = %d!",
              static_cast<int>(files.size()));

    {
        PizWriter writer(files.size());
        bool complete = true;
        for (const auto& file : files) {
            detail::probePipeline("compress.file");
            if (m_action == kRestart) {
                LOG_TRACE(
                    "Inside function  CCompressWorker::doWork(): will abandon the already "
                    "compressed job");
                complete = false;
                break;
            }
            int32_t length = 0;
            std::shared_ptr<unsigned char> contents;
            if (readWholeFile(file.first, contents, length) != WholeFileRead::kRead) {
                // Held by another program, removed or changed while read: left where it is for
                // the next pack, never packed as what could be read of it.
                LOG_TRACE(
                    "Inside function CCompressWorker::doWork(): file %s cannot be read whole, "
                    "left out of the pack",
                    escapeForLog(file.first).c_str());
                continue;
            }
            static const unsigned char kNothing = 0;  // an empty file has no bytes to point at
            const int zipped = writer.addFile(file.second, contents ? contents.get() : &kNothing,
                                              static_cast<std::size_t>(length));
            if (zipped != Z_OK) {
                LOG_TRACE(
                    "Inside function CCompressWorker::doWork(): zip file %s failed with code %d",
                    escapeForLog(file.first).c_str(), zipped);
                complete = false;
                break;
            }
            LOG_TRACE("Inside function CCompressWorker::doWork(): zip file %s success",
                      escapeForLog(file.first).c_str());
        }
        if (complete && m_action != kRestart && writer.fileCount() == 0) {
            LOG_TRACE(
                "Inside function CCompressWorker::doWork(): no file could be read whole, no pack "
                "is made");
        } else if (complete && m_action != kRestart) {
            LOG_TRACE("Inside function CCompressWorker::doWork(): will save the compressed file");
            const int tableZipped = writer.compressTable();
            if (tableZipped != Z_OK) {
                LOG_TRACE(
                    "Inside function CCompressWorker::doWork(): zip file info failed, code = %d",
                    tableZipped);
            } else {
                const int tableLength = static_cast<int>(writer.tableLength());
                LOG_TRACE(
                    "Inside function CCompressWorker::doWork(): compress rtn= %d, FileInfoOffset = "
                    "%d, TotalFileInfoSize = %d",
                    tableZipped, tableLength, tableLength);
                savePass(writer);
            }
        }
    }  // the pass's buffers go here
    LOG_TRACE("Inside function  CCompressWorker::doWork(): m_action = %d!",
              static_cast<int>(m_action));
}

bool CCompressWorker::savePass(const PizWriter& writer) {
    const PizHeader header = writer.header();
    unsigned char headerBytes[kPizHeaderSize];
    encodePizHeader(header, headerBytes);
    StEyeImageInfo info;
    {
        const auto lock = lockState();
        info = m_eyeImageInfo;
    }
    detail::probePipeline("compress.saving");
    const std::string& workingDir = m_context.workingDir;
    // The key names the pack's folder: one that could lead out of the working directory is not
    // used as a path.
    if (!info.AccessKey.empty() && !isPlainFolderName(info.AccessKey)) {
        LOG_TRACE(
            "Inside function CCompressWorker::doWork(): the access key cannot name a folder, the "
            "pack is not saved");
        return false;
    }
    int64_t t = m_context.now();
    std::string path;
    {
        // The name is chosen and the pack placed under it in one hold of the lock: the upload
        // worker may be moving a pack to a free name meanwhile.
        std::lock_guard<std::mutex> naming(packNameLock());
        if (!choosePackPath(workingDir, info.AccessKey, t, path)) {
            LOG_TRACE(
                "Inside function CCompressWorker::doWork(): no free name for the pack is left");
            return false;
        }
        LOG_TRACE(
            "Inside function CCompressWorker::doWork(): compressed file name =  %s, "
            "CompressedFileInfoDataSize = %d",
            escapeForLog(path).c_str(), static_cast<int>(header.infoSize));
        if (!writePack(path, headerBytes, writer.compressedTable(), writer.dataArea(),
                       writer.dataSize())) {
            return false;
        }
    }
    detail::probePipeline("compress.written");
    ++m_fileId;
    StFileToUpload row;
    row.file_id = m_fileId;
    row.file_name = path;
    row.time_stamp = t;
    row.flag = 0;
    row.eyeImageInfo = std::move(info);
    CDBTools::insertFileToUploadTbl(row);
    detail::probePipeline("compress.inserted");
    LOG_TRACE("Inside function CCompressWorker::doWork(): calling  m_uploadWorker->notify()");
    if (m_uploadWorker) {
        m_uploadWorker->notify();
    }
    return true;
}

}  // namespace corvane
