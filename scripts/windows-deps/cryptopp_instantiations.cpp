// What the subset of Crypto++ needs from the units it leaves out: the explicit template
// instantiations that dll.cpp makes (next to those of the public-key schemes), and two functions
// of integer.cpp, which would bring the whole big-number arithmetic along.
#define CRYPTOPP_MANUALLY_INSTANTIATE_TEMPLATES
#define CRYPTOPP_DEFAULT_NO_DLL
#include "algparam.h"
#include "config.h"
#include "filters.h"
#include "iterhash.h"
#include "misc.h"

NAMESPACE_BEGIN(CryptoPP)

// No big integer is linked, so no parameter can ask to be assigned to one.
bool AssignIntToInteger(const std::type_info&, void*, const void*) {
    return false;
}

// The high bit of the base asks for upper-case digits, as in the full library.
template <>
std::string IntToString<word64>(word64 value, unsigned int base) {
    const unsigned int upperCase = 1U << 31;
    const char letter = (base & upperCase) ? 'A' : 'a';
    base &= ~upperCase;
    if (value == 0)
        return "0";
    std::string result;
    for (; value > 0; value /= base) {
        const unsigned digit = static_cast<unsigned>(value % base);
        result.insert(result.begin(),
                      static_cast<char>(digit < 10 ? '0' + digit : letter - 10 + digit));
    }
    return result;
}

NAMESPACE_END
