#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>

#include "private_file.h"

namespace console {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The console's paths are UTF-8; bytes that are not are refused rather than guessed at.
bool widePath(const std::string& path, std::wstring& wide) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                         static_cast<int>(path.size()), nullptr, 0);
    if (size <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(size));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                               static_cast<int>(path.size()), &wide[0], size) == size;
}

// The current user's SID, inside the token information that holds it.
bool currentUser(std::vector<unsigned char>& tokenUser) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    const OwnedHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) {
        return false;
    }
    tokenUser.resize(size);
    return GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size) != 0;
}

// A DACL with one entry: full access for the current user. Everyone else, administrators and
// the system included, gets nothing from it (an administrator can still take ownership).
bool userOnlyAcl(PSID user, std::vector<unsigned char>& acl) {
    const DWORD size = static_cast<DWORD>(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) +
                                          GetLengthSid(user) - sizeof(DWORD));
    acl.assign(size, 0);
    PACL list = reinterpret_cast<PACL>(acl.data());
    return InitializeAcl(list, size, ACL_REVISION) &&
           AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user);
}

}  // namespace

bool writePrivateFile(const std::string& path, const std::string& content) {
    std::wstring wide;
    std::vector<unsigned char> tokenUser;
    std::vector<unsigned char> acl;
    if (!widePath(path, wide) || !currentUser(tokenUser) ||
        !userOnlyAcl(reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid, acl)) {
        return false;
    }
    PACL list = reinterpret_cast<PACL>(acl.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    // A link there is opened as itself, never followed, and then refused. Opened without
    // truncating: an older file is cut only once it is known to be a plain file of ours.
    const OwnedHandle file(
        CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, &attributes,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return false;
    }
    // A new file got the DACL as it was made; an older one may have been made with wider rights
    // (or inherit its folder's), which this replaces.
    if (SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, list, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    size_t written = 0;
    while (written < content.size()) {
        DWORD put = 0;
        if (!WriteFile(file.get(), content.data() + written,
                       static_cast<DWORD>(content.size() - written), &put, nullptr) ||
            put == 0) {
            return false;
        }
        written += put;
    }
    return SetEndOfFile(file.get()) != 0;
}

}  // namespace console
