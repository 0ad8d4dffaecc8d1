/*
 * Reads a file's DACL through the Windows security API and accepts it only when it is protected,
 * holds one entry, and that entry allows the SID of the user this process runs as. Two helpers
 * convert the UTF-8 path and read that user from the process token. accessListsKept looks for
 * wine_get_version, which wine's ntdll exports.
 */
#include <aclapi.h>
#include <windows.h>

#include <vector>

#include "owner_only.h"

namespace console_test {

namespace {

// Measures first, then converts; empty or unconvertible text gives size 0 and an empty result.
std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
    return out;
}

// The first GetTokenInformation call only reports the size needed; the TOKEN_USER's SID points
// into this buffer, so the caller keeps it alive while comparing.
bool currentUser(std::vector<unsigned char>& tokenUser) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    tokenUser.resize(size);
    const bool ok =
        size > 0 && GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size);
    CloseHandle(token);
    return ok;
}

}  // namespace

bool ownerOnly(const std::string& path, std::string& found) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        found = "no security information";
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::vector<unsigned char> tokenUser;
    // currentUser comes last, so the token is read only when the list already has one protected
    // entry; the GetAce check below relies on tokenUser being filled whenever only is true.
    bool only = dacl != nullptr && (control & SE_DACL_PROTECTED) != 0 && dacl->AceCount == 1 &&
                currentUser(tokenUser);
    found = dacl == nullptr
                ? "no DACL (everyone has access)"
                : std::to_string(dacl->AceCount) + " entries" +
                      ((control & SE_DACL_PROTECTED) != 0 ? ", protected" : ", inheriting");
    if (only) {
        void* entry = nullptr;
        only = GetAce(dacl, 0, &entry) &&
               static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
               EqualSid(reinterpret_cast<PSID>(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart),
                        reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid);
        found += only ? ", the current user's" : ", not the current user's";
    }
    // dacl points into the descriptor, so it is not used after this.
    LocalFree(descriptor);
    return only;
}

bool accessListsKept() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

}  // namespace console_test
