// The object store's XML error body, as a refused upload returns it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ossClient/ossErrorDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    corvane::oss::ErrorDocument document;
    corvane::oss::parseErrorDocument(text, document);
    // Each field is bounded, whatever the document says.
    for (const std::string* field :
         {&document.code, &document.message, &document.requestId, &document.hostId}) {
        if (field->size() > corvane::oss::kMaxErrorField) {
            std::abort();
        }
    }
    return 0;
}
