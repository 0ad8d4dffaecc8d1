#include "folder_cases.h"

#include <algorithm>

namespace user_folders {

namespace {

// Longest name of a padding folder: well below every file system's limit of a single name.
constexpr size_t kPaddingNameLength = 120;

// A name of `length` letters, so that no trailing space or dot is dropped by Windows.
std::string paddingName(size_t length) {
    static const char kLetters[] = "eyehostpaddingfolder";
    std::string name;
    for (size_t i = 0; i < length; ++i) {
        name += kLetters[i % (sizeof kLetters - 1)];
    }
    return name;
}

}  // namespace

const std::vector<FolderCase>& folderCases() {
    // Western European (code page 1252), two more of its letters outside Latin-1's common ones
    // (œ is 0x9C in 1252 but not in Latin-1), Central European (1250), Chinese (936, and on a
    // Western machine where it has no ANSI form at all), an install folder with parentheses
    // and spaces, a path that crosses 260 characters only below the folder, one whose folder
    // alone is past 260 (both in ASCII, so that only their length is tested), and a name ending
    // in a space.
    static const std::vector<FolderCase> cases = {
        {"bucher-cafe", u8"Bücher Café", 0},
        {"coeur-noel", u8"Cœur Noël", 0},
        {"lodz-zolw", u8"Łódź Żółw", 0},
        {"cjk", u8"眼动追踪 用户", 0},
        {"program-files", "Program Files (x86)/Eye Host", 0},
        {"length-240", "Eye Host data", 240},
        {"length-320", "Eye Host data", 320},
        {"trailing-space", "Eye Host ", 0},
    };
    return cases;
}

const FolderCase* findFolderCase(const std::string& id) {
    for (const FolderCase& folderCase : folderCases()) {
        if (id == folderCase.id) {
            return &folderCase;
        }
    }
    return nullptr;
}

size_t characterCount(const std::string& text) {
    // Every byte but UTF-8's continuation bytes (10xxxxxx) starts a character.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

std::string caseFolder(const FolderCase& folderCase, const std::string& base, char separator) {
    std::string folder = base + separator + folderCase.name;
    std::replace(folder.begin() + static_cast<std::ptrdiff_t>(base.size()), folder.end(), '/',
                 separator);
    if (folderCase.fullPathLength == 0) {
        return folder;
    }
    const size_t target = static_cast<size_t>(folderCase.fullPathLength);
    const size_t length = characterCount(folder);
    if (length + 2 > target) {  // at least a separator and one letter more
        return std::string();
    }
    // The rest is shared out evenly between as few padding folders as the name limit allows,
    // each a separator and its letters.
    const size_t remaining = target - length;
    const size_t folders = (remaining + kPaddingNameLength) / (kPaddingNameLength + 1);
    const size_t letters = remaining - folders;
    for (size_t i = 0; i < folders; ++i) {
        folder += separator;
        folder += paddingName(letters / folders + (i < letters % folders ? 1 : 0));
    }
    return folder;
}

}  // namespace user_folders
