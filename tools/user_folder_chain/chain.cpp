/*
 * Runs one folder case from start to finish and prints a line for each step as it ends. It
 * optionally checks the code page, makes a private temporary folder, and copies the device module,
 * cloud client and tracker into the case folder inside it. The host then enters that folder and
 * loads the tracker before the device and cloud steps run. Afterwards it unloads the tracker and
 * leaves the folder, so the tree can be removed. The StepReport in the shared context counts every
 * step and failure for the final summary.
 */
#include "chain.h"

#include <cstdio>
#include <string>

#include "chain_context.h"
#include "host_system.h"

namespace user_folders {

// An empty detail adds nothing after "ok", so ok("init") prints "step init: ok".
void StepReport::ok(const std::string& step, const std::string& detail) {
    ++steps_;
    std::printf("step %s: ok%s%s\n", step.c_str(), detail.empty() ? "" : " ", detail.c_str());
    std::fflush(stdout);
}

// A failure counts as a step too, so the summary's step count covers both outcomes.
void StepReport::failed(const std::string& step, const std::string& why) {
    ++steps_;
    ++failures_;
    std::printf("step %s: FAILED %s\n", step.c_str(), why.c_str());
    std::fflush(stdout);
}

std::string joined(const std::string& path, const std::string& name) {
    return path + separator() + name;
}

bool setUpFolder(ChainContext& context, const std::string& caseFolder,
                 const std::string& deviceModule, const std::string& cloudClient,
                 const std::string& trackingLibrary) {
    std::string why;
    // An empty case folder is reported as the private folder already being too long for this case.
    if (caseFolder.empty()) {
        context.report.failed("folder", "the temporary folder " + context.privateFolder +
                                            " is already longer than the case allows");
        return false;
    }
    // folder keeps the name as the host spells it for the client, while resolved is the system's
    // form and is used for every file path below.
    context.folder = caseFolder;
    context.resolved = resolvedFolder(caseFolder);
    // The host as it is installed: its libraries in its folder, the tracking library and its
    // working folder where the device module looks for them.
    const std::string quorvex = joined(joined(context.resolved, "tesvion"), "Quorvex");
    context.deviceModule = joined(context.resolved, deviceModuleFileName());
    context.cloudClient = joined(context.resolved, cloudClientFileName());
    const std::string tracker = joined(quorvex, trackingLibraryFileName());
    // The && chain stops at the first failure, leaving that step's reason in why. The folders are
    // made before anything is copied into them.
    const bool laidOut =
        makeFolders(caseFolder, why) && makeFolders(joined(quorvex, "tools"), why) &&
        copyFile(deviceModule, context.deviceModule, why) &&
        copyFile(cloudClient, context.cloudClient, why) && copyFile(trackingLibrary, tracker, why);
    if (!laidOut) {
        context.report.failed("folder", "cannot lay out the host in " + caseFolder + ": " + why);
        return false;
    }
    // The folder is entered only after the layout is complete.
    if (!enterFolder(caseFolder, why)) {
        context.report.failed("folder",
                              "cannot make " + caseFolder + " the current directory: " + why);
        return false;
    }
    // The host loads the tracker itself, so the module's later load of the same file shares this
    // instance.
    context.tracker = std::make_unique<Library>(tracker);
    if (!context.tracker->loaded()) {
        context.report.failed("folder", "the host cannot load the tracker it laid out (" + tracker +
                                            "): " + context.tracker->error());
        return false;
    }
    context.report.ok("folder", context.resolved + " (" +
                                    std::to_string(characterCount(context.resolved)) +
                                    " characters)");
    return true;
}

bool runChain(const FolderCase& folderCase, const ChainOptions& options) {
    ChainContext context;
    std::printf("case %s: \"%s\"\n", folderCase.id, folderCase.name);
    // A zero expected code page skips the check.
    if (options.expectedCodePage != 0) {
        const unsigned codePage = activeCodePage();
        if (codePage == options.expectedCodePage) {
            context.report.ok("code-page", std::to_string(codePage));
        } else {
            // Everything after would test another user's machine than the case's.
            context.report.failed("code-page", "the system gives code page " +
                                                   std::to_string(codePage) + ", not " +
                                                   std::to_string(options.expectedCodePage));
            return false;
        }
    }

    context.privateFolder = makePrivateFolder("eyehost-folders-");
    if (context.privateFolder.empty()) {
        context.report.failed("folder", "cannot make a private temporary folder");
        return false;
    }
    const std::string folder = caseFolder(folderCase, context.privateFolder, separator());
    // The cloud steps run even when the device steps fail, but nothing runs after a failed setup.
    if (setUpFolder(context, folder, options.deviceModule, options.cloudClient,
                    options.trackingLibrary)) {
        runDeviceSteps(context);
        runCloudSteps(context);
    }

    // The tracker's file cannot be removed on Windows while it is loaded, nor the folder while it
    // is the current directory.
    context.tracker.reset();
    std::string why;
    // The host moves into the private folder and then its parent, so neither folder is current
    // during removal. Failures here are ignored.
    enterFolder(context.privateFolder, why);
    enterFolder("..", why);
    if (options.keep) {
        std::printf("kept %s\n", context.privateFolder.c_str());
    } else if (!removeTree(context.privateFolder)) {
        std::printf("note: could not remove all of %s\n", context.privateFolder.c_str());
    }

    // The case passes only when no step of any part failed.
    const bool ok = context.report.failures() == 0;
    if (ok) {
        std::printf("chain %s: ok (%d steps)\n", folderCase.id, context.report.steps());
    } else {
        std::printf("chain %s: FAILED %d of %d steps\n", folderCase.id, context.report.failures(),
                    context.report.steps());
    }
    std::fflush(stdout);
    return ok;
}

}  // namespace user_folders
